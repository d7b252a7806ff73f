// La page d'accueil dans Chromium, sous la politique de sécurité de la construction.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";

import {
  appels,
  attendre,
  attendreAppel,
  demarrerServeur,
  lancerChromium,
  lireAxe,
  ouvrirPage,
  repondre,
  violations,
} from "./banc.mjs";


const ETATS = {
  premier: { version: "1.0.5", etat: "premier", serveur: null, verrouille: false, erreur: null },
  connexion: {
    version: "1.0.5",
    etat: "connexion",
    serveur: "https://planivo.exemple.fr/",
    verrouille: false,
    erreur: null,
  },
  injoignable: {
    version: "1.0.5",
    etat: "injoignable",
    serveur: "https://planivo.exemple.fr/",
    verrouille: false,
    erreur: "Le serveur ne répond pas : délai dépassé",
  },
};

let navigateur;
let serveur;
let base;
let pages = [];

before(async () => {
  ({ serveur, base } = await demarrerServeur());
  navigateur = await lancerChromium();
});

after(async () => {
  await navigateur?.close();
  serveur?.close();
});

// Aucune page ne doit déclencher la moindre violation de la politique.
afterEach(async () => {
  for (const page of pages) {
    assert.deepEqual(await violations(page), []);
    await page.context().close();
  }
  pages = [];
});

async function ouvrir(options) {
  const page = await ouvrirPage(navigateur, base, options);
  pages.push(page);
  return page;
}

// Ouvre la page et répond à son premier appel d'infos.
async function ouvrirSur(etat, options) {
  const page = await ouvrir(options);
  await repondre(page, 0, { valeur: etat });
  await attendre(page, () => document.getElementById("version").textContent !== "");
  return page;
}

// Redessine par afficher(), comme l'hôte, et répond à l'appel d'infos ainsi lancé.
async function redessiner(page, etat) {
  const n = (await appels(page)).length;
  const fini = page.evaluate(() => window.afficher());
  assert.equal((await attendreAppel(page, n)).commande, "infos");
  await repondre(page, n, { valeur: etat });
  await fini;
}

const vuesVisibles = (page) =>
  page.evaluate(() =>
    ["connexion", "premier", "injoignable"].filter((id) => {
      const el = document.getElementById(id);
      return el.getClientRects().length > 0;
    }),
  );

const texte = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const focus = (page) => page.evaluate(() => document.activeElement?.id ?? "");
const bouton = (page, id) =>
  page.evaluate((i) => {
    const b = document.getElementById(i);
    return { texte: b.textContent, desactive: b.disabled };
  }, id);

describe("affichage", () => {
  it("avant la réponse d'infos, seuls le logo et le nom se voient", async () => {
    const page = await ouvrir();
    const appel = await attendreAppel(page, 0);
    assert.deepEqual(appel, { commande: "infos", args: undefined });
    assert.deepEqual(await vuesVisibles(page), []);
    assert.equal(await page.isVisible("img.logo"), true);
    assert.equal(await page.textContent("h1"), "Ombrelis");
    assert.equal(await texte(page, "version"), "");
    // Les ressources sont bien chargées sous la politique.
    assert.equal(await page.evaluate(() => document.querySelector("img.logo").naturalWidth), 96);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).margin), "0px");
    assert.equal(await page.evaluate(() => typeof window.afficher), "function");
  });

  const cas = [
    { etat: "connexion", vue: "connexion", focus: "" },
    { etat: "injoignable", vue: "injoignable", focus: "" },
    { etat: "premier", vue: "premier", focus: "adresse" },
    { etat: "", vue: "premier", focus: "adresse" },
    { etat: "autre", vue: "premier", focus: "adresse" },
  ];
  for (const c of cas) {
    it(`etat « ${c.etat} » montre la vue ${c.vue}`, async () => {
      const modele = ETATS[c.etat] ?? ETATS.premier;
      const page = await ouvrirSur({ ...modele, etat: c.etat, version: "9.8.7" });
      assert.deepEqual(await vuesVisibles(page), [c.vue]);
      assert.equal(await focus(page), c.focus);
      assert.equal(await texte(page, "version"), "Version 9.8.7");
    });
  }

  it("la vue de connexion nomme le serveur", async () => {
    const page = await ouvrirSur(ETATS.connexion);
    assert.equal(await texte(page, "connexion"), "Connexion à https://planivo.exemple.fr/…");
    assert.equal(await texte(page, "serveur-connexion"), "https://planivo.exemple.fr/");
  });

  it("afficher() passe d'une vue à l'autre et ne change que ce que dit l'état", async () => {
    const page = await ouvrirSur(ETATS.connexion);
    await redessiner(page, { ...ETATS.injoignable, erreur: null, verrouille: true });
    assert.deepEqual(await vuesVisibles(page), ["injoignable"]);
    assert.equal(await texte(page, "detail"), "");
    assert.equal(await page.isVisible("#changer"), false);
    assert.equal(await page.isVisible("#reessayer"), true);

    await redessiner(page, { ...ETATS.injoignable, erreur: "Raison B", verrouille: false });
    assert.equal(await texte(page, "detail"), "Raison B");
    assert.equal(await page.isVisible("#changer"), true);
    assert.match(await texte(page, "injoignable"), /Impossible de joindre https:\/\/planivo\.exemple\.fr\/\. Vérifiez/);

    await redessiner(page, ETATS.premier);
    assert.deepEqual(await vuesVisibles(page), ["premier"]);
    assert.equal(await focus(page), "adresse");
  });

  it("un échec d'infos laisse la page telle quelle", async () => {
    const page = await ouvrirSur(ETATS.injoignable);
    const fini = page.evaluate(() => window.afficher().then(() => "résolue"));
    await repondre(page, 1, { erreur: "infos indisponible" });
    assert.equal(await fini, "résolue");
    assert.deepEqual(await vuesVisibles(page), ["injoignable"]);
    assert.equal(await texte(page, "detail"), ETATS.injoignable.erreur);
  });

  it("les textes de l'hôte s'insèrent comme texte, jamais comme balisage", async () => {
    const page = await ouvrirSur({
      ...ETATS.injoignable,
      serveur: "<b>gras</b>",
      erreur: "<img src=x onerror=\"window.__pris=1\">",
      version: "<i>1</i>",
    });
    assert.equal(await texte(page, "serveur"), "<b>gras</b>");
    assert.equal(await texte(page, "detail"), "<img src=x onerror=\"window.__pris=1\">");
    assert.equal(await texte(page, "version"), "Version <i>1</i>");
    assert.equal(await page.evaluate(() => document.querySelectorAll(".carte b b, .carte img").length), 1);
    assert.equal(await page.evaluate(() => window.__pris), undefined);
  });
});

describe("premier lancement", () => {
  it("un champ vide n'appelle rien", async () => {
    const page = await ouvrirSur(ETATS.premier);
    await page.click("#valider");
    await page.press("#adresse", "Enter");
    // afficher() suivant sert de repère : rien n'a été appelé entre les deux.
    await redessiner(page, ETATS.premier);
    assert.deepEqual((await appels(page)).map((a) => a.commande), ["infos", "infos"]);
  });

  it("l'adresse part telle que tapée ; le refus de l'hôte s'affiche mot pour mot", async () => {
    const page = await ouvrirSur(ETATS.premier);
    await page.evaluate(() => (window.__marque = 1));
    await page.fill("#adresse", "  planivo.exemple.fr/chemin ");
    await page.click("#valider");
    assert.deepEqual(await attendreAppel(page, 1), {
      commande: "enregistrer_serveur",
      args: { adresse: "  planivo.exemple.fr/chemin " },
    });
    assert.deepEqual(await bouton(page, "valider"), { texte: "Vérification…", desactive: true });
    assert.equal(await page.isVisible("#erreur"), false);

    // Pas de double envoi, ni par le bouton ni par Entrée.
    await page.click("#valider", { force: true });
    await page.press("#adresse", "Enter");
    await page.press("#adresse", "End");
    await page.type("#adresse", "x");
    assert.equal(await page.inputValue("#adresse"), "  planivo.exemple.fr/chemin x");

    const refus = "L'adresse « x » n'est pas valide : <hôte> manquant";
    await repondre(page, 1, { erreur: refus });
    await attendre(page, () => !document.getElementById("valider").disabled);
    assert.deepEqual(await bouton(page, "valider"), { texte: "Se connecter", desactive: false });
    assert.equal(await texte(page, "erreur"), refus);
    assert.equal(await page.isVisible("#erreur"), true);
    assert.equal(await page.evaluate(() => window.__marque), 1, "la page ne s'est pas rechargée");

    // Nouvel envoi par Entrée : la ligne d'erreur se cache pendant la vérification.
    await page.press("#adresse", "Enter");
    assert.equal((await attendreAppel(page, 2)).args.adresse, "  planivo.exemple.fr/chemin x");
    assert.equal(await page.isVisible("#erreur"), false);
    // Succès : le bouton reste occupé jusqu'au départ de la page.
    await repondre(page, 2, { valeur: null });
    await redessiner(page, ETATS.premier);
    assert.deepEqual(await bouton(page, "valider"), { texte: "Vérification…", desactive: true });
    assert.equal((await appels(page)).filter((a) => a.commande === "enregistrer_serveur").length, 2);
  });

  it("afficher() de nouveau garde l'adresse tapée et la ligne d'erreur visible", async () => {
    const page = await ouvrirSur(ETATS.premier);
    await page.fill("#adresse", "serveur.interne");
    await page.click("#valider");
    await repondre(page, 1, { erreur: "Refusé" });
    await attendre(page, () => !document.getElementById("valider").disabled);
    await redessiner(page, ETATS.premier);
    assert.equal(await page.inputValue("#adresse"), "serveur.interne");
    assert.equal(await page.isVisible("#erreur"), true);
    assert.equal(await texte(page, "erreur"), "Refusé");
  });
});

describe("serveur injoignable", () => {
  it("Réessayer : texte d'attente, puis bouton rendu après échec comme après succès", async () => {
    const page = await ouvrirSur(ETATS.injoignable);
    await page.click("#reessayer");
    assert.deepEqual(await attendreAppel(page, 1), { commande: "reessayer", args: undefined });
    assert.deepEqual(await bouton(page, "reessayer"), { texte: "Nouvel essai…", desactive: true });
    await page.click("#reessayer", { force: true });

    await repondre(page, 1, { erreur: "Toujours injoignable : connexion refusée" });
    await attendre(page, () => !document.getElementById("reessayer").disabled);
    assert.deepEqual(await bouton(page, "reessayer"), { texte: "Réessayer", desactive: false });
    assert.equal(await texte(page, "detail"), "Toujours injoignable : connexion refusée");

    await page.click("#reessayer");
    await repondre(page, 2, { valeur: null });
    await attendre(page, () => !document.getElementById("reessayer").disabled);
    assert.deepEqual(await bouton(page, "reessayer"), { texte: "Réessayer", desactive: false });
    assert.equal(await texte(page, "detail"), "Toujours injoignable : connexion refusée");
    assert.deepEqual((await appels(page)).map((a) => a.commande), ["infos", "reessayer", "reessayer"]);
  });

  it("Réessayer au clavier : après un échec le focus revient au bouton, Entrée relance", async () => {
    const page = await ouvrirSur(ETATS.injoignable);
    await page.focus("#reessayer");
    await page.keyboard.press("Enter");
    assert.equal((await attendreAppel(page, 1)).commande, "reessayer");
    await repondre(page, 1, { erreur: "Toujours injoignable" });
    await attendre(page, () => !document.getElementById("reessayer").disabled);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "reessayer");
    await page.keyboard.press("Enter");
    assert.equal((await attendreAppel(page, 2)).commande, "reessayer");
    // Un succès ne reprend pas le focus : la suite appartient à l'hôte.
    await page.evaluate(() => document.activeElement.blur());
    await repondre(page, 2, { valeur: null });
    await attendre(page, () => !document.getElementById("reessayer").disabled);
    assert.notEqual(await page.evaluate(() => document.activeElement?.id), "reessayer");
  });

  it("Changer d'adresse appelle l'hôte sans attendre ni rien montrer", async () => {
    const page = await ouvrirSur(ETATS.injoignable);
    await page.click("#changer");
    assert.deepEqual(await attendreAppel(page, 1), { commande: "changer_de_serveur", args: undefined });
    assert.equal((await bouton(page, "changer")).desactive, false);
    await page.click("#changer");
    await repondre(page, 1, { erreur: "ignoré" });
    await repondre(page, 2, { valeur: null });
    await redessiner(page, ETATS.injoignable);
    assert.equal(await texte(page, "detail"), ETATS.injoignable.erreur);
  });
});

describe("apparence", () => {
  // Couleur d'un point de la page, lue sur une vraie capture.
  async function pixel(page, x, y) {
    const png = (await page.screenshot({ clip: { x, y, width: 1, height: 1 } })).toString("base64");
    return page.evaluate(async (donnees) => {
      const image = new Image();
      image.src = `data:image/png;base64,${donnees}`;
      await image.decode();
      const toile = document.createElement("canvas");
      toile.width = toile.height = 1;
      const contexte = toile.getContext("2d");
      contexte.drawImage(image, 0, 0);
      const [r, v, b] = contexte.getImageData(0, 0, 1, 1).data;
      return `rgb(${r}, ${v}, ${b})`;
    }, png);
  }

  const palettes = [
    { schema: "light", fond: "rgb(241, 240, 244)", texte: "rgb(19, 20, 26)", action: "rgb(91, 63, 191)" },
    { schema: "dark", fond: "rgb(19, 20, 26)", texte: "rgb(241, 240, 244)", action: "rgb(157, 135, 232)" },
  ];
  for (const p of palettes) {
    it(`schéma ${p.schema} : sa palette, et le logo garde ses couleurs`, async () => {
      const page = await ouvrirSur(ETATS.premier, { schema: p.schema });
      const styles = await page.evaluate(() => {
        const s = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          fond: s("body").backgroundColor,
          texte: s("body").color,
          action: s("#valider").backgroundColor,
          schema: s(":root").colorScheme,
        };
      });
      assert.deepEqual(styles, { fond: p.fond, texte: p.texte, action: p.action, schema: "light dark" });

      const boite = await page.locator("img.logo").boundingBox();
      assert.deepEqual([boite.width, boite.height], [56, 56]);
      // Bord gauche du carré : violet fixe ; creux du O au centre : violet ; trait du O : blanc.
      assert.equal(await pixel(page, boite.x + 3, boite.y + 28), "rgb(91, 63, 191)");
      assert.equal(await pixel(page, boite.x + 28, boite.y + 28), "rgb(91, 63, 191)");
      assert.equal(await pixel(page, boite.x + 15, boite.y + 28), "rgb(255, 255, 255)");
      // Coin arrondi : le fond de la page.
      assert.equal(await pixel(page, boite.x, boite.y), p.fond);
    });
  }

  it("hidden l'emporte sur l'affichage en bloc des boutons", async () => {
    const page = await ouvrirSur({ ...ETATS.injoignable, verrouille: true });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("changer")).display), "none");
  });
});

describe("politique de sécurité", () => {
  it("bloque script et style en ligne ajoutés, et toute connexion à un serveur", async () => {
    const page = await ouvrirSur(ETATS.premier);
    const issue = await page.evaluate(async (cible) => {
      const script = document.createElement("script");
      script.textContent = "window.__enLigne = 1";
      document.body.append(script);
      const style = document.createElement("style");
      style.textContent = "body { background-color: rgb(1, 2, 3) !important }";
      document.head.append(style);
      document.querySelector("h1").setAttribute("style", "color: rgb(4, 5, 6)");
      let connexion = "ouverte";
      try {
        await fetch(cible);
      } catch {
        connexion = "refusée";
      }
      await new Promise((r) => setTimeout(r, 0));
      return {
        script: window.__enLigne,
        fond: getComputedStyle(document.body).backgroundColor,
        titre: getComputedStyle(document.querySelector("h1")).color,
        connexion,
      };
    }, `${base.replace("127.0.0.1", "localhost")}/index.html`);
    assert.deepEqual(issue, {
      script: undefined,
      fond: "rgb(241, 240, 244)",
      titre: "rgb(19, 20, 26)",
      connexion: "refusée",
    });
    await attendre(page, () => window.__banc.violations.length >= 4);
    const directives = (await violations(page)).map((v) => v.split(" ")[0]).sort();
    assert.deepEqual(directives, ["connect-src", "script-src-elem", "style-src-attr", "style-src-elem"]);
    // Ces violations-là étaient voulues.
    await page.evaluate(() => window.__banc.violations.splice(0));
  });
});

describe("accessibilité", () => {
  for (const schema of ["light", "dark"]) {
    for (const nom of ["premier", "connexion", "injoignable"]) {
      it(`axe ne trouve rien sur la vue ${nom} (${schema})`, async () => {
        const page = await ouvrirSur(ETATS[nom], { schema });
        if (nom === "premier") {
          await page.fill("#adresse", "x");
          await page.click("#valider");
          await repondre(page, 1, { erreur: "Adresse refusée" });
          await attendre(page, () => !document.getElementById("erreur").hidden);
        }
        await page.evaluate(lireAxe());
        const resultat = await page.evaluate(() => window.axe.run(document));
        assert.deepEqual(
          resultat.violations.map((v) => `${v.id} : ${v.nodes.map((n) => n.target).join(", ")}`),
          [],
        );
      });
    }
  }
});
