#!/usr/bin/python3
"""Serveur du banc de démarrage : le serveur de démonstration lui-même (son état, ses
pages), sur l'adresse demandée, en HTTP ou en HTTPS, connexions gardées ouvertes
(HTTP/1.1) comme un vrai serveur. Le journal reçoit en plus l'ouverture de chaque
connexion et l'instant où la réponse de la sonde est partie. Avec --fenetres N, la page
d'accueil ouvre N fenêtres secondaires une fois chargée (mesure du coût d'une fenêtre).
"""

import argparse
import json
import os
import sys
import time

RACINE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(RACINE, "outils", "demo"))
import serveur_demo  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--adresse", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--journal", required=True)
    p.add_argument("--fichier-ports", required=True)
    p.add_argument("--certificat")
    p.add_argument("--cle")
    p.add_argument("--fenetres", type=int)
    a = p.parse_args()

    class Gestionnaire(serveur_demo.Gestionnaire):
        protocol_version = "HTTP/1.1"
        # Les en-têtes et le corps partent en deux écritures : avec Nagle, la seconde
        # attend l'acquittement de la première, que le client retarde (un aller-retour et
        # le délai d'acquittement de plus sur le lien de 30 ms). Un vrai serveur envoie
        # tout de suite.
        disable_nagle_algorithm = True

        def evenement(self, quoi):
            ligne = json.dumps({"quoi": quoi, "t": time.time()})
            with self.server.verrou, open(self.server.journal, "a", encoding="utf-8") as f:
                f.write(ligne + "\n")

        # Avant toute lecture : en TLS, la poignée de main n'a pas encore eu lieu.
        def setup(self):
            self.evenement("connexion")
            super().setup()

        def do_GET(self):
            if a.fenetres is not None and self.path == "/":
                self.consigner()
                ouvrir = (f"<script>window.addEventListener('load', () => {{ for (let i = 0; i < "
                          f"{a.fenetres}; ++i) window.open('/fenetre?n=' + i); }});</script>")
                corps = serveur_demo.page("Fenêtres", ouvrir).encode()
                self.envoyer(200, "text/html; charset=utf-8", corps)
                return
            super().do_GET()
            if self.path == "/api/bureau":
                self.evenement("reponse-sonde")

    tls = (a.certificat, a.cle) if a.certificat else None
    s = serveur_demo.serveur(a.port, a.journal, False, tls=tls, adresse=a.adresse,
                             gestionnaire=Gestionnaire)
    with open(a.fichier_ports + ".tmp", "w", encoding="utf-8") as f:
        f.write(f"{s.server_address[1]}\n")
    os.replace(a.fichier_ports + ".tmp", a.fichier_ports)
    s.serve_forever()


if __name__ == "__main__":
    main()
