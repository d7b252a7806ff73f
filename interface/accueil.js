"use strict";

(() => {
  // Seule la fonction d'appel du pont est prise : la page ne parle à l'hôte que par elle.
  const hote = window.__HOTE__;
  const invoquer = hote.invoquer.bind(hote);

  const element = (id) => document.getElementById(id);
  const vues = [element("connexion"), element("premier"), element("injoignable")];
  const formulaire = element("premier");
  const adresse = element("adresse");
  const erreur = element("erreur");
  const valider = element("valider");
  const detail = element("detail");
  const reessayer = element("reessayer");
  const changer = element("changer");

  // Un échec d'infos laisse la page telle quelle ; la promesse ne rejette jamais,
  // l'hôte appelant afficher sans attendre son issue.
  window.afficher = async () => {
    let etat;
    try {
      etat = await invoquer("infos");
    } catch {
      return;
    }
    element("version").textContent = "Version " + etat.version;
    for (const vue of vues) {
      vue.hidden = true;
    }
    if (etat.etat === "connexion") {
      element("serveur-connexion").textContent = etat.serveur;
      element("connexion").hidden = false;
    } else if (etat.etat === "injoignable") {
      element("serveur").textContent = etat.serveur;
      detail.textContent = etat.erreur == null ? "" : String(etat.erreur);
      changer.hidden = etat.verrouille === true;
      element("injoignable").hidden = false;
    } else {
      formulaire.hidden = false;
      adresse.focus();
    }
  };

  formulaire.addEventListener("submit", async (evenement) => {
    evenement.preventDefault();
    if (valider.disabled) {
      return;
    }
    valider.disabled = true;
    valider.textContent = "Vérification…";
    erreur.hidden = true;
    try {
      await invoquer("enregistrer_serveur", { adresse: adresse.value });
    } catch (raison) {
      erreur.textContent = String(raison);
      erreur.hidden = false;
      valider.disabled = false;
      valider.textContent = "Se connecter";
    }
  });

  reessayer.addEventListener("click", async () => {
    reessayer.disabled = true;
    reessayer.textContent = "Nouvel essai…";
    let echec = false;
    try {
      await invoquer("reessayer");
    } catch (raison) {
      echec = true;
      detail.textContent = String(raison);
    } finally {
      reessayer.disabled = false;
      reessayer.textContent = "Réessayer";
    }
    // Désactivé, le bouton a perdu le focus : on le lui rend, pour qu'Entrée relance.
    if (echec) {
      reessayer.focus();
    }
  });

  changer.addEventListener("click", () => {
    invoquer("changer_de_serveur").catch(() => {});
  });

  window.afficher();
})();
