#!/usr/bin/python3
"""Départs répétés sous charge : chaque copie de planivo inscrit-elle son icône auprès du
gardien (le faux gardien des essais, déjà là au départ) ? Un banc lancé à la main, hors de
la suite : il compte les inscriptions et donne le délai du lancement à l'inscription.

    dbus-run-session -- /usr/bin/python3 benchmarks/plateau/cent_departs.py \\
        build/normal/src/programme/planivo [--departs 100] [--charge N]

La charge : N boucles actives (par défaut autant que de cœurs), arrêtées à la fin.
Rend 0 si chaque départ s'est inscrit."""

import argparse
import os
import statistics
import subprocess
import sys
import time

ICI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(ICI, "..", "..", "tests", "bout_en_bout"))

from harnais import Echec, Session, lancer_enfant  # noqa: E402


def main():
    parametres = argparse.ArgumentParser()
    parametres.add_argument("programme")
    parametres.add_argument("--departs", type=int, default=100)
    parametres.add_argument("--charge", type=int, default=os.cpu_count())
    args = parametres.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("à lancer dans dbus-run-session (un bus de session à lui)")

    charge = [lancer_enfant([sys.executable, "-c", "while True: pass"]) for _ in range(args.charge)]
    session = Session("cent-departs", os.path.abspath(args.programme))
    delais, manques = [], []
    try:
        session.demarrer_x()
        session.demarrer_plateau()
        for n in range(1, args.departs + 1):
            debut = time.monotonic()
            app = session.lancer()
            try:
                plateau = session.plateau()
                delais.append(time.monotonic() - debut)
                if len(plateau.entrees()) != 6:
                    manques.append((n, "menu incomplet"))
            except Echec as echec:
                manques.append((n, str(echec)))
            app.terminate()
            app.wait(timeout=30)
    finally:
        for p in charge:
            p.kill()
            p.wait()
        session.fermer()
    print(f"{len(delais)} départs inscrits sur {args.departs}, sous {args.charge} boucles actives "
          f"({os.cpu_count()} cœurs)")
    if delais:
        print(f"lancement → inscription : médiane {statistics.median(delais) * 1000:.0f} ms, "
              f"maximum {max(delais) * 1000:.0f} ms")
    for n, raison in manques:
        print(f"départ {n} : {raison}")
    return 1 if manques else 0


if __name__ == "__main__":
    sys.exit(main())
