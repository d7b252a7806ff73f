"use strict";
// Pont des pages vers l'hôte sur WebView2 : le même global figé __HOTE__ que sous GTK.
// Sans monde isolé, la page peut voir et changer ce script : l'hôte ne croit donc que
// ce que WebView2 lui dit de l'appelant (l'adresse du document, le cadre qui envoie).
(() => {
  const vue = window.chrome && window.chrome.webview;
  if (!vue || Object.prototype.hasOwnProperty.call(window, "__HOTE__")) {
    return;
  }
  // Pris avant tout script de la page.
  const envoyer = vue.postMessage.bind(vue);
  const ecouter = vue.addEventListener.bind(vue);
  const versTexte = JSON.stringify;
  const Carte = Map;
  const Promesse = Promise;
  const enAttente = new Carte();
  let suivant = 1;

  ecouter("message", (evenement) => {
    const reponse = evenement.data;
    if (!reponse || reponse.ombrelis !== "reponse") {
      return;
    }
    const attente = enAttente.get(reponse.id);
    if (!attente) {
      return;
    }
    enAttente.delete(reponse.id);
    if (reponse.ok) {
      attente.resoudre(reponse.valeur);
    } else {
      attente.rejeter(reponse.erreur);
    }
  });

  const invoquer = (commande, args) =>
    new Promesse((resoudre, rejeter) => {
      const id = suivant++;
      let appel;
      try {
        appel = versTexte({ commande: String(commande), arguments: args === undefined ? {} : args });
      } catch (erreur) {
        rejeter(String(erreur));
        return;
      }
      enAttente.set(id, { resoudre, rejeter });
      // « id:appel » : l'hôte lit l'identifiant sans analyser l'appel.
      envoyer(id + ":" + appel);
    });

  Object.defineProperty(window, "__HOTE__", {
    value: Object.freeze({ invoquer: Object.freeze(invoquer) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
