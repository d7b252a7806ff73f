#!/usr/bin/python3
"""Banc de démarrage : Ombrelis, surf et une vue WebKitGTK nue (composition coupée),
lancés en alternance contre le même serveur et la même page, sous leur propre Xvfb,
avec des profils neufs. Deux réglages : boucle locale en HTTP, puis HTTPS à travers un
lien de 30 ms d'aller-retour vers un espace de noms réseau créé pour l'occasion.

Mesures : lancement → événement load de la page du serveur (signalé au serveur),
PSS de l'arbre de processus 2 s après, et le découpage lancement → sonde reçue →
GET de la page → load (instants de réception consignés par le serveur).

Usage, en root (espaces de noms réseau) :
    benchmarks/demarrage/banc.py [--essais 7] [--planivo build/normal/src/programme/planivo]
                                 [--fenetres 4]

Tout ce qui est créé (espaces de noms, interfaces, commutateur, filtre, Xvfb,
serveurs, profils) est défait à la fin, même sur une interruption.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ICI = os.path.dirname(os.path.abspath(__file__))
RACINE = os.path.dirname(os.path.dirname(ICI))
HOTE = "serveur.banc.test"
RESEAU = "10.77.0"  # .1 : client, .2 : serveur, dans nos espaces de noms seulement
DELAI_MS = 15  # par sens : 30 ms d'aller-retour
REPOS = 2.0  # attente entre le chargement et la mesure de mémoire
NOMS = ("Ombrelis", "surf", "WebKitGTK nu")


def executer(*commande, **options):
    subprocess.run(commande, check=True, stdout=subprocess.DEVNULL, **options)


def attendre_fichier(chemin, limite=20, lire=True):
    fin = time.monotonic() + limite
    while not os.path.exists(chemin):
        if time.monotonic() > fin:
            raise RuntimeError(f"{chemin} n'est pas venu")
        time.sleep(0.02)
    if not lire:
        return None
    with open(chemin) as f:
        return f.read().strip()


# --- Mesure d'un arbre de processus -----------------------------------------------

def descendants(pid):
    tous, pile = [], [pid]
    while pile:
        p = pile.pop()
        tous.append(p)
        try:
            for tache in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{tache}/children") as f:
                    pile.extend(int(e) for e in f.read().split())
        except OSError:
            pass
    return tous


def pss_kio(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for ligne in f:
                    if ligne.startswith("Pss:"):
                        total += int(ligne.split()[1])
        except OSError:
            pass
    return total


def nom_de(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def requetes(journal, depuis):
    if not os.path.exists(journal):
        return []
    with open(journal) as f:
        return [r for r in map(json.loads, f) if r["t"] > depuis]


def premier(liste, chemin):
    return next((r["t"] for r in liste if r["chemin"].split("?")[0] == chemin), None)


def une_mesure(commande, env, journal, chargements=1):
    """Lance, attend `chargements` signaux /charge, mesure, arrête tout l'arbre."""
    t0 = time.time()
    erreurs = open(os.path.join(env["HOME"], "sortie.txt"), "w")
    p = subprocess.Popen(commande, env=env, stdout=erreurs, stderr=erreurs, start_new_session=True)
    fin = time.monotonic() + 60
    try:
        while True:
            vues = requetes(journal, t0)
            charges = [r for r in vues if r["chemin"] == "/charge"]
            if len(charges) >= chargements:
                break
            if time.monotonic() > fin or p.poll() is not None:
                raise RuntimeError(f"pas de chargement : {commande[0]} "
                                   f"({'fini' if p.poll() is not None else 'délai'} ; reçu : "
                                   f"{[r['chemin'] for r in vues]}) : "
                                   + open(erreurs.name).read()[-2000:])
            time.sleep(0.002)
        time.sleep(REPOS)
        memoire = pss_kio(p.pid)
        web = sum(1 for pid in descendants(p.pid) if nom_de(pid).startswith("WebKitWebProces"))
    finally:
        arbre = descendants(p.pid)
        for pid in arbre:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        for pid in arbre[1:]:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    sonde = premier(vues, "/api/bureau")
    return {
        "load": charges[0]["t"] - t0,
        "sonde": sonde - t0 if sonde else None,
        "get": premier(vues, "/") - t0,
        "pss": memoire,
        "web": web,
    }


# --- Phase intérieure : dans l'espace de noms du client --------------------------

def profil(dossier, nom, i, reglage, adresse):
    racine = os.path.join(dossier, f"{reglage}-{nom.split()[0]}-{len(os.listdir(dossier))}-{i}")
    maison = os.path.join(racine, "maison")
    machine = os.path.join(racine, "machine", "Tessarin", "Planivo")
    execution = os.path.join(racine, "execution")
    os.makedirs(maison)
    os.makedirs(machine)
    os.mkdir(execution, 0o700)
    with open(os.path.join(machine, "configuration.json"), "w") as f:
        json.dump({"serveur": adresse, "misesAJour": False}, f)
    return dict(os.environ, HOME=maison, XDG_CONFIG_HOME=os.path.join(maison, ".config"),
                XDG_CACHE_HOME=os.path.join(maison, ".cache"),
                XDG_DATA_HOME=os.path.join(maison, ".local", "share"),
                XDG_RUNTIME_DIR=execution, ProgramData=os.path.join(racine, "machine"))


def serveur(dossier, nom, adresse, port, extra=(), netns=None):
    journal = os.path.join(dossier, f"journal-{nom}.jsonl")
    ports = os.path.join(dossier, f"ports-{nom}")
    commande = ["/usr/bin/python3", os.path.join(ICI, "serveur.py"), "--adresse", adresse,
                "--port", str(port), "--journal", journal, "--fichier-ports", ports, *extra]
    if netns:
        commande = ["ip", "netns", "exec", netns, *commande]
    p = subprocess.Popen(commande, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p, journal, int(attendre_fichier(ports))


def aller_retour_ms(hote, port, essais=10):
    """Durées d'établissement d'une connexion TCP : un aller-retour sur le lien."""
    mesures = []
    fin = time.monotonic() + 20
    while len(mesures) < essais:
        t = time.perf_counter()
        try:
            socket.create_connection((hote, port), timeout=2).close()
        except OSError:
            if time.monotonic() > fin:
                raise RuntimeError("le lien ne passe pas")
            time.sleep(0.2)
            continue
        mesures.append((time.perf_counter() - t) * 1000)
        time.sleep(0.05)
    return mesures[1:]  # la première comprend la résolution ARP


def lancer_xvfb():
    """Un Xvfb à nous, sur un numéro d'affichage élevé et verrouillé. Pas -displayfd :
    dans notre espace de noms réseau, il prend :0 sans fichier verrou, et un Xvfb lancé
    ailleurs sur la machine peut alors remplacer la prise /tmp/.X11-unix/X0 que les
    processus web confinés utilisent."""
    for essai in range(50):
        numero = 40000 + (os.getpid() * 7 + essai * 101) % 20000
        if os.path.exists(f"/tmp/.X{numero}-lock") or os.path.exists(f"/tmp/.X11-unix/X{numero}"):
            continue
        p = subprocess.Popen(["Xvfb", f":{numero}", "-screen", "0", "1600x1000x24", "-nolisten",
                              "tcp", "-noreset"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        fin = time.monotonic() + 10
        while p.poll() is None and time.monotonic() < fin:
            if os.path.exists(f"/tmp/.X11-unix/X{numero}"):
                return p, f":{numero}"
            time.sleep(0.05)
        p.kill()
        p.wait()
    raise RuntimeError("aucun affichage libre pour Xvfb")


def interieur(config):
    dossier = config["dossier"]
    processus = []
    # Notre autorité de test et le nom du serveur, pour nos processus seulement : ce
    # montage n'existe que dans l'espace de noms de montage de cette phase.
    executer("mount", "--bind", config["autorites"], "/etc/ssl/certs")
    executer("mount", "--bind", config["hotes"], "/etc/hosts")
    try:
        xvfb, affichage = lancer_xvfb()
        processus.append(xvfb)
        os.environ["DISPLAY"] = affichage
        rtt = aller_retour_ms(f"{RESEAU}.2", 443)
        local, journal_local, port = serveur(dossier, "local", "127.0.0.1", 0)
        processus.append(local)
        reglages = [("local", f"http://127.0.0.1:{port}/", journal_local),
                    ("https", f"https://{HOTE}/", config["journal_https"])]
        resultats = {}
        for reglage, adresse, journal in reglages:
            noms = (list(NOMS) if config["temoins"] else ["Ombrelis"]) + list(config["variantes"])
            resultats[reglage] = {nom: [] for nom in noms}
            # Un premier lancement de chaque, non compté : caches du système chauds.
            for i in range(-1, config["essais"]):
                k = i % len(noms)
                ordre = noms[k:] + noms[:k]
                for nom in ordre:
                    env = profil(dossier, nom, i, reglage, adresse)
                    commande = {"Ombrelis": [config["planivo"]], "surf": ["surf", adresse],
                                "WebKitGTK nu": [config["nu"], adresse],
                                **{v: [c] for v, c in config["variantes"].items()}}[nom]
                    m = une_mesure(commande, env, journal)
                    if i >= 0:
                        resultats[reglage][nom].append(m)
        fenetres = []
        if config["fenetres"]:
            # Coût d'une fenêtre secondaire : la page du serveur en ouvre N une fois chargée.
            serveurs = {}
            for n in (0, config["fenetres"]):
                s, journal, port_n = serveur(dossier, f"fenetres{n}", "127.0.0.1", 0,
                                             ["--fenetres", str(n)])
                processus.append(s)
                serveurs[n] = (journal, f"http://127.0.0.1:{port_n}/")
            programmes = {"Ombrelis": config["planivo"], **config["variantes"]}
            for i in range(config["essais"]):
                for nom, programme in programmes.items():
                    for n, (journal, adresse) in serveurs.items():
                        env = profil(dossier, nom, i, f"fenetres{n}", adresse)
                        m = une_mesure([programme], env, journal, 1 + n)
                        fenetres.append((nom, n, m["pss"], m["web"]))
        with open(config["sortie"], "w") as f:
            json.dump({"resultats": resultats, "fenetres": fenetres, "aller_retour": rtt}, f)
    finally:
        for p in reversed(processus):
            p.terminate()
            p.wait()


# --- Phase extérieure : réseau, autorité, démontage -------------------------------

def certificats(dossier):
    ac_cle, ac = os.path.join(dossier, "ac.key"), os.path.join(dossier, "ac.pem")
    cle, demande, cert = (os.path.join(dossier, n) for n in ("serveur.key", "serveur.csr",
                                                             "serveur.pem"))
    ext = os.path.join(dossier, "ext.cnf")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=DNS:{HOTE}\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    executer("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", ac_cle, "-out", ac, "-days", "2", "-subj", "/CN=Autorité du banc",
             stderr=subprocess.DEVNULL)
    executer("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", cle, "-out", demande, "-subj", f"/CN={HOTE}", stderr=subprocess.DEVNULL)
    executer("openssl", "x509", "-req", "-in", demande, "-CA", ac, "-CAkey", ac_cle,
             "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext,
             stderr=subprocess.DEVNULL)
    # Le dossier des autorités du système plus la nôtre, sous les deux formes que lisent
    # les clients : le paquet (GnuTLS, pour WebKit) et le dossier haché (OpenSSL, libcurl).
    autorites = os.path.join(dossier, "certs")
    shutil.copytree("/etc/ssl/certs", autorites, symlinks=True)
    with open(os.path.join(autorites, "ca-certificates.crt"), "a") as f:
        with open(ac) as a:
            f.write(a.read())
    shutil.copy(ac, os.path.join(autorites, "ombrelis-banc.pem"))
    executer("openssl", "rehash", autorites, stderr=subprocess.DEVNULL)
    hotes = os.path.join(dossier, "hosts")
    with open(hotes, "w") as f:
        f.write(f"127.0.0.1\tlocalhost\n::1\tlocalhost\n{RESEAU}.2\t{HOTE}\n")
    return cert, cle, autorites, hotes


class Lien:
    """client ⇄ [pont A — tap A — vde_switch — wirefilter — tap B — pont B] ⇄ serveur,
    le tout dans trois espaces de noms à nous ; le retard s'applique dans les deux sens."""

    def __init__(self, dossier):
        base = f"ombrelis-banc-{os.getpid()}"
        self.client, self.lien, self.serveur = (f"{base}-{n}" for n in ("c", "l", "s"))
        self.dossier = dossier
        self.processus = []
        self.espaces = []

    def ns(self, espace, *commande):
        executer("ip", "netns", "exec", espace, *commande)

    def monter(self):
        for espace in (self.client, self.lien, self.serveur):
            executer("ip", "netns", "add", espace)
            self.espaces.append(espace)
            self.ns(espace, "ip", "link", "set", "lo", "up")
        executer("ip", "link", "add", "bc0", "netns", self.client, "type", "veth",
                 "peer", "name", "bl0", "netns", self.lien)
        executer("ip", "link", "add", "bs0", "netns", self.serveur, "type", "veth",
                 "peer", "name", "bl1", "netns", self.lien)
        self.ns(self.client, "ip", "addr", "add", f"{RESEAU}.1/24", "dev", "bc0")
        self.ns(self.client, "ip", "link", "set", "bc0", "up")
        self.ns(self.serveur, "ip", "addr", "add", f"{RESEAU}.2/24", "dev", "bs0")
        self.ns(self.serveur, "ip", "link", "set", "bs0", "up")
        for pont, veth, tap in (("pa", "bl0", "ta"), ("pb", "bl1", "tb")):
            self.ns(self.lien, "ip", "tuntap", "add", "dev", tap, "mode", "tap")
            self.ns(self.lien, "ip", "link", "add", pont, "type", "bridge")
            for membre in (veth, tap):
                self.ns(self.lien, "ip", "link", "set", membre, "master", pont)
                self.ns(self.lien, "ip", "link", "set", membre, "up")
            self.ns(self.lien, "ip", "link", "set", pont, "up")
        prise = os.path.join(self.dossier, "vde")
        journal = open(os.path.join(self.dossier, "vde.log"), "w")
        self.processus.append(subprocess.Popen(
            ["ip", "netns", "exec", self.lien, "vde_switch", "--hub", "--tap", "ta", "--sock", prise],
            stdin=subprocess.PIPE, stdout=journal, stderr=subprocess.STDOUT, start_new_session=True))
        attendre_fichier(os.path.join(prise, "ctl"), lire=False)
        # wirefilter finit quand son entrée se ferme : on la garde ouverte jusqu'au démontage.
        self.processus.append(subprocess.Popen(
            ["ip", "netns", "exec", self.lien, "wirefilter", "-v", f"{prise}:tap://tb",
             "-d", str(DELAI_MS)],
            stdin=subprocess.PIPE, stdout=journal, stderr=subprocess.STDOUT, start_new_session=True))

    def demonter(self):
        for p in reversed(self.processus):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        for espace in reversed(self.espaces):
            # Ce qui reste dans nos espaces est à nous (serveurs, processus web).
            r = subprocess.run(["ip", "netns", "pids", espace], capture_output=True, text=True)
            for pid in r.stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
            subprocess.run(["ip", "netns", "del", espace])


def resume(valeurs, echelle=1000, unite="ms"):
    return (f"{statistics.median(valeurs) * echelle:.0f} {unite} "
            f"({min(valeurs) * echelle:.0f}–{max(valeurs) * echelle:.0f})")


def tableau(titre, mesures):
    print(f"\n{titre}\n")
    print("| | lancement → load | PSS de l'arbre | → sonde reçue | → GET de la page | GET → load |")
    print("|---|---|---|---|---|---|")
    for nom, liste in mesures.items():
        sondes = [m["sonde"] for m in liste if m["sonde"] is not None]
        print(f"| {nom} | {resume([m['load'] for m in liste])} | "
              f"{resume([m['pss'] for m in liste], 1 / 1024, 'Mio')} | "
              f"{resume(sondes) if sondes else '—'} | {resume([m['get'] for m in liste])} | "
              f"{resume([m['load'] - m['get'] for m in liste])} |")
    med = {nom: (statistics.median(m["load"] for m in l), statistics.median(m["pss"] for m in l))
           for nom, l in mesures.items()}
    mins = {nom: min(m["load"] for m in l) for nom, l in mesures.items()}
    o = med["Ombrelis"]
    for nom, (t, m) in med.items():
        if nom not in NOMS:
            print(f"\nVariante {nom} : temps {nom}/Ombrelis {t / o[0]:.2f} (minimums "
                  f"{mins[nom] / mins['Ombrelis']:.2f}) ; PSS {nom}/Ombrelis {m / o[1]:.2f}")
    if "surf" not in med:
        return
    s, n = med["surf"], med["WebKitGTK nu"]
    print(f"\nRatios des médianes (des minimums) : temps Ombrelis/nu {o[0] / n[0]:.2f} "
          f"({mins['Ombrelis'] / mins['WebKitGTK nu']:.2f}), Ombrelis/surf {o[0] / s[0]:.2f} "
          f"({mins['Ombrelis'] / mins['surf']:.2f}) ; PSS Ombrelis/surf {o[1] / s[1]:.2f}, "
          f"Ombrelis/nu {o[1] / n[1]:.2f}")



def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--essais", type=int, default=7)
    p.add_argument("--planivo", default=os.path.join(RACINE, "build", "normal", "src", "programme",
                                                     "planivo"))
    p.add_argument("--fenetres", type=int, default=4,
                   help="fenêtres secondaires ouvertes pour en mesurer le coût (0 : sans)")
    p.add_argument("--variante", action="append", default=[], metavar="NOM=PROGRAMME",
                   help="une autre construction d'Ombrelis, mesurée dans la même alternance")
    p.add_argument("--sans-temoins", action="store_true",
                   help="sans surf ni WebKitGTK nu : Ombrelis face à ses variantes seulement")
    p.add_argument("--interieur", help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.interieur:
        with open(a.interieur) as f:
            interieur(json.load(f))
        return
    if os.geteuid() != 0:
        sys.exit("banc.py : à lancer en root (espaces de noms réseau)")
    for outil in ("surf", "Xvfb", "vde_switch", "wirefilter", "openssl", "dbus-run-session", "cc",
                  "pkg-config"):
        if not shutil.which(outil):
            sys.exit(f"banc.py : {outil} manque (outils/dependances.sh)")
    planivo = os.path.abspath(a.planivo)
    if not os.access(planivo, os.X_OK):
        sys.exit(f"banc.py : {planivo} introuvable (construire d'abord : README.md)")

    dossier = tempfile.mkdtemp(prefix="ombrelis-banc-")
    os.chmod(dossier, 0o755)
    lien = Lien(dossier)
    https = None
    try:
        nu = os.path.join(dossier, "webkit_nu")
        drapeaux = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
                                  check=True, capture_output=True, text=True).stdout.split()
        executer("cc", "-O2", "-o", nu, os.path.join(ICI, "webkit_nu.c"), *drapeaux)
        cert, cle, autorites, hotes = certificats(dossier)
        lien.monter()
        https, journal_https, _ = serveur(dossier, "https", f"{RESEAU}.2", 443,
                                          ["--certificat", cert, "--cle", cle], lien.serveur)
        config = {"dossier": dossier, "essais": a.essais, "planivo": planivo, "nu": nu,
                  "autorites": autorites, "hotes": hotes, "journal_https": journal_https,
                  "fenetres": a.fenetres, "temoins": not a.sans_temoins,
                  "variantes": {v.split("=", 1)[0]: os.path.abspath(v.split("=", 1)[1])
                                for v in a.variante}, "sortie": os.path.join(dossier, "resultats.json")}
        with open(os.path.join(dossier, "config.json"), "w") as f:
            json.dump(config, f)
        # Le bus de session et les services qu'il lance parlent sur nos sorties ; la phase
        # intérieure n'écrit que son fichier de résultats : on garde ce journal à part et
        # on le montre si elle échoue.
        journal_bus = open(os.path.join(dossier, "bus.log"), "w+")
        fin = subprocess.run(["ip", "netns", "exec", lien.client, "unshare", "--mount", "--propagation",
                        "private", "dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                        "--interieur", os.path.join(dossier, "config.json")],
                             stdout=journal_bus, stderr=journal_bus)
        if fin.returncode != 0:
            journal_bus.seek(0)
            sys.stderr.write("".join(l for l in journal_bus if not l.startswith("dbus-daemon")))
            sys.exit("banc.py : la mesure a échoué")
        with open(config["sortie"]) as f:
            sortie = json.load(f)

        charge = os.getloadavg()
        print(f"Banc de démarrage du {time.strftime('%Y-%m-%d %H:%M', time.gmtime())} UTC, "
              f"{a.essais} essais alternés, profils neufs ; charge de la machine : "
              f"{charge[0]:.1f} {charge[1]:.1f} {charge[2]:.1f} ({os.cpu_count()} cœurs)")
        print("Médiane (min–max) ; instants mesurés depuis le lancement du processus.")
        tableau("Boucle locale, HTTP", sortie["resultats"]["local"])
        rtt = sortie["aller_retour"]
        tableau(f"HTTPS, lien de {2 * DELAI_MS} ms d'aller-retour (connexion TCP mesurée : "
                f"min {min(rtt):.1f}, médiane {statistics.median(rtt):.1f}, max {max(rtt):.1f} ms)",
                sortie["resultats"]["https"])
        if sortie["fenetres"]:
            n = a.fenetres
            print(f"\nFenêtres secondaires (boucle locale) : la page du serveur en ouvre {n} une fois "
                  "chargée ; PSS de l'arbre et processus web, médianes\n")
            print("| | sans fenêtre | avec | par fenêtre | processus web sans / avec |")
            print("|---|---|---|---|---|")
            for nom in dict.fromkeys(r[0] for r in sortie["fenetres"]):
                sans = [r for r in sortie["fenetres"] if r[0] == nom and r[1] == 0]
                avec = [r for r in sortie["fenetres"] if r[0] == nom and r[1] == n]
                ms = statistics.median(r[2] for r in sans)
                ma = statistics.median(r[2] for r in avec)
                print(f"| {nom} | {ms / 1024:.0f} Mio | {ma / 1024:.0f} Mio | "
                      f"{(ma - ms) / n / 1024:.1f} Mio | {statistics.median(r[3] for r in sans):.0f} / "
                      f"{statistics.median(r[3] for r in avec):.0f} |")
    finally:
        if https:
            https.terminate()
            https.wait()
        lien.demonter()
        shutil.rmtree(dossier, ignore_errors=True)


if __name__ == "__main__":
    main()
