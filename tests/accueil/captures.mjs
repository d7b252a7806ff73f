// Captures des trois vues, en clair et en sombre, pour docs/captures/.
// OMBRELIS_POLITIQUE=<construction>/src/configuration/politique.txt \
//   OMBRELIS_INTERFACE=../../interface node captures.mjs
import { mkdirSync } from "node:fs";

import { attendre, demarrerServeur, lancerChromium, ouvrirPage, repondre } from "./banc.mjs";

const etats = {
  premier: { version: "1.0.5", etat: "premier", serveur: null, verrouille: false, erreur: null },
  connexion: { version: "1.0.5", etat: "connexion", serveur: "https://planivo.exemple.fr", verrouille: false, erreur: null },
  injoignable: {
    version: "1.0.5",
    etat: "injoignable",
    serveur: "https://planivo.exemple.fr",
    verrouille: false,
    erreur: "Le serveur ne répond pas (délai dépassé).",
  },
};

const dossier = new URL("../../docs/captures/", import.meta.url);
mkdirSync(dossier, { recursive: true });
const { serveur, base } = await demarrerServeur();
const navigateur = await lancerChromium();
try {
  for (const [schema, suffixe] of [["light", "clair"], ["dark", "sombre"]]) {
    for (const [nom, etat] of Object.entries(etats)) {
      const page = await ouvrirPage(navigateur, base, { schema, fenetre: { width: 900, height: 600 } });
      await repondre(page, 0, { valeur: etat });
      await attendre(page, () => document.getElementById("version").textContent !== "");
      if (nom === "premier") {
        await page.evaluate(() => document.activeElement.blur());
      }
      await page.screenshot({ path: new URL(`${nom}-${suffixe}.png`, dossier).pathname });
      await page.context().close();
    }
  }
} finally {
  await navigateur.close();
  serveur.close();
}
