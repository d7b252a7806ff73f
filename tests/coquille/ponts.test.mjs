// Les scripts de pont des deux coquilles, tels qu'assemblés, dans une page simulée : chacun
// avec son transport (GTK : événements vers le monde isolé, identifiant dans le JSON ;
// WebView2 : chrome.webview, « id:appel »), la même table des appels en attente.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

// Une page : `appels()` rend ce que l'hôte a reçu, { id, appel } ; `repondre(r)` lui porte
// une réponse { id, ok, valeur | erreur } dans le format de la coquille ; `etrangers` est
// ce qu'une autre source pourrait lui envoyer et qui doit rester sans effet.
const ponts = [
  {
    nom: "GTK",
    source: readFileSync(process.env.OMBRELIS_PONT_PAGE, "utf8"),
    page(source) {
      const window = new EventTarget();
      const details = [];
      window.addEventListener("ombrelis-pont-appel", (e) => details.push(e.detail));
      Object.assign(window, { window, EventTarget, CustomEvent });
      const contexte = vm.createContext(window);
      vm.runInContext(source, contexte);
      const emettre = (detail) =>
        window.dispatchEvent(new CustomEvent("ombrelis-pont-reponse", { detail }));
      return {
        window,
        executer: (code) => vm.runInContext(code, contexte),
        appels: () =>
          details.map((d) => {
            assert.equal(typeof d, "string");
            const { id, ...appel } = JSON.parse(d);
            assert.deepEqual(Object.keys(JSON.parse(d)), ["id", "commande", "arguments"]);
            return { id, appel };
          }),
        repondre: (r) => emettre(JSON.stringify(r)),
        envoyerBrut: emettre,
        etrangers: ["texte", "{\"id\":", JSON.stringify({ id: 99, ok: true, valeur: "intrus" })],
      };
    },
  },
  {
    nom: "WebView2",
    source: readFileSync(process.env.OMBRELIS_PONT_WEBVIEW2, "utf8"),
    page(source) {
      const envoyes = [];
      const ecouteurs = [];
      const webview = {
        postMessage: (m) => envoyes.push(m),
        addEventListener: (type, f) => type === "message" && ecouteurs.push(f),
      };
      const window = { chrome: { webview } };
      window.window = window;
      const contexte = vm.createContext(window);
      vm.runInContext(source, contexte);
      const emettre = (donnee) => ecouteurs.forEach((f) => f({ data: donnee }));
      return {
        window,
        executer: (code) => vm.runInContext(code, contexte),
        appels: () =>
          envoyes.map((m) => {
            const deux = m.indexOf(":");
            const appel = JSON.parse(m.slice(deux + 1));
            assert.deepEqual(Object.keys(appel), ["commande", "arguments"]);
            return { id: Number(m.slice(0, deux)), appel };
          }),
        repondre: (r) => emettre({ ombrelis: "reponse", ...r }),
        envoyerBrut: emettre,
        etrangers: ["texte", null, { id: 2, ok: true, valeur: "intrus" }],
      };
    },
  },
];

for (const pont of ponts) {
  describe(pont.nom, () => {
    test("chaque appel part avec son identifiant et sa réponse le résout", async () => {
      const p = pont.page(pont.source);
      const a = p.window.__HOTE__.invoquer("enregistrer_serveur", { adresse: "a.fr" });
      const b = p.window.__HOTE__.invoquer("infos");
      assert.deepEqual(p.appels(), [
        { id: 1, appel: { commande: "enregistrer_serveur", arguments: { adresse: "a.fr" } } },
        { id: 2, appel: { commande: "infos", arguments: {} } },
      ]);
      p.repondre({ id: 2, ok: true, valeur: 5 });
      p.repondre({ id: 1, ok: true, valeur: { etat: "premier" } });
      // Sous GTK, la valeur vient du JSON.parse de la page : recopiée dans ce monde-ci.
      assert.deepEqual({ ...(await a) }, { etat: "premier" });
      assert.equal(await b, 5);
    });

    test("un refus rejette avec son texte ; une réponse étrangère ou répétée ne fait rien", async () => {
      const p = pont.page(pont.source);
      const a = p.window.__HOTE__.invoquer("infos");
      const b = p.window.__HOTE__.invoquer("infos");
      p.etrangers.forEach(p.envoyerBrut);
      p.repondre({ id: 2, ok: false, erreur: "Command infos not allowed by ACL" });
      p.repondre({ id: 2, ok: true, valeur: "trop tard" });
      await assert.rejects(b, (e) => e === "Command infos not allowed by ACL");
      p.repondre({ id: 1, ok: true, valeur: 5 });
      assert.equal(await a, 5);
    });

    test("le global est figé et des arguments impossibles à écrire rejettent sans rien envoyer", async () => {
      const p = pont.page(pont.source);
      assert.equal(
        p.executer("delete window.__HOTE__; window.__HOTE__ = 1; window.__HOTE__.invoquer.x = 1; " +
                   "typeof window.__HOTE__.invoquer + typeof window.__HOTE__.invoquer.x"),
        "functionundefined");
      const cycle = {};
      cycle.moi = cycle;
      await assert.rejects(p.window.__HOTE__.invoquer("infos", cycle));
      const nomPiege = { toString: () => { throw new Error("piège"); } };
      await assert.rejects(p.window.__HOTE__.invoquer(nomPiege), (e) => e === "Error: piège");
      assert.deepEqual(p.appels(), []);
      // Chargé deux fois (cadre rechargé), le script garde le premier global.
      const premier = p.window.__HOTE__;
      p.executer(pont.source);
      assert.equal(p.window.__HOTE__, premier);
    });
  });
}
