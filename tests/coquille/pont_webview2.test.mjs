// Le script de pont de WebView2 dans une page simulée : chrome.webview est une doublure
// qui garde ce que la page envoie et rend ce que l'hôte répond.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = readFileSync(process.env.OMBRELIS_PONT_WEBVIEW2, "utf8");

function page() {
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
  const repondre = (donnee) => ecouteurs.forEach((f) => f({ data: donnee }));
  return { window, envoyes, repondre, executer: (code) => vm.runInContext(code, contexte) };
}

test("un appel part en « id:appel » et sa réponse le résout", async () => {
  const p = page();
  const promesse = p.window.__HOTE__.invoquer("enregistrer_serveur", { adresse: "a.fr" });
  assert.equal(p.envoyes.length, 1);
  const [id, appel] = [p.envoyes[0].slice(0, p.envoyes[0].indexOf(":")), p.envoyes[0].slice(p.envoyes[0].indexOf(":") + 1)];
  assert.equal(id, "1");
  assert.deepEqual(JSON.parse(appel), { commande: "enregistrer_serveur", arguments: { adresse: "a.fr" } });
  p.repondre({ ombrelis: "reponse", id: 1, ok: true, valeur: { etat: "premier" } });
  assert.deepEqual(await promesse, { etat: "premier" });
});

test("un refus rejette avec son texte ; une réponse étrangère ou répétée ne fait rien", async () => {
  const p = page();
  const a = p.window.__HOTE__.invoquer("infos");
  const b = p.window.__HOTE__.invoquer("infos");
  p.repondre({ id: 2, ok: true, valeur: "intrus" });
  p.repondre("texte");
  p.repondre(null);
  p.repondre({ ombrelis: "reponse", id: 2, ok: false, erreur: "Command infos not allowed by ACL" });
  p.repondre({ ombrelis: "reponse", id: 2, ok: true, valeur: "trop tard" });
  await assert.rejects(b, (e) => e === "Command infos not allowed by ACL");
  p.repondre({ ombrelis: "reponse", id: 1, ok: true, valeur: 5 });
  assert.equal(await a, 5);
});

test("le global est figé et des arguments impossibles à écrire rejettent sans rien envoyer", async () => {
  const p = page();
  assert.equal(p.executer("delete window.__HOTE__; window.__HOTE__ = 1; typeof window.__HOTE__.invoquer"), "function");
  const cycle = {};
  cycle.moi = cycle;
  await assert.rejects(p.window.__HOTE__.invoquer("infos", cycle));
  assert.equal(p.envoyes.length, 0);
  // Chargé deux fois (cadre rechargé), le script garde le premier global.
  const premier = p.window.__HOTE__;
  p.executer(source);
  assert.equal(p.window.__HOTE__, premier);
});
