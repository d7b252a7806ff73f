#!/usr/bin/python3
"""Dans la racine jetable, le paquet installé : ombrelis-reglages voit le fichier du
poste, et planivo, lancé sous Xvfb, sonde le serveur de démonstration puis en charge
la page. Tout ce qui est lancé ici est arrêté avant la fin."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

ICI = os.path.dirname(os.path.abspath(__file__))


def attendre(condition, quoi, delai=90):
    fin = time.monotonic() + delai
    while time.monotonic() < fin:
        if condition():
            return
        time.sleep(0.2)
    raise SystemExit(f"délai dépassé : {quoi}")


def main():
    dossier = tempfile.mkdtemp(prefix="essai-")
    maison, config, machine = (os.path.join(dossier, d) for d in ("maison", "config", "machine"))
    execution = os.path.join(dossier, "execution")
    for d in (maison, config, machine):
        os.makedirs(d)
    os.mkdir(execution, 0o700)
    journal = os.path.join(dossier, "journal.jsonl")
    ports = os.path.join(dossier, "ports")
    processus = []
    try:
        processus.append(subprocess.Popen(
            [sys.executable, os.path.join(ICI, "serveur_demo.py"), "--port", "0",
             "--journal", journal, "--fichier-ports", ports], start_new_session=True))
        attendre(lambda: os.path.exists(ports), "serveur de démonstration")
        with open(ports, encoding="utf-8") as f:
            port = int(f.read().split()[0])

        lecture, ecriture = os.pipe()
        processus.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(ecriture), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(ecriture,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True))
        os.close(ecriture)
        with os.fdopen(lecture, "rb") as f:
            numero = f.readline().decode().strip()
        if not numero:
            raise SystemExit("Xvfb n'a pas démarré")

        adresse = f"http://127.0.0.1:{port}"
        poste = os.path.join(machine, "Tessarin", "Planivo")
        os.makedirs(poste)
        with open(os.path.join(poste, "configuration.json"), "w", encoding="utf-8") as f:
            json.dump({"serveur": adresse}, f)
        env = {
            "PATH": "/usr/bin:/bin", "HOME": maison, "XDG_CONFIG_HOME": config,
            "XDG_CACHE_HOME": os.path.join(maison, ".cache"), "XDG_RUNTIME_DIR": execution,
            "ProgramData": machine, "DISPLAY": ":" + numero, "LANG": "C.UTF-8",
        }

        diagnostic = subprocess.run(["ombrelis-reglages", "--json"], env=env,
                                    capture_output=True, text=True, timeout=30)
        if diagnostic.returncode != 0:
            raise SystemExit("ombrelis-reglages : code " + str(diagnostic.returncode))
        if json.loads(diagnostic.stdout)["reglages"]["serveur"] != adresse + "/":
            raise SystemExit("ombrelis-reglages ne voit pas le fichier du poste")
        print("ombrelis-reglages : " + adresse + "/ (fichier du poste)")

        erreurs = open(os.path.join(dossier, "planivo.txt"), "w", encoding="utf-8")
        app = subprocess.Popen(["dbus-run-session", "--", "planivo"], env=env,
                               stdout=subprocess.DEVNULL, stderr=erreurs, start_new_session=True)
        processus.append(app)

        def requetes():
            if not os.path.exists(journal):
                return []
            with open(journal, encoding="utf-8") as f:
                return [json.loads(ligne) for ligne in f if ligne.strip()]

        def vu(chemin, agent=None):
            return any(r["chemin"] == chemin and (agent is None or r["agent"] == agent)
                       for r in requetes())

        def ou_echec(condition):
            def verifier():
                if app.poll() is not None:
                    with open(os.path.join(dossier, "planivo.txt"), encoding="utf-8") as f:
                        sys.stderr.write(f.read()[-3000:])
                    raise SystemExit(f"planivo s'est arrêté (code {app.returncode})")
                return condition()
            return verifier

        attendre(ou_echec(lambda: vu("/api/bureau", "Planivo-Bureau/1.0.5")), "sonde de planivo")
        attendre(ou_echec(lambda: vu("/charge")), "page du serveur chargée dans planivo")
        print("planivo : sonde puis page du serveur de démonstration chargée")
    finally:
        for p in reversed(processus):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in processus:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()


if __name__ == "__main__":
    main()
