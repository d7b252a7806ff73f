// Banc d'essai de la page d'accueil : un petit serveur sur 127.0.0.1 qui sert
// interface/ avec la politique de sécurité produite par la construction, Chromium
// de Debian piloté par playwright-core, et un hôte simulé dont le test tient les réponses.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";

function requis(nom) {
  const valeur = process.env[nom];
  if (!valeur) {
    throw new Error(`variable ${nom} absente : lancer ce test par ctest`);
  }
  return valeur;
}

const MANQUE = "lancer « npm ci » dans tests/accueil";

export function lireAxe() {
  try {
    return readFileSync(new URL("./node_modules/axe-core/axe.min.js", import.meta.url), "utf8");
  } catch {
    throw new Error(`axe-core introuvable : ${MANQUE}`);
  }
}

export async function chargerPlaywright() {
  try {
    return await import("playwright-core");
  } catch {
    throw new Error(`playwright-core introuvable : ${MANQUE}`);
  }
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".svg": "image/svg+xml",
};

export const politique = () => readFileSync(requis("OMBRELIS_POLITIQUE"), "utf8");

// Sert les quatre fichiers, et rien d'autre, sous l'en-tête exact de la construction.
export function demarrerServeur() {
  const dossier = requis("OMBRELIS_INTERFACE");
  const ligne = politique();
  const serveur = createServer((requete, reponse) => {
    const nom = new URL(requete.url, "http://127.0.0.1").pathname;
    const fichier = ["/index.html", "/style.css", "/accueil.js", "/logo.svg"].includes(nom)
      ? nom
      : null;
    if (!fichier) {
      reponse.writeHead(404, { "Content-Security-Policy": ligne });
      reponse.end();
      return;
    }
    reponse.writeHead(200, {
      "Content-Type": TYPES[path.extname(fichier)],
      "Content-Security-Policy": ligne,
      "Cache-Control": "no-store",
    });
    reponse.end(readFileSync(path.join(dossier, fichier)));
  });
  return new Promise((resoudre) => {
    serveur.listen(0, "127.0.0.1", () => {
      resoudre({ serveur, base: `http://127.0.0.1:${serveur.address().port}` });
    });
  });
}

export async function lancerChromium() {
  const { chromium } = await chargerPlaywright();
  const executable = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  return chromium.launch({
    executablePath: executable,
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

// Hôte simulé, installé avant le script de la page : chaque appel reste en attente
// jusqu'à ce que le test y réponde ; les violations de la politique sont relevées.
function hoteSimule() {
  const banc = { appels: [], violations: [] };
  Object.defineProperty(window, "__banc", { value: banc });
  document.addEventListener("securitypolicyviolation", (e) => {
    banc.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.__HOTE__ = Object.freeze({
    invoquer(commande, args) {
      return new Promise((resoudre, rejeter) => {
        banc.appels.push({ commande, args, resoudre, rejeter, fini: false });
      });
    },
  });
}

export async function ouvrirPage(navigateur, base, options = {}) {
  const contexte = await navigateur.newContext({
    colorScheme: options.schema ?? "light",
    viewport: options.fenetre ?? { width: 900, height: 640 },
  });
  const page = await contexte.newPage();
  await page.addInitScript(hoteSimule);
  await page.goto(`${base}/index.html`);
  return page;
}

// Les appels reçus par l'hôte, sans les fonctions de réponse.
export const appels = (page) =>
  page.evaluate(() => window.__banc.appels.map(({ commande, args }) => ({ commande, args })));

export const violations = (page) => page.evaluate(() => [...window.__banc.violations]);

const DELAI = { timeout: 10000 };

// Attend que l'appel numéro i (à partir de 0) soit arrivé, et le rend.
export async function attendreAppel(page, i) {
  await page.waitForFunction((n) => window.__banc.appels.length > n, i, DELAI);
  return (await appels(page))[i];
}

// Répond à l'appel i : { valeur } le résout, { erreur } le rejette.
export async function repondre(page, i, reponse) {
  await attendreAppel(page, i);
  await page.evaluate(
    ([n, r]) => {
      const appel = window.__banc.appels[n];
      appel.fini = true;
      if ("erreur" in r) appel.rejeter(r.erreur);
      else appel.resoudre(r.valeur);
    },
    [i, reponse],
  );
}

export const attendre = (page, fonction, argument) =>
  page.waitForFunction(fonction, argument, DELAI);
