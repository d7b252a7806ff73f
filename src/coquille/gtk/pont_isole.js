"use strict";
// Monde isolé : la page n'y a pas accès. Chaque appel part tamponné de l'adresse
// réelle du cadre appelant et de sa place (cadre de tête ou non).
(() => {
  const gestionnaire = window.webkit.messageHandlers.ombrelis;
  const repondre = (id, ok, valeur, erreur) => {
    window.dispatchEvent(
      new CustomEvent("ombrelis-pont-reponse", {
        detail: JSON.stringify({ id, ok, valeur, erreur }),
      }),
    );
  };
  window.addEventListener("ombrelis-pont-appel", (evenement) => {
    const detail = evenement.detail;
    if (typeof detail !== "string") {
      return;
    }
    let id;
    try {
      id = JSON.parse(detail).id;
    } catch (_) {
      return;
    }
    const message = JSON.stringify({
      appel: detail,
      url: window.location.href,
      haut: window.top === window,
    });
    gestionnaire.postMessage(message).then(
      (valeur) => {
        let resultat = null;
        try {
          resultat = JSON.parse(String(valeur));
        } catch (_) {
          resultat = null;
        }
        repondre(id, true, resultat, null);
      },
      (erreur) => repondre(id, false, null, String(erreur && erreur.message !== undefined ? erreur.message : erreur)),
    );
  });
})();
