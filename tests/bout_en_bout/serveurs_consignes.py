"""Des serveurs HTTP d'essai qui consignent chaque requête reçue (méthode, chemin, Origin,
Referer), dans le processus de l'essai : celui de l'organisation, un autre port du même
hôte, un serveur étranger sur 127.0.0.2. Les pages sont données par chemin."""

import socket
import struct
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

HTML = "text/html; charset=utf-8"


class Reponse:
    def __init__(self, corps=b"", type_=HTML, code=200, entetes=(), delai=0.0, calee=False, coupee=False):
        self.corps = corps.encode() if isinstance(corps, str) else corps
        self.type_, self.code, self.entetes = type_, code, list(entetes)
        self.delai = delai  # secondes avant de répondre
        self.calee = calee  # ne répond jamais (jusqu'à la fermeture du serveur)
        self.coupee = coupee  # connexion coupée net (RST) sans réponse


def page(titre, corps="", entetes=()):
    return Reponse(f"<!doctype html><html lang=fr><head><meta charset=utf-8><title>{titre}</title>"
                   f"</head><body><h1 id=titre>{titre}</h1>{corps}</body></html>", entetes=entetes)


class ServeurConsigne:
    def __init__(self, s, hote="127.0.0.1", pages=None):
        self.pages = dict(pages or {})
        self.requetes = []
        self.repondues = []
        # Dans l'ordre : ("connexion", port du client), ("requete", chemin, port du client),
        # ("reponse", chemin) quand la réponse est partie.
        self.journal = []
        self._verrou = threading.Lock()
        self._fin = threading.Event()
        serveur = self

        class Gestionnaire(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with serveur._verrou:
                    serveur.journal.append(("connexion", self.client_address[1]))

            def servir(self):
                longueur = int(self.headers.get("Content-Length") or 0)
                corps = self.rfile.read(min(longueur, 1 << 16)) if longueur else b""
                chemin = urlsplit(self.path).path
                with serveur._verrou:
                    serveur.requetes.append({"methode": self.command, "chemin": self.path,
                                             "origine": self.headers.get("Origin"),
                                             "referent": self.headers.get("Referer"), "corps": corps})
                    serveur.journal.append(("requete", self.path, self.client_address[1]))
                reponse = serveur.pages.get(chemin) or serveur.pages.get(self.path)
                if reponse is None:
                    reponse = Reponse("", "text/plain", 204 if chemin.startswith("/rapport") else 404)
                if reponse.calee:
                    serveur._fin.wait()
                    return
                if reponse.coupee:
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.connection.close()
                    self.close_connection = True
                    return
                if reponse.delai:
                    serveur._fin.wait(reponse.delai)
                self.send_response(reponse.code)
                self.send_header("Content-Type", reponse.type_)
                self.send_header("Content-Length", str(len(reponse.corps)))
                self.send_header("Cache-Control", "no-store")
                for cle, valeur in reponse.entetes:
                    self.send_header(cle, valeur)
                self.end_headers()
                self.wfile.write(reponse.corps)
                with serveur._verrou:
                    serveur.repondues.append(self.path)
                    serveur.journal.append(("reponse", self.path))

            do_GET = do_POST = servir

        self.http = ThreadingHTTPServer((hote, 0), Gestionnaire)
        self.http.daemon_threads = True
        self.origine = f"http://{hote}:{self.http.server_address[1]}"
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        s.fermetures.append(self.fermer)

    def recues(self, chemin=None, methode=None):
        with self._verrou:
            return [r for r in self.requetes if (chemin is None or r["chemin"] == chemin
                    or r["chemin"].startswith(chemin + "?")) and (methode is None or r["methode"] == methode)]

    def evenements(self):
        with self._verrou:
            return list(self.journal)

    def chemins(self):
        with self._verrou:
            return [r["chemin"] for r in self.requetes]

    def fermer(self):
        self._fin.set()
        self.http.shutdown()
        self.http.server_close()


def organisation(s, accueil, pages=None):
    """Le serveur de l'organisation (sonde comprise), configuré pour le poste."""
    serveur = ServeurConsigne(s, pages={"/api/bureau": Reponse('{"logiciel":"planivo"}', "application/json"),
                                        "/": accueil, **(pages or {})})
    s.ecrire_poste({"serveur": serveur.origine + "/", "misesAJour": False})
    return serveur
