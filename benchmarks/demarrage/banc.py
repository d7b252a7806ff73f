#!/usr/bin/python3
"""Banc de démarrage : Ombrelis, surf, une vue WebKitGTK nue (composition coupée) avec
et sans bac à sable, et deux planchers qui suivent l'ordre d'Ombrelis (page locale,
sonde, puis page du serveur ; le second ouvre d'avance la connexion de la page), lancés
en alternance contre le même serveur et la même page, sous leur propre Xvfb, avec des
profils neufs. Deux réglages : boucle locale en HTTP, puis HTTPS à travers un lien de
30 ms d'aller-retour (--aller-retour) vers un espace de noms réseau créé pour l'occasion.

Mesures : lancement → événement load de la page du serveur (signalé au serveur) ;
2 s après, la mémoire de l'arbre de processus (PSS, et pages résidentes comptées une
fois) ; le découpage lancement → sonde reçue → GET de la page → load, et l'ordre des
connexions et des requêtes face à la réponse de la sonde (journal du serveur).

Usage, en root (espaces de noms réseau) :
    benchmarks/demarrage/banc.py [--essais 15] [--planivo build/normal/src/programme/planivo]
                                 [--fenetres 4] [--variante NOM=PROGRAMME]…

Tout ce qui est créé (espaces de noms, interfaces, commutateur, filtre, Xvfb,
serveurs, profils) est défait à la fin, même sur une interruption.
"""

import argparse
import array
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
REPOS = 2.0  # attente entre le chargement et la mesure de mémoire
NU, NU_BAC = "WebKitGTK nu", "nu, bac à sable"
PLANCHER, PRECHAUFFE = "plancher", "plancher préchauffé"
TEMOINS = ("surf", NU, NU_BAC, PLANCHER, PRECHAUFFE)
# Ceux qui sondent avant de charger la page : leur journal doit respecter cet ordre.
SONDEURS = ("Ombrelis", PLANCHER, PRECHAUFFE)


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


def pss_kio(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for ligne in f:
                    if ligne.startswith("Pss:"):
                        total += int(ligne.split()[1])
        except OSError:
            pass
    return total


def pages_uniques_kio(pids):
    """Pages physiques résidentes de l'arbre, chacune comptée une fois (numéros de page
    lus dans /proc/PID/pagemap, en root) : ne dépend pas de ce que le reste de la
    machine partage avec l'arbre, contrairement à la PSS."""
    taille = os.sysconf("SC_PAGE_SIZE")
    vues = set()
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps") as smaps, open(f"/proc/{p}/pagemap", "rb") as carte:
                debut = fin = None
                for ligne in smaps:
                    champ = ligne.split()
                    if "-" in champ[0] and not champ[0].endswith(":"):
                        debut, fin = (int(x, 16) for x in champ[0].split("-"))
                    elif champ[0] == "Rss:" and int(champ[1]) > 0:
                        carte.seek(debut // taille * 8)
                        entrees = array.array("Q", carte.read((fin - debut) // taille * 8))
                        vues.update(e & ((1 << 55) - 1) for e in entrees if e >> 63)
        except OSError:
            pass
    return len(vues) * taille // 1024


def nom_de(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def journal_depuis(journal, depuis):
    """Requêtes (avec « chemin ») et événements (« quoi ») reçus depuis l'instant donné."""
    if not os.path.exists(journal):
        return []
    with open(journal) as f:
        return [r for r in map(json.loads, f) if r["t"] > depuis]


def requetes(lignes):
    return [r for r in lignes if "chemin" in r]


def premier(liste, chemin):
    return next((r["t"] for r in liste if r["chemin"].split("?")[0] == chemin), None)


def une_mesure(commande, env, journal, chargements=1):
    """Lance, attend `chargements` signaux /charge, mesure, arrête tout l'arbre."""
    t0 = time.time()
    erreurs = open(os.path.join(env["HOME"], "sortie.txt"), "w")
    p = subprocess.Popen(commande, env=env, stdout=erreurs, stderr=erreurs, start_new_session=True)
    fin = time.monotonic() + 60
    # Processus web lancés jusqu'au load : un échange de processus au démarrage s'y voit.
    lances = set()
    try:
        while True:
            lances.update(pid for pid in descendants(p.pid)
                          if nom_de(pid).startswith("WebKitWebProces"))
            lignes = journal_depuis(journal, t0)
            vues = requetes(lignes)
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
        arbre = descendants(p.pid)
        memoire = pss_kio(arbre)
        uniques = pages_uniques_kio(arbre)
        web = sum(1 for pid in arbre if nom_de(pid).startswith("WebKitWebProces"))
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
    reponse = next((r["t"] for r in lignes if r.get("quoi") == "reponse-sonde"), None)
    # La connexion de la page : la première, ou la deuxième quand la sonde a pris la première.
    connexions = [r["t"] - t0 for r in lignes if r.get("quoi") == "connexion"]
    page = connexions[1 if sonde else 0] if len(connexions) > (1 if sonde else 0) else None
    return {
        "load": charges[0]["t"] - t0,
        "sonde": sonde - t0 if sonde else None,
        "get": premier(vues, "/") - t0,
        "connexion_page": page,
        "reponse": reponse - t0 if reponse else None,
        "pss": memoire,
        "uniques": uniques,
        "web": web,
        "lances": len(lances),
        "connexions": len(connexions),
        # Ordre face à la réponse de la sonde : requêtes autres que la sonde reçues avant
        # elle (il n'en faut aucune), connexions ouvertes avant elle (la sonde comprise).
        "avant_reponse": None if reponse is None else
        [r["chemin"] for r in vues if r["t"] < reponse and r["chemin"] != "/api/bureau"],
        "connexions_avant": None if reponse is None else
        sum(1 for r in lignes if r.get("quoi") == "connexion" and r["t"] < reponse),
    }


def essai(commande, env, journal, erreurs_serveur, chargements=1):
    """Une mesure, ou la description de son échec avec la sortie d'erreur du serveur
    pendant l'essai : un essai manqué ne fait pas tomber les autres."""
    deja = os.path.getsize(erreurs_serveur) if os.path.exists(erreurs_serveur) else 0
    try:
        return une_mesure(commande, env, journal, chargements)
    except (RuntimeError, OSError) as e:
        with open(erreurs_serveur, errors="replace") as f:
            f.seek(deja)
            serveur = f.read()[-2000:]
        return {"echec": str(e) + (f"\nserveur : {serveur}" if serveur else "")}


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
    erreurs = os.path.join(dossier, f"erreurs-{nom}.txt")
    with open(erreurs, "w") as sortie:
        p = subprocess.Popen(commande, stdout=subprocess.DEVNULL, stderr=sortie)
    try:
        port = int(attendre_fichier(ports))
    except RuntimeError:
        p.kill()
        p.wait()
        with open(erreurs) as f:
            raise RuntimeError(f"le serveur {nom} ne démarre pas : {f.read()[-2000:]}")
    return p, journal, port, erreurs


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


def commande_de(config, nom, adresse):
    return {"Ombrelis": [config["planivo"]], "surf": ["surf", adresse],
            NU: [config["nu"], adresse], NU_BAC: [config["nu_bac"], adresse],
            PLANCHER: [config["plancher"], adresse],
            PRECHAUFFE: [config["plancher"], "--prechauffe", adresse],
            **{v: [c] for v, c in config["variantes"].items()}}[nom]


def interieur(config):
    dossier = config["dossier"]
    processus = []
    echecs = []
    # Notre autorité de test et le nom du serveur, pour nos processus seulement : ce
    # montage n'existe que dans l'espace de noms de montage de cette phase.
    executer("mount", "--bind", config["autorites"], "/etc/ssl/certs")
    executer("mount", "--bind", config["hotes"], "/etc/hosts")
    try:
        xvfb, affichage = lancer_xvfb()
        processus.append(xvfb)
        os.environ["DISPLAY"] = affichage
        rtt = aller_retour_ms(f"{RESEAU}.2", 443)
        local, journal_local, port, erreurs_local = serveur(dossier, "local", "127.0.0.1", 0)
        processus.append(local)
        reglages = [("local", f"http://127.0.0.1:{port}/", journal_local, erreurs_local),
                    ("https", f"https://{HOTE}/", config["journal_https"], config["erreurs_https"])]
        noms = (["Ombrelis", *TEMOINS] if config["temoins"] else ["Ombrelis"]) + \
            list(config["variantes"])
        resultats = {}
        for reglage, adresse, journal, erreurs in reglages:
            resultats[reglage] = {nom: [] for nom in noms}
            # Un premier lancement de chaque, non compté : caches du système chauds.
            for i in range(-1, config["essais"]):
                k = i % len(noms)
                for nom in noms[k:] + noms[:k]:
                    env = profil(dossier, nom, i, reglage, adresse)
                    m = essai(commande_de(config, nom, adresse), env, journal, erreurs)
                    if "echec" in m:
                        echecs.append({"reglage": reglage, "nom": nom, "essai": i, **m})
                    elif i >= 0:
                        resultats[reglage][nom].append(m)
        fenetres = []
        if config["fenetres"]:
            # Coût d'une fenêtre secondaire : la page du serveur en ouvre N une fois chargée.
            serveurs = {}
            for n in (0, config["fenetres"]):
                s, journal, port_n, erreurs = serveur(dossier, f"fenetres{n}", "127.0.0.1", 0,
                                                      ["--fenetres", str(n)])
                processus.append(s)
                serveurs[n] = (journal, f"http://127.0.0.1:{port_n}/", erreurs)
            for i in range(config["essais"]):
                for nom in ["Ombrelis", *config["variantes"]]:
                    for n, (journal, adresse, erreurs) in serveurs.items():
                        env = profil(dossier, nom, i, f"fenetres{n}", adresse)
                        m = essai(commande_de(config, nom, adresse), env, journal, erreurs, 1 + n)
                        if "echec" in m:
                            echecs.append({"reglage": f"fenêtres {n}", "nom": nom, "essai": i, **m})
                        else:
                            fenetres.append((nom, n, m["pss"], m["uniques"], m["web"]))
        with open(config["sortie"], "w") as f:
            json.dump({"resultats": resultats, "fenetres": fenetres, "aller_retour": rtt,
                       "echecs": echecs}, f)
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

    def __init__(self, dossier, delai_ms):
        base = f"ombrelis-banc-{os.getpid()}"
        self.delai_ms = delai_ms  # par sens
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
             "-d", str(self.delai_ms)],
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


def resume(valeurs, echelle=1000, unite="ms", decimales=0):
    """Médiane (minimum) : la médiane résiste aux essais ralentis par la machine, le
    minimum dit ce que le programme fait quand rien ne le gêne."""
    if not valeurs:
        return "—"
    unite = f" {unite}" if unite else ""
    return (f"{statistics.median(valeurs) * echelle:.{decimales}f}{unite} "
            f"({min(valeurs) * echelle:.{decimales}f})")


def valeurs(liste, cle):
    return [m[cle] for m in liste if m[cle] is not None]


def ratio(a, b, cle):
    va, vb = valeurs(a, cle), valeurs(b, cle)
    return (statistics.median(va) / statistics.median(vb), min(va) / min(vb))


def tableau(titre, mesures):
    print(f"\n{titre}\n")
    print("| | lancement → load | → sonde reçue | → réponse de la sonde | → connexion de la page "
          "| → GET de la page | GET → load | PSS de l'arbre | pages uniques "
          "| connexions en tout | avant la réponse de la sonde | requêtes avant elle "
          "| processus web lancés |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for nom, liste in mesures.items():
        if not liste:
            print(f"| {nom} | aucun essai réussi | | | | | | | | | | | |")
            continue
        avant = [c for m in liste if m["avant_reponse"] is not None for c in m["avant_reponse"]]
        sonde = nom in SONDEURS or nom not in TEMOINS
        print(f"| {nom} | {resume(valeurs(liste, 'load'))} | {resume(valeurs(liste, 'sonde'))} | "
              f"{resume(valeurs(liste, 'reponse'))} | {resume(valeurs(liste, 'connexion_page'))} | "
              f"{resume(valeurs(liste, 'get'))} | "
              f"{resume([m['load'] - m['get'] for m in liste])} | "
              f"{resume(valeurs(liste, 'pss'), 1 / 1024, 'Mio')} | "
              f"{resume(valeurs(liste, 'uniques'), 1 / 1024, 'Mio')} | "
              f"{resume(valeurs(liste, 'connexions'), 1, '')} | "
              f"{resume(valeurs(liste, 'connexions_avant'), 1, '') if sonde else '—'} | "
              f"{(str(len(avant)) + (' : ' + ', '.join(sorted(set(avant))) if avant else '')) if sonde else '—'} | "
              f"{resume(valeurs(liste, 'lances'), 1, '')} |")
    ombrelis = mesures.get("Ombrelis")
    autres = [n for n, l in mesures.items() if n != "Ombrelis" and l]
    if not ombrelis or not autres:
        return
    print("\n| Ombrelis / … (médianes, minimums) | temps | PSS | pages uniques |")
    print("|---|---|---|---|")
    for nom in autres:
        cases = [ratio(ombrelis, mesures[nom], c) for c in ("load", "pss", "uniques")]
        print(f"| {nom} | " + " | ".join(f"{m:.2f} ({n:.2f})" for m, n in cases) + " |")


def objectifs(resultats, rtt):
    """Les objectifs du démarrage, lus dans cette exécution (rapportés, pas exigés)."""
    lignes = []
    local, https = resultats["local"], resultats["https"]

    def mediane(liste):
        return statistics.median(m["load"] for m in liste)

    o = local.get("Ombrelis")
    for nom, plafond in (("surf", 1.0), (NU_BAC, 1.03)):
        if o and local.get(nom):
            r, rm = ratio(o, local[nom], "load")
            lignes.append((f"boucle locale : Ombrelis ≤ {plafond:.2f} × {nom}",
                           f"{r:.2f} (minimums {rm:.2f})", r <= plafond))
    o = https.get("Ombrelis")
    if o and https.get("surf"):
        ecart = (mediane(o) - mediane(https["surf"])) * 1000
        aller_retour = statistics.median(rtt)
        lignes.append(("HTTPS : Ombrelis ≤ surf + 1,3 aller-retour",
                       f"surf + {ecart:.0f} ms = surf + {ecart / aller_retour:.2f} aller-retour "
                       f"({aller_retour:.1f} ms)", ecart <= 1.3 * aller_retour))
    for reglage, mesures in resultats.items():
        for nom in ("Ombrelis", *(v for v in mesures if v not in TEMOINS and v != "Ombrelis")):
            liste = mesures.get(nom) or []
            avant = sum(len(m["avant_reponse"] or []) for m in liste)
            sans_reponse = sum(1 for m in liste if m["avant_reponse"] is None)
            if liste:
                lignes.append((f"{reglage} : aucune requête de {nom} avant la réponse de la sonde",
                               f"{avant} requête(s) avant, {sans_reponse} essai(s) sans réponse "
                               f"de sonde consignée, sur {len(liste)}",
                               avant == 0 and sans_reponse == 0))
    if lignes:
        print("\nObjectifs\n")
        print("| objectif | cette exécution | atteint |")
        print("|---|---|---|")
        for objectif, mesure, atteint in lignes:
            print(f"| {objectif} | {mesure} | {'oui' if atteint else 'non'} |")


def charge():
    c = os.getloadavg()
    return f"{c[0]:.1f} {c[1]:.1f} {c[2]:.1f}"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--essais", type=int, default=15)
    p.add_argument("--planivo", default=os.path.join(RACINE, "build", "normal", "src", "programme",
                                                     "planivo"))
    p.add_argument("--fenetres", type=int, default=4,
                   help="fenêtres secondaires ouvertes pour en mesurer le coût (0 : sans)")
    p.add_argument("--variante", action="append", default=[], metavar="NOM=PROGRAMME",
                   help="une autre construction d'Ombrelis, mesurée dans la même alternance")
    p.add_argument("--sans-temoins", action="store_true",
                   help="sans les témoins (surf, programmes nus, planchers) : Ombrelis face à "
                        "ses variantes seulement")
    p.add_argument("--aller-retour", type=int, default=30, metavar="MS",
                   help="aller-retour du lien du réglage HTTPS (30 ms par défaut)")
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
    variantes = {}
    for v in a.variante:
        nom, _, programme = v.partition("=")
        if not nom or not programme or nom == "Ombrelis" or nom in TEMOINS:
            sys.exit(f"banc.py : --variante {v} : NOM=PROGRAMME attendu, d'un nom à elle")
        variantes[nom] = os.path.abspath(programme)
    for programme in (planivo, *variantes.values()):
        if not os.access(programme, os.X_OK):
            sys.exit(f"banc.py : {programme} introuvable (construire d'abord : README.md)")

    charge_debut = charge()
    debut = time.gmtime()
    dossier = tempfile.mkdtemp(prefix="ombrelis-banc-")
    os.chmod(dossier, 0o755)
    lien = Lien(dossier, a.aller_retour // 2)
    https = None
    try:
        compiles = {}
        for nom, source, paquets, drapeaux in (
                ("nu", "webkit_nu.c", (), ()), ("nu_bac", "webkit_nu.c", (), ("-DBAC_A_SABLE",)),
                ("plancher", "webkit_plancher.c", ("libcurl",), ())):
            compiles[nom] = os.path.join(dossier, f"webkit_{nom}")
            options = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0",
                                      "webkit2gtk-4.1", *paquets],
                                     check=True, capture_output=True, text=True).stdout.split()
            executer("cc", "-O2", *drapeaux, "-o", compiles[nom], os.path.join(ICI, source),
                     *options)
        cert, cle, autorites, hotes = certificats(dossier)
        lien.monter()
        https, journal_https, _, erreurs_https = serveur(
            dossier, "https", f"{RESEAU}.2", 443, ["--certificat", cert, "--cle", cle], lien.serveur)
        config = {"dossier": dossier, "essais": a.essais, "planivo": planivo, **compiles,
                  "autorites": autorites, "hotes": hotes, "journal_https": journal_https,
                  "erreurs_https": erreurs_https, "fenetres": a.fenetres,
                  "temoins": not a.sans_temoins, "variantes": variantes,
                  "sortie": os.path.join(dossier, "resultats.json")}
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

        print(f"Banc de démarrage du {time.strftime('%Y-%m-%d %H:%M', debut)} au "
              f"{time.strftime('%H:%M', time.gmtime())} UTC, {a.essais} essais alternés, profils "
              f"neufs, {os.cpu_count()} cœurs ; charge de la machine (1, 5, 15 min) au début : "
              f"{charge_debut}, à la fin : {charge()}")
        print("Médiane (minimum) ; instants depuis le lancement du processus ; mémoire 2 s après "
              "le load : PSS, et pages résidentes de l'arbre comptées une fois.")
        tableau("Boucle locale, HTTP", sortie["resultats"]["local"])
        rtt = sortie["aller_retour"]
        tableau(f"HTTPS, lien de {a.aller_retour // 2 * 2} ms d'aller-retour (connexion TCP mesurée : "
                f"min {min(rtt):.1f}, médiane {statistics.median(rtt):.1f}, max {max(rtt):.1f} ms)",
                sortie["resultats"]["https"])
        objectifs(sortie["resultats"], rtt)
        if sortie["fenetres"]:
            n = a.fenetres
            print(f"\nFenêtres secondaires (boucle locale) : la page du serveur en ouvre {n} une fois "
                  "chargée ; mémoire de l'arbre et processus web, médianes\n")
            print("| | PSS sans fenêtre | avec | par fenêtre | pages uniques sans | avec | par fenêtre "
                  "| processus web sans / avec |")
            print("|---|---|---|---|---|---|---|---|")
            for nom in dict.fromkeys(r[0] for r in sortie["fenetres"]):
                sans = [r for r in sortie["fenetres"] if r[0] == nom and r[1] == 0]
                avec = [r for r in sortie["fenetres"] if r[0] == nom and r[1] == n]
                if not sans or not avec:
                    print(f"| {nom} | essais échoués | | | | | | |")
                    continue
                cases = []
                for k in (2, 3):
                    ms, ma = (statistics.median(r[k] for r in l) for l in (sans, avec))
                    cases += [f"{ms / 1024:.0f} Mio", f"{ma / 1024:.0f} Mio",
                              f"{(ma - ms) / n / 1024:.1f} Mio"]
                print(f"| {nom} | " + " | ".join(cases) + f" | {statistics.median(r[4] for r in sans):.0f}"
                      f" / {statistics.median(r[4] for r in avec):.0f} |")
        if sortie["echecs"]:
            print(f"\nEssais échoués : {len(sortie['echecs'])}\n")
            for e in sortie["echecs"]:
                print(f"- {e['reglage']}, {e['nom']}, essai {e['essai']} : {e['echec']}")
            sys.exit(1)
    finally:
        if https:
            https.terminate()
            https.wait()
        lien.demonter()
        shutil.rmtree(dossier, ignore_errors=True)


if __name__ == "__main__":
    main()
