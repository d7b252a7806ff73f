"use strict";
// Pont des pages vers l'hôte, côté page. Le global est figé ; les appels passent
// par des événements au monde isolé de l'hôte, qui seul sait qui appelle.
(() => {
  if (Object.prototype.hasOwnProperty.call(window, "__HOTE__")) {
    return;
  }
  // Pris avant tout script de la page, qui ne peut plus les détourner.
  const ecouter = EventTarget.prototype.addEventListener;
  const emettre = EventTarget.prototype.dispatchEvent;
  const Evenement = CustomEvent;
  const Carte = Map;
  const Promesse = Promise;
  const versTexte = JSON.stringify;
  const lire = JSON.parse;
  const enAttente = new Carte();
  let suivant = 1;

  ecouter.call(window, "ombrelis-pont-reponse", (evenement) => {
    let reponse;
    try {
      reponse = lire(String(evenement.detail));
    } catch (_) {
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
      let detail;
      try {
        detail = versTexte({ id, commande: String(commande), arguments: args === undefined ? {} : args });
      } catch (erreur) {
        rejeter(String(erreur));
        return;
      }
      enAttente.set(id, { resoudre, rejeter });
      emettre.call(window, new Evenement("ombrelis-pont-appel", { detail }));
    });

  Object.defineProperty(window, "__HOTE__", {
    value: Object.freeze({ invoquer: Object.freeze(invoquer) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
