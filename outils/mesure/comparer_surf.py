#!/usr/bin/python3
"""Ombrelis et surf côte à côte, dans la même exécution, sur la même page du
serveur de démonstration : temps du lancement au chargement de la page (événement
load, signalé au serveur) et mémoire (PSS) de tout l'arbre de processus.

Usage : dbus-run-session -- outils/mesure/comparer_surf.py <planivo> [essais]
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RACINE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPOS = 3.0  # laisse l'arbre se stabiliser avant la mesure de mémoire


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


def pss_ko(pid):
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


def charges(journal, depuis):
    if not os.path.exists(journal):
        return []
    with open(journal) as f:
        return [r["t"] for r in map(json.loads, f) if r["chemin"] == "/charge" and r["t"] > depuis]


def une_mesure(commande, env, journal):
    t0 = time.time()
    p = subprocess.Popen(commande, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fin = time.monotonic() + 60
    while not charges(journal, t0):
        if time.monotonic() > fin:
            raise RuntimeError(f"pas de chargement : {commande}")
        time.sleep(0.005)
    duree = charges(journal, t0)[0] - t0
    time.sleep(REPOS)
    memoire = pss_ko(p.pid)
    arbre = descendants(p.pid)
    p.terminate()
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    for reste in arbre[1:]:
        try:
            os.kill(reste, 15)
        except OSError:
            pass
    return duree, memoire


def main():
    planivo = os.path.abspath(sys.argv[1])
    essais = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    dossier = tempfile.mkdtemp(prefix="ombrelis-mesure-")
    processus = []
    try:
        lecture, ecriture = os.pipe()
        processus.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(ecriture), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(ecriture,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(ecriture)
        affichage = ":" + os.fdopen(lecture).readline().strip()
        journal = os.path.join(dossier, "journal.jsonl")
        ports = os.path.join(dossier, "ports")
        processus.append(subprocess.Popen(
            ["/usr/bin/python3", os.path.join(RACINE, "outils", "demo", "serveur_demo.py"), "--port", "0",
             "--journal", journal, "--fichier-ports", ports]))
        while not os.path.exists(ports):
            time.sleep(0.05)
        port = open(ports).read().split()[0]
        adresse = f"http://127.0.0.1:{port}/"

        resultats = {"Ombrelis": [], "surf": []}
        for i in range(essais):
            for nom in resultats:
                profil = os.path.join(dossier, f"{nom}-{i}")
                maison = os.path.join(profil, "maison")
                execution = os.path.join(profil, "execution")
                machine = os.path.join(profil, "machine", "Tessarin", "Planivo")
                os.makedirs(maison)
                os.makedirs(machine)
                os.mkdir(execution, 0o700)
                env = dict(os.environ, DISPLAY=affichage, HOME=maison,
                           XDG_CONFIG_HOME=os.path.join(maison, ".config"),
                           XDG_CACHE_HOME=os.path.join(maison, ".cache"),
                           XDG_DATA_HOME=os.path.join(maison, ".local", "share"),
                           XDG_RUNTIME_DIR=execution, ProgramData=os.path.join(profil, "machine"))
                if nom == "Ombrelis":
                    with open(os.path.join(machine, "configuration.json"), "w") as f:
                        json.dump({"serveur": adresse, "misesAJour": False}, f)
                    commande = [planivo]
                else:
                    commande = ["surf", adresse]
                resultats[nom].append(une_mesure(commande, env, journal))

        print(f"| Navigateur | Lancement → page chargée (médiane de {essais}) | PSS de l'arbre (médiane) |")
        print("|---|---|---|")
        for nom, mesures in resultats.items():
            temps = statistics.median(d for d, _ in mesures)
            memoire = statistics.median(m for _, m in mesures)
            print(f"| {nom} | {temps * 1000:.0f} ms | {memoire / 1024:.1f} Mio |")
        for nom, mesures in resultats.items():
            print(nom, "essais :", ", ".join(f"{d * 1000:.0f} ms / {m / 1024:.1f} Mio" for d, m in mesures),
                  file=sys.stderr)
    finally:
        for p in reversed(processus):
            p.terminate()
            p.wait()
        shutil.rmtree(dossier, ignore_errors=True)


if __name__ == "__main__":
    main()
