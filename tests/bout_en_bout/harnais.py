"""Harnais des essais de bout en bout : le vrai planivo sous son propre Xvfb, son
propre bus d'accessibilité, son profil, contre des serveurs sur 127.0.0.1.

On le pilote comme une personne (arbre d'accessibilité, clavier par xdotool) et on
l'observe par ce que les serveurs, l'ouvreur factice et les fichiers consignent.
Toujours des attentes bornées, jamais de pause fixe.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from affichage import Xvfb, mourir_avec_le_parent

RACINE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICI = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(RACINE, "outils", "demo", "serveur_demo.py")
DELAI = 30.0
RAPPORT_SANITISEUR = re.compile(r".*(Sanitizer|runtime error:).*")


class Echec(AssertionError):
    pass


def lancer_enfant(*args, **kwargs):
    return subprocess.Popen(*args, preexec_fn=mourir_avec_le_parent, **kwargs)


def attendre(condition, message, delai=DELAI, pas=0.1):
    """Rend la première valeur vraie de condition(), ou échoue passé le délai."""
    fin = time.monotonic() + delai
    derniere = None
    while True:
        try:
            valeur = condition()
            if valeur:
                return valeur
        except Exception as erreur:  # l'arbre change sous nos pieds : on réessaie
            derniere = erreur
        if time.monotonic() > fin:
            # Un message appelable dit ce qu'on a vu au moment de l'échec.
            texte = message() if callable(message) else message
            raise Echec(f"délai dépassé : {texte}" + (f" ({derniere!r})" if derniere else ""))
        time.sleep(pas)


def lignes_json(chemin):
    if not os.path.exists(chemin):
        return []
    with open(chemin, encoding="utf-8") as f:
        return [json.loads(l) for l in f if l.strip()]


class Session:
    def __init__(self, nom, programme):
        self.nom = nom
        self.programme = programme
        self.dossier = tempfile.mkdtemp(prefix=f"ombrelis-bout-{nom}-")
        self.maison = os.path.join(self.dossier, "maison")
        self.config = os.path.join(self.maison, ".config")
        self.execution = os.path.join(self.dossier, "execution")
        self.machine = os.path.join(self.dossier, "machine")
        self.telechargements = os.path.join(self.maison, "Downloads")
        self.bin = os.path.join(self.dossier, "bin")
        self.ouvertures = os.path.join(self.dossier, "ouvertures.txt")
        self.notifications = os.path.join(self.dossier, "notifications.jsonl")
        self.journal = os.path.join(self.dossier, "journal.jsonl")
        for d in (self.config, self.machine, self.telechargements, self.bin):
            os.makedirs(d)
        os.mkdir(self.execution, 0o700)
        # Le bus d'accessibilité met sa prise dans XDG_RUNTIME_DIR (sinon ~/.cache, commun
        # à tous les essais qui tournent ensemble) : chaque session a la sienne.
        os.environ["XDG_RUNTIME_DIR"] = self.execution
        # De même pour tout ce que lancent les essais (openbox, bus) : un HOME à eux.
        os.environ["HOME"] = self.maison
        os.environ["XDG_CONFIG_HOME"] = self.config
        os.environ["XDG_CACHE_HOME"] = os.path.join(self.maison, ".cache")
        # L'ouvreur factice : consigne son argument, une ligne par appel.
        ouvreur = os.path.join(self.bin, "xdg-open")
        with open(ouvreur, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.ouvertures}"\n')
        os.chmod(ouvreur, 0o755)
        self.processus = []
        self.fermetures = []  # serveurs dans le processus de l'essai
        self.prises = []  # prises gardées ouvertes le temps de l'essai
        self.app = None
        self.lancements = []  # (processus, sortie d'erreur) de chaque copie de planivo
        self._inscrites_avant = 0
        self.affichage = None
        self._atspi = None

    # --- processus ---------------------------------------------------------

    def _garder(self, p):
        self.processus.append(p)
        return p

    def demarrer_x(self, gestionnaire_fenetres=False):
        self.journal_x = os.path.join(self.dossier, "xvfb.txt")
        with open(self.journal_x, "w") as journal_x:
            self.serveur_x = Xvfb(stderr=journal_x)
        self.affichage = self.serveur_x.nom
        os.environ["DISPLAY"] = self.affichage
        attendre(lambda: subprocess.run(["xprop", "-root", "-display", self.affichage],
                                        capture_output=True).returncode == 0, "affichage prêt")
        if gestionnaire_fenetres:
            self.journal_wm = os.path.join(self.dossier, "openbox.txt")
            with open(self.journal_wm, "w") as journal_wm:
                self._garder(lancer_enfant(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                              stderr=journal_wm))
            attendre(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout,
                "openbox prêt")

    def demarrer_accessibilite(self):
        self._garder(lancer_enfant(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # On attend que notre lanceur ait pris le nom, sans en faire activer un autre.
        attendre(lambda: "boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"], capture_output=True, text=True).stdout,
            "bus d'accessibilité")
        import pyatspi  # après l'affichage et le bus
        self._atspi = pyatspi

    def demarrer_notifications(self):
        p = self._garder(lancer_enfant(
            ["/usr/bin/python3", os.path.join(ICI, "notifications_factices.py"), self.notifications],
            stdout=subprocess.PIPE, text=True))
        if p.stdout.readline().strip() != "pret":
            raise Echec("démon de notifications factice absent")

    def demarrer_plateau(self, refuser_premiere=False):
        """L'hôte de notification factice, avant planivo : son icône s'y inscrit."""
        self.inscriptions = os.path.join(self.dossier, "plateau.jsonl")
        p = self._garder(lancer_enfant(
            ["/usr/bin/python3", os.path.join(ICI, "plateau_factice.py"), self.inscriptions,
             *(["--refuser-premiere"] if refuser_premiere else [])],
            stdout=subprocess.PIPE, text=True))
        if p.stdout.readline().strip() != "pret":
            raise Echec("hôte de notification factice absent")
        return p

    def plateau(self):
        """L'icône la plus récemment inscrite, vue comme l'hôte la voit."""
        def inscrite():
            if self.app is not None and self.app.poll() is not None:
                raise Echec(f"planivo a fini (statut {self.app.returncode}) sans inscrire son icône")
            # Seulement ce qu'a inscrit la copie lancée en dernier.
            return lignes_json(self.inscriptions)[self._inscrites_avant:][-1:]
        try:
            derniere = attendre(inscrite, "l'icône de planivo s'inscrit auprès de l'hôte")[0]
        except Echec as echec:
            raise Echec(f"{echec} : aucune icône dans la zone de notification") from None
        return Plateau(derniere["emetteur"], derniere["service"])

    def demarrer_serveur(self, prise=None, options=()):
        """Le serveur de démonstration, sur un port au choix du système ou sur une prise
        déjà à l'écoute qu'il reprend ; rend (port, autre_port)."""
        fichier = os.path.join(self.dossier, f"ports-{len(self.processus)}")
        commande = ["/usr/bin/python3", DEMO, "--journal", self.journal, "--fichier-ports", fichier,
                    *options]
        if prise is not None:
            commande += ["--prise", str(prise.fileno())]
        else:
            commande += ["--port", "0"]
        self._garder(lancer_enfant(
            commande, pass_fds=(prise.fileno(),) if prise is not None else (),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        attendre(lambda: os.path.exists(fichier), "serveur de démonstration à l'écoute")
        with open(fichier, encoding="utf-8") as f:
            principal, autre = f.read().split()
        return int(principal), int(autre)

    def ecrire_poste(self, reglages):
        dossier = os.path.join(self.machine, "Tessarin", "Planivo")
        os.makedirs(dossier, exist_ok=True)
        with open(os.path.join(dossier, "configuration.json"), "w", encoding="utf-8") as f:
            json.dump(reglages, f)

    def environnement(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.maison,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(self.maison, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.maison, ".cache"),
            "XDG_RUNTIME_DIR": self.execution,
            "ProgramData": self.machine,
            "PATH": self.bin + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "BROWSER": os.path.join(self.bin, "xdg-open"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        })
        if "ASAN_OPTIONS" in env:
            # Les bibliothèques du système n'ont pas de pointeurs de cadre : le déroulement
            # rapide s'arrête à g_malloc, et les suppressions de fuites (polices, moteur
            # JavaScript) ne voient plus à qui est l'allocation.
            env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        return env

    def lancer(self, env=None, garder=True, arguments=()):
        if garder and getattr(self, "inscriptions", None):
            self._inscrites_avant = len(lignes_json(self.inscriptions))
        self.erreurs = os.path.join(self.dossier, f"stderr-{len(self.processus)}.txt")
        with open(self.erreurs, "w", encoding="utf-8") as sortie_erreur:
            p = lancer_enfant([self.programme, *arguments], env=env or self.environnement(),
                                 stdout=subprocess.DEVNULL, stderr=sortie_erreur, text=True)
        self.lancements.append((p, self.erreurs))
        if garder:
            self.app = self._garder(p)
        return p

    def finir_planivo(self):
        """Chaque copie lancée encore en vie finit comme à la fin d'une session (SIGTERM :
        sortie ordonnée, statut 0) ; aucune sortie d'erreur ne porte de rapport d'un
        sanitiseur (fuite, UBSan, ASan), même imprimé au dernier moment."""
        for p, _ in self.lancements:
            if p.poll() is None:
                p.terminate()
                try:
                    statut = p.wait(timeout=120)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
                    raise Echec("planivo ne finit pas sur SIGTERM")
                if statut != 0:
                    raise Echec(f"planivo finit sur SIGTERM avec le statut {statut}")
        for _, chemin in self.lancements:
            with open(chemin, encoding="utf-8", errors="replace") as f:
                texte = f.read()
            rapport = RAPPORT_SANITISEUR.search(texte)
            if rapport:
                self.erreurs = chemin
                raise Echec(f"rapport de sanitiseur dans la sortie d'erreur de planivo : {rapport.group(0)}")

    def capture(self):
        if not self.affichage:
            return None
        dossier = os.path.join(os.environ.get("OMBRELIS_CAPTURES", tempfile.gettempdir()))
        os.makedirs(dossier, exist_ok=True)
        chemin = os.path.join(dossier, f"echec-{self.nom}.png")
        subprocess.run(["import", "-display", self.affichage, "-window", "root", chemin],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        return chemin

    def fermer(self):
        for p in reversed(self.processus):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.processus):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for fermer in self.fermetures:
            fermer()
        # Le serveur X en dernier : son numéro n'est rendu qu'une fois le serveur parti.
        if getattr(self, "serveur_x", None) is not None:
            self.serveur_x.arreter()
        for prise in self.prises:
            prise.close()
        shutil.rmtree(self.dossier, ignore_errors=True)

    # --- observations ---------------------------------------------------------

    def requetes(self, chemin=None):
        return [r for r in lignes_json(self.journal) if chemin is None or r["chemin"] == chemin]

    def rapports(self):
        from urllib.parse import parse_qs, urlsplit
        sortie = []
        for r in self.requetes():
            if r["chemin"].startswith("/rapport?"):
                q = parse_qs(urlsplit(r["chemin"]).query)
                sortie.append((q["quoi"][0], q["issue"][0]))
        return sortie

    def attendre_rapport(self, quoi):
        return attendre(lambda: next((i for q, i in self.rapports() if q == quoi), None),
                        f"rapport « {quoi} »")

    def ouvertures_consignees(self):
        if not os.path.exists(self.ouvertures):
            return []
        with open(self.ouvertures, encoding="utf-8") as f:
            return [l.rstrip("\n") for l in f]

    def fichier_serveur(self):
        trouves = glob.glob(os.path.join(self.config, "**", "serveur.json"), recursive=True)
        return trouves[0] if trouves else None

    def fichier_etats(self):
        trouves = glob.glob(os.path.join(self.config, "**", ".window-state.json"), recursive=True)
        return trouves[0] if trouves else None

    # --- accessibilité ----------------------------------------------------------

    def application(self):
        bureau = self._atspi.Registry.getDesktop(0)
        return attendre(lambda: next((a for a in bureau if a is not None and a.name == "planivo"), None),
                        "planivo dans l'arbre d'accessibilité")

    def cadres(self):
        return [c for c in self.application() if c is not None and c.getRoleName() == "frame"]

    def dialogues(self):
        return [c for c in self.application()
                if c is not None and c.getRoleName() in ("dialog", "alert", "file chooser")]

    @staticmethod
    def attributs(objet):
        try:
            return dict(a.split(":", 1) for a in objet.getAttributes() if ":" in a)
        except Exception:
            return {}

    def chercher(self, racine, condition, profondeur=60):
        if racine is None or profondeur == 0:
            return None
        if condition(racine):
            return racine
        for enfant in racine:
            trouve = self.chercher(enfant, condition, profondeur - 1)
            if trouve is not None:
                return trouve
        return None

    def element(self, ident, racine=None, delai=DELAI):
        """L'élément de page dont l'attribut HTML id vaut `ident`."""
        return attendre(lambda: self.chercher(racine or self.application(),
                                              lambda o: self.attributs(o).get("id") == ident),
                        f"élément #{ident}", delai)

    def bouton(self, nom, racine):
        return attendre(lambda: self.chercher(
            racine, lambda o: o.getRoleName() == "push button" and o.name == nom),
            f"bouton « {nom} »")

    def etat(self, objet, nom):
        return objet.getState().contains(getattr(self._atspi, nom))

    def montre(self, objet):
        return self.etat(objet, "STATE_SHOWING")

    def actionner(self, objet):
        action = objet.queryAction()
        noms = [action.getName(i) for i in range(action.nActions)]
        for prefere in ("press", "click", "jump", "activate"):
            if prefere in noms:
                action.doAction(noms.index(prefere))
                return
        action.doAction(0)

    def cliquer(self, objet):
        """Un vrai clic de souris au milieu de l'objet : un geste que la fenêtre voit, là où
        l'action d'accessibilité ne passe que par la page."""
        def centre():
            x, y, l, h = objet.queryComponent().getExtents(self._atspi.DESKTOP_COORDS)
            return (x + l // 2, y + h // 2) if l > 0 and h > 0 else None
        x, y = attendre(centre, "l'objet a une place à l'écran")
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                       check=True, timeout=20)

    def texte(self, objet):
        try:
            t = objet.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return objet.name or ""

    def texte_sous(self, objet):
        morceaux = [self.texte(objet)]
        for enfant in objet:
            if enfant is not None:
                morceaux.append(self.texte_sous(enfant))
        return " ".join(m for m in morceaux if m)

    def document(self, cadre):
        return self.chercher(cadre, lambda o: o.getRoleName() == "document web")

    # --- clavier ---------------------------------------------------------------------

    def fenetres_x(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                           capture_output=True, text=True)
        return [int(w) for w in r.stdout.split()]

    def taper(self, texte, fenetre=None):
        fenetre = fenetre or attendre(lambda: self.fenetres_x(), "fenêtre X de planivo")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", str(fenetre)], check=True, timeout=20)
        subprocess.run(["xdotool", "type", "--delay", "20", texte], check=True, timeout=60)

    def touche(self, touche):
        subprocess.run(["xdotool", "key", touche], check=True, timeout=20)


class Plateau:
    """Une icône StatusNotifierItem et son menu com.canonical.dbusmenu, pilotés comme un
    bureau les pilote : lecture par GetLayout, clic par Event(id, "clicked", …)."""

    ITEM = "org.kde.StatusNotifierItem"
    MENU = "com.canonical.dbusmenu"

    def __init__(self, emetteur, service):
        import dbus
        self._dbus = dbus
        self.bus = dbus.SessionBus()
        if service.startswith("/"):
            self.nom, self.chemin = emetteur, service
        else:
            self.nom, self.chemin = service, "/StatusNotifierItem"

    def propriete(self, nom):
        objet = self.bus.get_object(self.nom, self.chemin)
        return objet.Get(self.ITEM, nom, dbus_interface="org.freedesktop.DBus.Properties")

    def proprietes(self):
        objet = self.bus.get_object(self.nom, self.chemin)
        return objet.GetAll(self.ITEM, dbus_interface="org.freedesktop.DBus.Properties")

    def appeler(self, methode, *arguments):
        objet = self.bus.get_object(self.nom, self.chemin)
        return objet.get_dbus_method(methode, self.ITEM)(*arguments)

    def _menu(self):
        return self.bus.get_object(self.nom, str(self.propriete("Menu")))

    def entrees(self):
        """Les entrées du premier niveau : dictionnaires id, type, label, enabled, visible,
        shortcut (les valeurs par défaut de dbusmenu quand l'entrée ne les donne pas)."""
        _, racine = self._menu().GetLayout(0, -1, self._dbus.Array([], signature="s"),
                                           dbus_interface=self.MENU)
        sortie = []
        for enfant in racine[2]:
            ident, proprietes, _ = enfant
            p = {str(k): v for k, v in proprietes.items()}
            sortie.append({"id": int(ident), "type": str(p.get("type", "standard")),
                           "label": str(p.get("label", "")), "enabled": bool(p.get("enabled", True)),
                           "visible": bool(p.get("visible", True)),
                           "shortcut": [[str(t) for t in c] for c in p.get("shortcut", [])]})
        return sortie

    def cliquer(self, libelle):
        entree = next((e for e in self.entrees() if e["label"] == libelle), None)
        if entree is None:
            raise Echec(f"pas d'entrée « {libelle} » dans le menu : {self.entrees()}")
        menu = self._menu()
        menu.AboutToShow(0, dbus_interface=self.MENU)
        menu.Event(entree["id"], "clicked", self._dbus.Int32(0, variant_level=1),
                   self._dbus.UInt32(int(time.time()) & 0xFFFFFFFF), dbus_interface=self.MENU)


def executer(cas, programme):
    """Lance un cas : cas(session). Capture d'écran et statut 1 en cas d'échec."""
    session = Session(cas.__name__, programme)
    try:
        cas(session)
        session.finir_planivo()
    except BaseException:
        chemin = None
        try:
            chemin = session.capture()
        except Exception:
            pass
        import traceback
        traceback.print_exc()
        if getattr(session, "journal_wm", None) and os.path.exists(session.journal_wm):
            with open(session.journal_wm, encoding="utf-8", errors="replace") as f:
                print("openbox :", f.read()[-2000:], file=sys.stderr)
        if getattr(session, "journal_x", None) and os.path.exists(session.journal_x):
            with open(session.journal_x, encoding="utf-8", errors="replace") as f:
                print("Xvfb :", f.read()[-2000:], file=sys.stderr)
        if getattr(session, "erreurs", None) and os.path.exists(session.erreurs):
            with open(session.erreurs, encoding="utf-8", errors="replace") as f:
                print("sortie d'erreur de planivo :", f.read()[-4000:], file=sys.stderr)
        if chemin:
            print(f"capture : {chemin}", file=sys.stderr)
        session.fermer()
        return 1
    session.fermer()
    print(f"réussi : {cas.__name__}")
    return 0
