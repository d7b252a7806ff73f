#!/usr/bin/python3
"""Le vrai planivo.exe sous Wine, sur le moteur WebView2 de remplacement
(webview2_factice.cpp, posé à côté de lui en WebView2Loader.dll).

Chaque cas a son préfixe Wine, son dossier et l'affichage que tests/bout_en_bout/affichage.py
lui réserve. On joue la page et l'utilisateur par les commandes du remplaçant (et la zone
de notification par plateau_essai.exe), on observe ce que la coquille a fait par son
journal, les fichiers et les serveurs. À chaque fin, le remplaçant ne doit avoir vu
aucune règle du moteur enfreinte ni aucun objet encore tenu.

Usage : cas_planivo.py --cas NOM --travail DOSSIER --planivo planivo.exe
        --factice WebView2Loader.dll --plateau plateau_essai.exe --temoin ecrire_arguments.exe
        --serveur-essai serveur_essai --installer-ac installer_ac.exe --politique politique.txt
        [--installeur setup.exe --cle cle.sec]   (cas de la mise à jour : l'installeur NSIS
        de la copie d'essai, la clé minisign jetable qui le signe)
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import time

ICI = os.path.dirname(os.path.abspath(__file__))
RACINE = os.path.dirname(os.path.dirname(os.path.dirname(ICI)))
sys.path.insert(0, os.path.join(RACINE, "tests", "bout_en_bout"))
from affichage import mourir_avec_le_parent  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
DEMO = os.path.join(RACINE, "outils", "demo", "serveur_demo.py")
PONT = os.environ["OMBRELIS_PONT_WEBVIEW2"]  # le script assemblé, donné par CMake
PUBLIER = os.path.join(RACINE, "outils", "publier", "publier.py")
LOCAL = "ombrelis://ombrelis.invalid/"
DELAI = 60.0  # machine chargée : Wine démarre lentement
MISES_A_JOUR = 2  # rangs au clavier dans le menu de l'icône
QUITTER = 4
ACCEPTER = 100  # identifiant du bouton d'acceptation des dialogues


class Echec(AssertionError):
    pass


def verifier(condition, message):
    if not condition:
        raise Echec(message)


def attendre(condition, message, delai=DELAI):
    fin = time.monotonic() + delai
    while True:
        valeur = condition()
        if valeur:
            return valeur
        if time.monotonic() > fin:
            raise Echec(f"délai dépassé : {message() if callable(message) else message}")
        time.sleep(0.05)


def empreinte(octets):
    """FNV-1a 64 bits, comme le remplaçant."""
    h = 14695981039346656037
    for c in octets:
        h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def windows(chemin):
    return "Z:" + os.path.abspath(chemin).replace("/", "\\")


class Poste:
    """Un préfixe Wine prêt, ses programmes et ce que le remplaçant consigne."""

    def __init__(self, options, nom):
        self.o = options
        self.dossier = os.path.join(options.travail, nom)
        shutil.rmtree(self.dossier, ignore_errors=True)
        os.makedirs(self.dossier)
        self.prefixe = os.path.join(self.dossier, "prefixe")
        os.makedirs(self.prefixe)
        self.pilote = os.path.join(self.dossier, "pilote")
        os.makedirs(os.path.join(self.pilote, "commandes"))
        self.programme = os.path.join(self.dossier, "programme")
        os.makedirs(self.programme)
        shutil.copy(options.planivo, os.path.join(self.programme, "planivo.exe"))
        shutil.copy(options.factice, os.path.join(self.programme, "WebView2Loader.dll"))
        # Un domicile à lui : Wine lie Bureau, Documents et Téléchargements du profil au
        # domicile Linux, qui serait sinon celui de la machine.
        maison = os.path.join(self.dossier, "maison")
        os.makedirs(maison)
        self.env = dict(os.environ, HOME=maison, XDG_CONFIG_HOME=os.path.join(maison, ".config"),
                        WINEPREFIX=self.prefixe, WINEDEBUG="-all",
                        # Sans débogueur : un plantage finit le processus (sans le bilan du
                        # remplaçant) au lieu de l'arrêter devant winedbg.
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d",
                        LANG="C.UTF-8", LC_ALL="C.UTF-8",
                        OMBRELIS_WEBVIEW2_FACTICE=windows(self.pilote))
        self.processus = []
        self.commandes = 0
        self.lancements = 0
        self.debut = 0
        subprocess.run(
            ["bash", "-c", 'source "$0"; serveur_wine "$1" "$2" && initialiser_prefixe "$3" "$4"',
             os.path.join(RACINE, "tests", "windows", "serveur_wine.sh"), WINESERVER,
             os.path.join(self.dossier, "serveur-wine.log"), WINE,
             os.path.join(self.dossier, "wineboot.log")],
            env=self.env, check=True)
        utilisateurs = [u for u in glob.glob(os.path.join(self.prefixe, "drive_c", "users", "*"))
                        if os.path.basename(u) != "Public"]
        verifier(len(utilisateurs) == 1, f"profils du préfixe : {utilisateurs}")
        self.profil = utilisateurs[0]

    # --- Programmes -------------------------------------------------------------------

    def wine(self, *args, **kwargs):
        return subprocess.run([WINE, *args], env=self.env, capture_output=True, text=True, **kwargs)

    def lancer(self, *arguments, seconde=False):
        """Les faits lus ensuite sont ceux de ce lancement (pas d'une seconde copie, qui
        n'a pas de moteur)."""
        if not seconde:
            self.debut = len(self.faits(tous=True))
        self.lancements += 1
        self.erreurs = os.path.join(self.dossier, f"stderr-{self.lancements}.txt")
        with open(self.erreurs, "w", encoding="utf-8") as sortie:
            p = subprocess.Popen([WINE, os.path.join(self.programme, "planivo.exe"), *arguments],
                                 env=self.env, stdout=subprocess.DEVNULL, stderr=sortie,
                                 preexec_fn=mourir_avec_le_parent)
        self.processus.append(p)
        if not seconde:
            self.app = p
        return p

    def fin(self, p, code):
        try:
            obtenu = p.wait(timeout=DELAI)
        except subprocess.TimeoutExpired:
            raise Echec(f"planivo.exe ne finit pas ; journal : {self.faits()[-5:]}") from None
        verifier(obtenu == code, f"statut {obtenu} au lieu de {code} ; erreurs : {self.sortie_erreur()}")
        self.sans_violation()

    def sortie_erreur(self):
        with open(self.erreurs, encoding="utf-8", errors="replace") as f:
            return f.read()

    def fermer(self):
        for p in self.processus:
            if p.poll() is None:
                p.kill()
                p.wait()
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)

    # --- Le remplaçant ------------------------------------------------------------------

    def faits(self, quoi=None, tous=False, **champs):
        chemin = os.path.join(self.pilote, "journal.jsonl")
        if not os.path.exists(chemin):
            return []
        with open(chemin, encoding="utf-8") as f:
            lignes = [json.loads(l) for l in f if l.endswith("\n")]
        if not tous:
            lignes = lignes[self.debut:]
        return [l for l in lignes if (quoi is None or l["quoi"] == quoi)
                and all(l.get(k) == v for k, v in champs.items())]

    def attendre_fait(self, quoi, message, **champs):
        def trouve():
            faits = self.faits(quoi, **champs)
            if not faits and self.app.poll() is not None:
                raise Echec(f"{message} : planivo.exe a fini ({self.app.returncode}) ; erreurs : "
                            f"{self.sortie_erreur()!r} ; derniers faits : {self.faits()[-6:]}")
            return faits
        return attendre(trouve, lambda: f"{message} ; derniers faits : {self.faits()[-6:]}")[-1]

    def commande(self, **commande):
        self.commandes += 1
        nom = os.path.join(self.pilote, "commandes", f"{self.commandes:06d}")
        with open(nom + ".tmp", "w", encoding="utf-8") as f:
            json.dump(commande, f)
        os.rename(nom + ".tmp", nom + ".json")

    def appeler(self, commande, arguments=None, source=LOCAL + "index.html", cadre=None, vue=1):
        """Un appel de page tel que le script du pont l'envoie ; rend la réponse postée."""
        avant = len(self.faits("message_poste"))
        self.appels = getattr(self, "appels", 0) + 1
        texte = f"{self.appels}:" + json.dumps({"commande": commande, "arguments": arguments or {}})
        self.commande(quoi="message", vue=vue, cadre=cadre, source=source, texte=texte)
        attendre(lambda: len(self.faits("message_poste")) > avant,
                 lambda: f"réponse à {commande} ; derniers faits : {self.faits()[-4:]}")
        poste = self.faits("message_poste")[avant]
        reponse = json.loads(poste["json"])
        verifier(reponse.get("id") == self.appels, f"réponse à un autre appel : {poste}")
        return poste, reponse

    def sans_violation(self):
        attendre(lambda: self.faits("fin"), "bilan du remplaçant à la fin du processus")
        violations = self.faits("violation")
        verifier(not violations, f"règles du moteur enfreintes : {violations}")

    # --- Le poste -------------------------------------------------------------------

    def chemin(self, *parties):
        return os.path.join(self.profil, *parties)

    def etats_fenetres(self):
        return glob.glob(os.path.join(self.profil, "**", ".window-state.json"), recursive=True)

    def plateau(self, *args):
        return self.wine(self.o.plateau, *args, timeout=DELAI)

    def icone(self):
        r = self.plateau("attendre")
        verifier(r.returncode == 0, f"icône de notification : {r.stderr}")
        return r.stdout.strip()

    def bulles(self):
        return self.plateau("bulles").stdout.splitlines()

    def quitter_par_le_menu(self, p):
        fenetre = self.icone()
        self.plateau("choisir", fenetre, str(QUITTER))
        self.fin(p, 0)
        verifier(self.plateau("presente", fenetre).returncode == 1, "l'icône reste après la fin")

    def temoin_ouvreur(self):
        """Le programme témoin inscrit pour https et mailto (Wine ignore HKCU\\Software\\Classes)."""
        shutil.copy(self.o.temoin, os.path.join(self.prefixe, "drive_c", "temoin_ouvreur.exe"))
        for schema in ("https", "mailto"):
            cle = f"HKLM\\Software\\Classes\\{schema}"
            for args in (["/ve", "/d", f"URL:{schema}"], ["/v", "URL Protocol", "/d", ""]):
                self.wine("reg", "add", cle, *args, "/f", check=True)
            self.wine("reg", "add", cle + "\\shell\\open\\command", "/ve", "/d",
                      '"C:\\temoin_ouvreur.exe" "%1"', "/f", check=True)
        return os.path.join(self.prefixe, "drive_c", "temoin_ouvreur.exe.txt")

    def serveur_https(self, publication=None):
        """Le serveur de démonstration en HTTPS, sous un certificat d'une autorité que le
        préfixe reconnaît (et les mises à jour publiées dans `publication`) ; rend son
        origine."""
        certificats = os.path.join(self.dossier, "certificats")
        subprocess.run([self.o.serveur_essai, "--certificats", certificats], check=True)
        r = self.wine(self.o.installer_ac, windows(os.path.join(certificats, "ac.pem")))
        verifier(r.returncode == 0, f"autorité non posée : {r.stderr}")
        self.journal_serveur = os.path.join(self.dossier, "requetes.jsonl")
        ports = os.path.join(self.dossier, "ports")
        self.processus.append(subprocess.Popen(
            ["/usr/bin/python3", DEMO, "--port", "0", "--journal", self.journal_serveur,
             "--fichier-ports", ports, "--certificat", os.path.join(certificats, "serveur.pem"),
             "--cle-tls", os.path.join(certificats, "serveur.cle"),
             *(["--publication", publication] if publication else [])],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=mourir_avec_le_parent))
        attendre(lambda: os.path.exists(ports), "serveur de démonstration à l'écoute")
        with open(ports, encoding="utf-8") as f:
            port = int(f.read().split()[0])
        return f"https://127.0.0.1:{port}"

    def requetes(self, chemin):
        if not os.path.exists(self.journal_serveur):
            return []
        with open(self.journal_serveur, encoding="utf-8") as f:
            return [r for r in map(json.loads, f) if r.get("chemin") == chemin]

    def configurer(self, serveur, **reglages):
        dossier = os.path.join(self.prefixe, "drive_c", "ProgramData", "Tessarin", "Planivo")
        os.makedirs(dossier, exist_ok=True)
        with open(os.path.join(dossier, "configuration.json"), "w", encoding="utf-8") as f:
            json.dump({"serveur": serveur, **reglages}, f)

    def dialogue(self, titre, bouton):
        """Attend le dialogue de ce titre, rend ses textes et presse le bouton."""
        r = self.plateau("dialogue", titre, str(bouton))
        verifier(r.returncode == 0, f"dialogue « {titre} » : {r.stderr} ; derniers faits : {self.faits()[-4:]}")
        return r.stdout.replace("\r\n", "\n")


# --- Les cas -----------------------------------------------------------------------------

def sans_serveur(poste):
    """Aucun serveur : la page d'accueil locale sous sa politique, le pont, l'icône,
    « Quitter »."""
    p = poste.lancer()
    controleur = poste.attendre_fait("controleur", "la vue de la fenêtre principale", vue=1)
    verifier(controleur["titre"] == "Ombrelis", f"titre de la fenêtre : {controleur}")
    env = poste.faits("environnement")[0]
    verifier(env["langue"] == "fr-FR", f"langue du moteur : {env}")
    verifier(env["schemas"] == [{"nom": "ombrelis", "sur": True, "autorite": True}],
             f"schéma local : {env['schemas']}")
    ressource = poste.attendre_fait("ressource", "la page d'accueil servie", vue=1)
    verifier(ressource["url"].startswith(LOCAL), f"page d'accueil : {ressource}")
    with open(poste.o.politique, encoding="utf-8") as f:
        politique = f.read().strip()
    entetes = ressource["entetes"].split("\r\n")
    verifier(ressource["statut"] == 200, f"statut de la page d'accueil : {ressource}")
    verifier(f"Content-Security-Policy: {politique}" in entetes and
             "X-Content-Type-Options: nosniff" in entetes, f"en-têtes : {entetes}")
    # Avant la page : le pont, les réglages du moteur, le filtre du schéma local.
    with open(PONT, "rb") as f:
        pont = f.read()
    verifier(poste.faits("script", vue=1) and poste.faits("script", vue=1)[0]["empreinte"] == empreinte(pont),
             f"script du pont : {poste.faits('script')}")
    reglages = {f["nom"]: f["valeur"] for f in poste.faits("reglage", vue=1)}
    attendus = {"AreDevToolsEnabled": False, "AreHostObjectsAllowed": False,
                "IsWebMessageEnabled": True, "AreBrowserAcceleratorKeysEnabled": False}
    verifier(all(reglages.get(k) == v for k, v in attendus.items()), f"réglages : {reglages}")
    verifier([f["uri"] for f in poste.faits("filtre", vue=1)] == [LOCAL + "*"], "filtre du schéma local")
    # Le pont, depuis la page locale : la réponse revient à la vue, cadre de tête.
    reponse_poste, reponse = poste.appeler("infos")
    verifier(reponse_poste["cadre"] is None and reponse["ok"], f"infos : {reponse_poste}")
    verifier(reponse["valeur"]["etat"] == "premier", f"infos : {reponse}")
    poste.quitter_par_le_menu(p)
    verifier(poste.faits("close", vue=1), "la vue est fermée à la fin")
    verifier(poste.etats_fenetres(), "Quitter écrit la mémoire des fenêtres")


def echec_environnement(poste):
    """Le moteur ne démarre pas : 101, le message, aucune mémoire des fenêtres."""
    with open(os.path.join(poste.pilote, "reglages.json"), "w", encoding="utf-8") as f:
        json.dump({"echec_environnement": -2147467259}, f)  # E_FAIL
    p = poste.lancer("--un", "deux mots")
    poste.fin(p, 101)
    attendu = ("l'application n'a pas pu démarrer: le moteur Microsoft Edge WebView2 n'a pas pu "
               "démarrer (0x80004005)")
    verifier(attendu in poste.sortie_erreur(), f"message : {poste.sortie_erreur()!r}")
    verifier(not poste.etats_fenetres(), f"mémoire des fenêtres écrite : {poste.etats_fenetres()}")


def serveur(poste):
    """Un serveur configuré : sonde, fenêtre sur le serveur, pont du cadre de tête et d'un
    cadre étranger, impression, navigations, nouvelles fenêtres, téléchargement."""
    origine = poste.serveur_https()
    poste.configurer(origine)
    ouvertures = poste.temoin_ouvreur()
    p = poste.lancer()
    poste.attendre_fait("navigate", "la fenêtre principale va au serveur", vue=1, url=origine + "/")
    verifier(poste.requetes("/api/bureau"), "la sonde a précédé la fenêtre")
    poste.attendre_fait("navigation", "navigation vers le serveur", url=origine + "/", annulee=False)

    # Le pont : la page du serveur peut imprimer ; la réponse va au même cadre.
    page = origine + "/"
    reponse_poste, reponse = poste.appeler("imprimer", source=page)
    verifier(reponse_poste["cadre"] is None and reponse["ok"], f"imprimer : {reponse_poste}")
    poste.attendre_fait("impression", "la boîte d'impression du navigateur", vue=1, genre="navigateur")
    _, refus = poste.appeler("infos", source=page)
    verifier(not refus["ok"], f"infos permis à la page du serveur : {refus}")

    # Un cadre d'une autre origine : même appel refusé, réponse à ce cadre seulement.
    poste.commande(quoi="cadre", vue=1, nom="etranger")
    cadre = poste.attendre_fait("cadre_cree", "un sous-cadre")["cadre"]
    reponse_poste, reponse = poste.appeler("imprimer", source="https://autre.exemple/", cadre=cadre)
    verifier(reponse_poste["cadre"] == cadre and not reponse["ok"], f"cadre étranger : {reponse_poste}")
    verifier(len(poste.faits("impression")) == 1, "le cadre étranger a fait imprimer")
    poste.commande(quoi="fin_cadre", vue=1, cadre=cadre)
    poste.attendre_fait("cadre_fini", "fin du sous-cadre", cadre=cadre)

    # Navigation : un sous-cadre navigue librement, sauf vers une page locale.
    for url, annulee in ((f"https://autre.exemple/encadree", False), (LOCAL + "index.html", True)):
        poste.commande(quoi="naviguer_cadre", vue=1, url=url)
        fait = poste.attendre_fait("navigation_cadre", f"navigation du sous-cadre vers {url}", url=url)
        verifier(fait["annulee"] == annulee, f"sous-cadre vers {url} : {fait}")
    # Le cadre de tête : un lien vers ailleurs va à l'ouvreur, une redirection vers
    # ailleurs est arrêtée.
    poste.commande(quoi="naviguer", vue=1, url="https://ailleurs.exemple/lien", geste=True)
    fait = poste.attendre_fait("navigation", "lien externe", url="https://ailleurs.exemple/lien")
    verifier(fait["annulee"], f"lien externe chargé dans la fenêtre : {fait}")
    attendre(lambda: os.path.exists(ouvertures) and "https://ailleurs.exemple/lien" in open(ouvertures).read(),
             "le lien externe va à l'application par défaut")
    poste.commande(quoi="naviguer", vue=1, url=origine + "/vers-ailleurs",
                   redirections=["https://ailleurs.exemple/redirige"])
    fait = poste.attendre_fait("navigation", "redirection", url="https://ailleurs.exemple/redirige")
    verifier(fait["redirection"] and fait["annulee"], f"redirection vers ailleurs : {fait}")

    # Nouvelles fenêtres : la même origine ouvre une fenêtre de l'application, une autre
    # origine va à l'ouvreur.
    poste.commande(quoi="nouvelle_fenetre", vue=1, url=origine + "/fenetre")
    verifier(poste.attendre_fait("nouvelle_fenetre", "fenêtre demandée")["traitee"],
             "fenêtre surgissante du moteur")
    poste.attendre_fait("controleur", "la fenêtre secondaire a sa vue", vue=2)
    poste.attendre_fait("navigate", "la fenêtre secondaire charge l'adresse", vue=2, url=origine + "/fenetre")
    poste.commande(quoi="nouvelle_fenetre", vue=1, url="https://ailleurs.exemple/surgie")
    attendre(lambda: len(poste.faits("nouvelle_fenetre")) == 2, "seconde demande de fenêtre")
    attendre(lambda: "https://ailleurs.exemple/surgie" in open(ouvertures).read(),
             "la fenêtre d'une autre origine va à l'application par défaut")
    verifier(not poste.faits("controleur", vue=3), "une autre origine a eu sa fenêtre")

    # Téléchargement : un nom déjà pris donne un nom libre, la fin est annoncée (bulle).
    verifier(not poste.bulles(), f"bulle avant le téléchargement : {poste.bulles()}")
    dossier = poste.chemin("Downloads")
    os.makedirs(dossier, exist_ok=True)
    with open(os.path.join(dossier, "rapport.pdf"), "w") as f:
        f.write("ancien")
    poste.commande(quoi="telecharger", vue=1, url=origine + "/telechargement/rapport.pdf",
                   nom="rapport.pdf", contenu="%PDF nouveau")
    fait = poste.attendre_fait("telechargement", "téléchargement commencé")
    verifier(fait["traite"] and not fait["annule"], f"téléchargement : {fait}")
    verifier(fait["chemin"].lower().startswith("c:\\users\\") and fait["chemin"].endswith(".pdf")
             and not fait["chemin"].endswith("\\rapport.pdf"), f"nom réservé : {fait['chemin']}")
    poste.attendre_fait("telechargement_fini", "fin du téléchargement")
    attendre(lambda: "Le fichier est dans votre dossier Téléchargements." in poste.bulles(),
             lambda: f"bulle de fin du téléchargement ; bulles : {poste.bulles()}")
    with open(os.path.join(dossier, "rapport.pdf")) as f:
        verifier(f.read() == "ancien", "le fichier existant a été écrasé")
    # La fenêtre secondaire se ferme par la page ; « Quitter » ferme le reste.
    poste.commande(quoi="fermer", vue=2)
    poste.attendre_fait("close", "la fenêtre secondaire se ferme", vue=2)
    poste.quitter_par_le_menu(p)


def enregistrer_serveur(poste):
    """La page d'accueil enregistre un serveur : sonde, serveur.json, la fenêtre y va."""
    origine = poste.serveur_https()
    p = poste.lancer()
    poste.attendre_fait("ressource", "la page d'accueil servie", vue=1)
    _, reponse = poste.appeler("enregistrer_serveur", {"adresse": origine.upper().replace("HTTPS", "https")})
    verifier(reponse["ok"], f"enregistrer_serveur : {reponse}")
    verifier(poste.requetes("/api/bureau"), "la sonde arrive au serveur")
    poste.attendre_fait("navigate", "la fenêtre va au serveur", vue=1, url=origine + "/")
    fichiers = glob.glob(os.path.join(poste.profil, "**", "serveur.json"), recursive=True)
    verifier(fichiers, "serveur.json écrit")
    with open(fichiers[0], encoding="utf-8") as f:
        verifier(json.load(f) == {"serveur": origine + "/"}, "adresse canonique enregistrée")
    poste.commande(quoi="fermer", vue=1)
    poste.fin(p, 0)  # la dernière fenêtre fermée finit le programme


def deux_lancements(poste):
    """Place de la fenêtre d'un lancement à l'autre, et seconde copie."""
    p = poste.lancer()
    poste.attendre_fait("controleur", "la vue de la fenêtre principale", vue=1)
    fenetre = poste.icone()
    poste.attendre_fait("ressource", "la page d'accueil servie", vue=1)
    # Une seconde copie passe la main à la première, qui remet sa fenêtre devant (et le
    # focus dans la vue), et finit avec 0.
    focus = len(poste.faits("focus"))
    seconde = poste.lancer("--autre", seconde=True)
    verifier(seconde.wait(timeout=DELAI) == 0, "la seconde copie ne finit pas avec 0")
    attendre(lambda: len(poste.faits("focus")) > focus, "la première copie reprend le focus")
    verifier(len(poste.faits("controleur")) == 1, "la seconde copie a ouvert une vue")
    r = poste.plateau("placer", "OmbrelisFenetre", "130", "90", "1010", "700")
    verifier(r.returncode == 0, f"placer la fenêtre : {r.stderr}")
    poste.plateau("choisir", fenetre, str(QUITTER))
    poste.fin(p, 0)
    p = poste.lancer()
    place = poste.attendre_fait("controleur", "la vue du second lancement", vue=1)["place"]
    verifier(place == [130, 90, 130 + 1010, 90 + 700], f"place retrouvée : {place}")
    poste.quitter_par_le_menu(p)


ARGUMENTS = ["--alpha", "b c", "é"]
INSTALLE = ("AppData", "Local", "Programs", "Ombrelis")
TEMPORAIRE = ("Temp",)  # %TEMP% du profil sous Wine 8 (le cas qui réussit le vérifie)


def offre_acceptee(poste, alterer):
    """Le serveur publie la 1.0.6 (l'installeur NSIS d'essai, signé par outils/publier avec
    la clé jetable, altéré après coup s'il le faut) ; « Rechercher les mises à jour… » dans
    le menu de l'icône, puis « Installer maintenant » dans l'offre. Rend le processus et
    la fenêtre de son icône."""
    publication = os.path.join(poste.dossier, "publication")
    os.makedirs(publication)
    origine = poste.serveur_https(publication)
    nom = "Ombrelis-1.0.6-setup.exe"
    paquet = os.path.join(publication, nom)
    shutil.copy(poste.o.installeur, paquet)
    r = subprocess.run(["/usr/bin/python3", PUBLIER, "--paquet", paquet, "--version", "1.0.6",
                        "--cle", poste.o.cle, "--url", f"{origine}/mises-a-jour/{nom}",
                        "--manifeste", os.path.join(publication, "manifeste.json")],
                       capture_output=True, text=True, timeout=DELAI)
    verifier(r.returncode == 0, f"publication : {r.stderr}")
    if alterer:
        with open(paquet, "r+b") as f:
            f.seek(-1, os.SEEK_END)
            dernier = f.read(1)[0]
            f.seek(-1, os.SEEK_END)
            f.write(bytes([dernier ^ 1]))
    poste.configurer(origine, misesAJour=False)
    p = poste.lancer(*ARGUMENTS)
    poste.attendre_fait("navigate", "la fenêtre principale va au serveur", vue=1, url=origine + "/")
    fenetre = poste.icone()
    poste.plateau("choisir", fenetre, str(MISES_A_JOUR))
    offre = poste.dialogue("Mise à jour disponible", ACCEPTER)
    verifier("La version 1.0.6 de Ombrelis est disponible (vous avez la version 1.0.5).\n\n"
             "L'application redémarrera après l'installation." in offre, f"offre : {offre!r}")
    verifier(poste.requetes("/api/bureau/mise-a-jour/windows/x86_64/nsis/1.0.5"),
             "la requête de mise à jour n'est pas celle d'une copie « nsis »")
    return p, fenetre


def mise_a_jour(poste):
    """L'installeur passif remplace le programme et le relance avec ses arguments ; une
    seule icône à chaque instant, aucune règle du moteur enfreinte à chaque fin."""
    p, fenetre = offre_acceptee(poste, alterer=False)
    poste.fin(p, 0)
    verifier(poste.plateau("presente", fenetre).returncode == 1, "l'icône reste après la passation")
    paquets = glob.glob(os.path.join(poste.chemin(*TEMPORAIRE), "ombrelis-maj-*.exe"))
    verifier(len(paquets) == 1, f"paquets écrits : {paquets}")
    with open(paquets[0], "rb") as ecrit, open(poste.o.installeur, "rb") as publie:
        verifier(ecrit.read() == publie.read(), "le paquet lancé n'est pas celui publié")
    # La copie installée, lancée par l'installeur (pas par nous) : son lancement se lit au
    # journal du remplaçant.
    relance = attendre(lambda: poste.faits("environnement")[1:],
                       lambda: f"relance par l'installeur ; derniers faits : {poste.faits()[-4:]}",
                       delai=2 * DELAI)[0]
    verifier(relance["programme"].lower() == windows_profil(poste, "planivo.exe").lower(),
             f"programme relancé : {relance['programme']}")
    verifier(relance["arguments"] == ARGUMENTS, f"arguments de la relance : {relance['arguments']}")
    nouvelle = poste.icone()
    icones = poste.plateau("icones").stdout.split()
    verifier(icones == [nouvelle], f"icônes présentes : {icones}")
    poste.plateau("choisir", nouvelle, str(QUITTER))
    attendre(lambda: len(poste.faits("fin")) == 2, "fin de la copie relancée")
    verifier(not poste.faits("violation"), f"règles du moteur enfreintes : {poste.faits('violation')}")
    verifier(poste.plateau("icones").stdout.split() == [], "une icône reste après Quitter")


def mise_a_jour_alteree(poste):
    """Un paquet altéré : le dialogue d'échec, rien n'est lancé, l'application continue."""
    p, fenetre = offre_acceptee(poste, alterer=True)
    echec = poste.dialogue("Mise à jour impossible", ACCEPTER)
    verifier("L'installation a échoué : The signature verification failed" in echec,
             f"dialogue d'échec : {echec!r}")
    verifier(p.poll() is None, "l'application a fini")
    verifier(not os.path.exists(poste.chemin(*INSTALLE)), "un installeur a été lancé")
    restes = glob.glob(os.path.join(poste.chemin(*TEMPORAIRE), "ombrelis-maj-*"))
    verifier(not restes, f"paquet laissé dans le dossier temporaire : {restes}")
    poste.quitter_par_le_menu(p)
    verifier(len(poste.faits("environnement", tous=True)) == 1, "une autre copie a démarré")


def windows_profil(poste, *parties):
    """Le chemin Windows d'un fichier installé dans le profil."""
    return "C:\\users\\" + os.path.basename(poste.profil) + "\\" + "\\".join(INSTALLE + parties)


CAS = {f.__name__: f for f in (sans_serveur, echec_environnement, serveur, enregistrer_serveur,
                                deux_lancements, mise_a_jour, mise_a_jour_alteree)}


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--cas", required=True, choices=sorted(CAS))
    for nom in ("travail", "planivo", "factice", "plateau", "temoin", "serveur-essai",
                "installer-ac", "politique"):
        a.add_argument("--" + nom, required=True)
    a.add_argument("--installeur")
    a.add_argument("--cle")
    options = a.parse_args()
    poste = Poste(options, options.cas)
    try:
        CAS[options.cas](poste)
    except Echec as echec:
        print(f"ÉCHEC ({options.cas}) : {echec}", file=sys.stderr)
        return 1
    finally:
        poste.fermer()
    shutil.rmtree(poste.dossier, ignore_errors=True)
    print(f"{options.cas} : réussi")
    return 0


if __name__ == "__main__":
    sys.exit(main())
