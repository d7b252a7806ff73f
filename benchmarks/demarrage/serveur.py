#!/usr/bin/python3
"""Serveur du banc de démarrage : les pages du serveur de démonstration, sur l'adresse
demandée, en HTTP ou en HTTPS, connexions gardées ouvertes (HTTP/1.1) comme un vrai
serveur. Avec --fenetres N, la page d'accueil ouvre N fenêtres secondaires une fois
chargée (mesure du coût d'une fenêtre).
"""

import argparse
import os
import ssl
import sys
import threading
from http.server import ThreadingHTTPServer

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

    contexte = None
    if a.certificat:
        contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexte.load_cert_chain(a.certificat, a.cle)

    class Gestionnaire(serveur_demo.Gestionnaire):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            if a.fenetres is not None and self.path == "/":
                self.consigner()
                ouvrir = (f"<script>window.addEventListener('load', () => {{ for (let i = 0; i < "
                          f"{a.fenetres}; ++i) window.open('/fenetre?n=' + i); }});</script>")
                corps = serveur_demo.page("Fenêtres", ouvrir).encode()
                self.envoyer(200, "text/html; charset=utf-8", corps)
            else:
                super().do_GET()

    class Serveur(ThreadingHTTPServer):
        daemon_threads = True

        # La poignée de main TLS se fait dans le fil de la connexion, pas dans celui
        # qui accepte : une connexion lente n'en retarde pas une autre.
        def finish_request(self, requete, client):
            if contexte is not None:
                try:
                    requete = contexte.wrap_socket(requete, server_side=True)
                except (ssl.SSLError, OSError):
                    return
            super().finish_request(requete, client)

    s = Serveur((a.adresse, a.port), Gestionnaire)
    s.journal = a.journal
    s.secondaire = False
    s.autre_port = 0
    s.verrou = threading.Lock()
    with open(a.fichier_ports + ".tmp", "w", encoding="utf-8") as f:
        f.write(f"{s.server_address[1]}\n")
    os.replace(a.fichier_ports + ".tmp", a.fichier_ports)
    s.serve_forever()


if __name__ == "__main__":
    main()
