  // Les appels de la page en attente de leur réponse, et le global figé qui les fait :
  // commun aux ponts GTK et WebView2, assemblé dans chacun à la construction, dans son
  // corps, avant tout script de la page (Map et Promise sont donc encore les vrais).
  // Le transport est passé : ecrire(id, commande, args) rend le texte de l'appel (s'il
  // lève, l'appel est rejeté sans rien garder ni envoyer) ; envoyer(id, texte) le porte à
  // l'hôte. Rend de quoi remettre chaque réponse lue, { id, ok, valeur | erreur }.
  const Carte = Map;
  const Promesse = Promise;
  const publierPont = (ecrire, envoyer) => {
    const enAttente = new Carte();
    let suivant = 1;

    const repondre = (reponse) => {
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
    };

    const invoquer = (commande, args) =>
      new Promesse((resoudre, rejeter) => {
        const id = suivant++;
        let texte;
        try {
          texte = ecrire(id, String(commande), args === undefined ? {} : args);
        } catch (erreur) {
          rejeter(String(erreur));
          return;
        }
        enAttente.set(id, { resoudre, rejeter });
        envoyer(id, texte);
      });

    Object.defineProperty(window, "__HOTE__", {
      value: Object.freeze({ invoquer: Object.freeze(invoquer) }),
      writable: false,
      configurable: false,
      enumerable: false,
    });
    return repondre;
  };
