#!/usr/bin/python3
"""Serveur de démonstration d'Ombrelis, sur 127.0.0.1 seulement.

Il répond à « api/bureau » comme un vrai serveur et sert quelques pages qui
montrent chaque comportement du client : liens de même origine et externes,
mailto et tel, fenêtre ouverte par script, téléchargement, impression, lien vers
un autre port, redirections et formulaire vers l'autre port, cadres de l'autre port. Chaque requête reçue est consignée (une ligne JSON) dans le
journal s'il est demandé.

Avec --publication, il répond aussi à la requête de mise à jour
(« api/bureau/mise-a-jour/<système>/<architecture>/<type de paquet>/<version> ») par
le manifeste qu'outils/publier a écrit dans ce dossier (204 tant qu'il n'y en a pas),
et sert les paquets du dossier sous « /mises-a-jour/<nom> ». L'application n'interroge
qu'en HTTPS : --certificat et --cle-tls font servir le port principal en HTTPS.
"""

import argparse
from html import escape
import json
import os
import re
import ssl
import socket
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

STYLE = """
body { font-family: sans-serif; margin: 2em 3em; color: #1f1d2b; background: #faf9fd; }
h1 { color: #5b3fc0; }
section { margin: 1.2em 0; padding: 0.8em 1em; background: white; border-radius: 8px;
          box-shadow: 0 1px 3px rgba(0,0,0,.12); }
a, button { margin-right: 1em; font-size: 1em; }
button { padding: .4em .9em; border-radius: 6px; border: 1px solid #5b3fc0;
         background: #5b3fc0; color: white; cursor: pointer; }
#resultat { font-family: monospace; color: #5b3fc0; }
"""

SCRIPT = """
function rapporter(quoi, issue) {
  document.getElementById("resultat").textContent = quoi + " : " + issue;
  fetch("/rapport?quoi=" + encodeURIComponent(quoi) + "&issue=" + encodeURIComponent(issue));
}
function appeler(commande) {
  if (!window.__HOTE__) { rapporter(commande, "pont absent"); return; }
  window.__HOTE__.invoquer(commande).then(
    (v) => rapporter(commande, "accepte " + JSON.stringify(v)),
    (e) => rapporter(commande, "refuse " + e));
}
// Signal de fin de chargement, pour les mesures de démarrage.
window.addEventListener("load", () => fetch("/charge", { cache: "no-store" }));
window.addEventListener("message", (m) => {
  if (m.data && m.data.quoi) { rapporter(m.data.quoi, m.data.issue); }
});
"""

# Un cadre d'une autre origine (opaque) qui tente d'imprimer.
CADRE_DATA = (
    "data:text/html;charset=utf-8,"
    + "%3Cscript%3Ewindow.__HOTE__.invoquer('imprimer').then("
    + "()%3D%3Eparent.postMessage({quoi:'cadre-imprimer',issue:'accepte'},'*'),"
    + "(e)%3D%3Eparent.postMessage({quoi:'cadre-imprimer',issue:'refuse '%2Be},'*'))"
    + "%3C%2Fscript%3E"
)


def page(titre, corps):
    return f"""<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>{titre}</title>
<style>{STYLE}</style><script>{SCRIPT}</script></head>
<body><h1 id="titre">{titre}</h1>{corps}
<p>Dernier résultat : <span id="resultat">aucun</span></p></body></html>"""


def accueil(autre_port):
    return page("Planivo de démonstration", f"""
<section><h2>Navigation</h2>
<a id="lien-meme-origine" href="/page/deux?x=1#haut">Autre page du serveur</a>
<a id="lien-externe" href="https://www.debian.org/">Site externe</a>
<a id="lien-autre-port" href="http://127.0.0.1:{autre_port}/">Même hôte, autre port</a>
<a id="lien-mailto" href="mailto:accueil@example.org">Écrire un courriel</a>
<a id="lien-tel" href="tel:+33100000000">Téléphoner</a>
<a id="lien-ftp" href="ftp://ftp.example.org/fichier">FTP (ne fait rien)</a>
</section>
<section><h2>Fenêtres</h2>
<button id="bouton-fenetre" onclick="window.open('/fenetre', 'x', 'width=400,height=300')">Fenêtre du serveur</button>
<button id="bouton-fenetre-externe" onclick="window.open('https://example.org/')">Fenêtre d'un autre site</button>
<a id="lien-blank" href="/fenetre" target="_blank">Lien vers une nouvelle fenêtre</a>
</section>
<section><h2>Téléchargement et impression</h2>
<a id="lien-telechargement" href="/telechargement/rapport.pdf">Télécharger rapport.pdf</a>
<a id="lien-telechargement-coupe" href="/telechargement/coupe.bin">Téléchargement interrompu</a>
<button id="bouton-imprimer" onclick="appeler('imprimer')">Imprimer</button>
<button id="bouton-imprimer-page" onclick="window.print()">window.print()</button>
<button id="bouton-infos" onclick="appeler('infos')">Appeler infos</button>
<button id="bouton-changer" onclick="appeler('changer_de_serveur')">Appeler changer_de_serveur</button>
</section>
<section><h2>Hors du serveur</h2>
<a id="lien-redirection-serveur" href="/vers-ailleurs">Redirection du serveur vers un autre port</a>
<a id="lien-redirection-script" href="/redirection-script">Page qui part ailleurs par script</a>
<a id="lien-redirection-protegee" href="/redirection-script?vers=protegee">Page qui part par script vers une page protégée</a>
<form method="post" action="http://127.0.0.1:{autre_port}/poste"><input type="hidden" name="q" value="1">
<button id="bouton-poster">Envoyer un formulaire à un autre port</button></form>
</section>
<section><h2>Cadres</h2>
<button id="bouton-cadre" onclick="ajouterCadre({escape(json.dumps(CADRE_DATA))})">Ajouter un cadre qui tente d'imprimer</button>
<button id="bouton-cadre-etranger" onclick="ajouterCadre('http://127.0.0.1:{autre_port}/cadre')">Cadre d'un autre port</button>
<button id="bouton-cadre-casseur" onclick="ajouterCadre('http://127.0.0.1:{autre_port}/casse')">Cadre qui veut remplacer la page</button>
<div id="cadres"></div>
<script>
function ajouterCadre(adresse) {{
  const f = document.createElement("iframe");
  f.src = adresse;
  f.width = 300; f.height = 80;
  document.getElementById("cadres").appendChild(f);
}}
</script>
</section>""")


def redirection_script(autre_port, cible):
    return page("Redirection par script", f"""
<section><a id="lien-retour" href="/">Retour à l'accueil</a></section>
<script>location.href = "http://127.0.0.1:{autre_port}/{cible}";</script>""")


FENETRE = page("Fenêtre secondaire", """
<section><button id="bouton-imprimer" onclick="appeler('imprimer')">Imprimer</button>
<button id="bouton-infos" onclick="appeler('infos')">Appeler infos</button>
<a id="lien-meme-origine" href="/">Accueil du serveur</a></section>""")

DEUX = page("Deuxième page", """
<section><a id="lien-retour" href="/">Retour à l'accueil</a></section>""")

AUTRE = page("Autre port", "<section>Cette page est servie sur un autre port.</section>")

# Servies par l'autre port : un cadre qui tente d'imprimer et le dit à la page qui
# l'embarque, et un cadre qui veut remplacer la page de tête sans geste.
CADRE_ETRANGER = page("Cadre d'un autre port", """
<p id="cadre-etranger">Cadre chargé.</p>
<script>
window.__HOTE__.invoquer("imprimer").then(
  () => parent.postMessage({quoi: "etranger-imprimer", issue: "accepte"}, "*"),
  (e) => parent.postMessage({quoi: "etranger-imprimer", issue: "refuse " + e}, "*"));
</script>""")

CASSEUR = page("Cadre casseur", """
<script>top.location.href = location.origin + "/haut";</script>""")

MISE_A_JOUR = re.compile(r"^/api/bureau/mise-a-jour/[^/]+/[^/]+/[^/]+/[^/]+$")
PAQUET = re.compile(r"^/mises-a-jour/([A-Za-z0-9._+-]+)$")

PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
       b"2 0 obj<</Type/Pages/Count 0/Kids[]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")


class Gestionnaire(BaseHTTPRequestHandler):
    server_version = "PlanivoDemo/1.0"

    def log_message(self, *args):
        pass

    def consigner(self):
        journal = self.server.journal
        if journal is None:
            return
        ligne = json.dumps({
            "port": self.server.server_address[1],
            "methode": self.command,
            "chemin": self.path,
            "agent": self.headers.get("User-Agent", ""),
            "t": time.time(),
        })
        with self.server.verrou, open(journal, "a", encoding="utf-8") as f:
            f.write(ligne + "\n")

    def envoyer(self, code, type_, corps, entetes=()):
        self.send_response(code)
        self.send_header("Content-Type", type_)
        self.send_header("Content-Length", str(len(corps)))
        self.send_header("Cache-Control", "no-store")
        for cle, valeur in entetes:
            self.send_header(cle, valeur)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(corps)

    def rediriger(self, adresse):
        self.send_response(302)
        self.send_header("Location", adresse)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        longueur = int(self.headers.get("Content-Length") or 0)
        if longueur:
            self.rfile.read(min(longueur, 1 << 20))
        self.do_GET()

    def do_GET(self):
        self.consigner()
        chemin = urlsplit(self.path).path
        html = "text/html; charset=utf-8"
        if self.server.secondaire and chemin == "/protegee":
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="Autre port"')
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.server.secondaire:
            corps = {"/cadre": CADRE_ETRANGER, "/casse": CASSEUR}.get(chemin, AUTRE)
            self.envoyer(200, html, corps.encode())
        elif chemin == "/" and self.server.accueil_redirige:
            # Comme un serveur dont l'accueil renvoie à une authentification ailleurs.
            self.rediriger(f"http://127.0.0.1:{self.server.autre_port}/connexion?retour=%2F")
        elif chemin == "/vers-ailleurs":
            self.rediriger(f"http://127.0.0.1:{self.server.autre_port}/par-redirection")
        elif chemin == "/redirection-script":
            cible = "protegee" if "vers=protegee" in self.path else "par-script"
            self.envoyer(200, html, redirection_script(self.server.autre_port, cible).encode())
        elif chemin == "/api/bureau":
            self.envoyer(200, "application/json", b'{"logiciel":"planivo"}')
        elif MISE_A_JOUR.match(chemin):
            self.mise_a_jour()
        elif PAQUET.match(chemin) and self.server.publication:
            self.paquet(PAQUET.match(chemin).group(1))
        elif chemin == "/":
            self.envoyer(200, html, accueil(self.server.autre_port).encode())
        elif chemin == "/page/deux":
            self.envoyer(200, html, DEUX.encode())
        elif chemin == "/fenetre":
            self.envoyer(200, html, FENETRE.encode())
        elif chemin == "/telechargement/rapport.pdf":
            self.envoyer(200, "application/pdf", PDF,
                         [("Content-Disposition", 'attachment; filename="rapport.pdf"')])
        elif chemin == "/telechargement/coupe.bin":
            # Annonce plus d'octets qu'il n'en envoie, puis coupe : un téléchargement échoué.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="coupe.bin"')
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"debut")
            self.wfile.flush()
            # Fermeture brutale (RST) : le client ne peut pas la prendre pour une fin.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif chemin in ("/rapport", "/charge"):
            self.envoyer(204, "text/plain", b"")
        elif chemin == "/favicon.ico":
            self.envoyer(404, "text/plain", b"")
        else:
            self.envoyer(404, html, page("Introuvable", "").encode())

    def mise_a_jour(self):
        # Le manifeste est relu à chaque requête : une publication faite pendant que le
        # serveur tourne est vue aussitôt.
        manifeste = None
        if self.server.publication:
            chemin = os.path.join(self.server.publication, "manifeste.json")
            if os.path.isfile(chemin):
                with open(chemin, "rb") as f:
                    manifeste = f.read()
        if manifeste is None:
            self.envoyer(204, "application/json", b"")
        else:
            self.envoyer(200, "application/json", manifeste)

    def paquet(self, nom):
        chemin = os.path.join(self.server.publication, nom)
        if nom.startswith(".") or not os.path.isfile(chemin):
            self.envoyer(404, "text/plain", b"")
            return
        with open(chemin, "rb") as f:
            self.envoyer(200, "application/octet-stream", f.read())


def serveur(port, journal, secondaire, autre_port=0, prise=None, accueil_redirige=False,
            publication=None, tls=None, adresse="127.0.0.1", gestionnaire=Gestionnaire):
    """Le serveur et tout l'état que lit Gestionnaire ; le banc de démarrage en part
    aussi (adresse et gestionnaire à lui), sans rien recopier."""
    if prise is None:
        s = ThreadingHTTPServer((adresse, port), gestionnaire)
    else:
        # Une prise déjà liée et à l'écoute, héritée du processus qui nous lance.
        import socket
        s = ThreadingHTTPServer((adresse, 0), gestionnaire, bind_and_activate=False)
        s.socket.close()
        s.socket = socket.socket(fileno=prise)
        s.server_address = s.socket.getsockname()
    s.daemon_threads = True
    s.journal = journal
    s.secondaire = secondaire
    s.autre_port = autre_port
    s.accueil_redirige = accueil_redirige
    s.publication = publication
    s.verrou = threading.Lock()
    if tls is not None:
        contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexte.load_cert_chain(*tls)
        # Poignée de main au premier échange, dans le fil de la requête : un client muet
        # ne bloque pas les autres.
        s.socket = contexte.wrap_socket(s.socket, server_side=True, do_handshake_on_connect=False)
    return s


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=8765, help="port du serveur (0 : au choix du système)")
    p.add_argument("--journal", help="fichier où consigner chaque requête (JSON par ligne)")
    p.add_argument("--prise", type=int, help="descripteur d'une prise déjà à l'écoute, à reprendre")
    p.add_argument("--fichier-ports", help="y écrire « port autre_port » une fois à l'écoute")
    p.add_argument("--accueil-redirige", action="store_true",
                   help="« / » renvoie (302) vers une page de connexion de l'autre port")
    p.add_argument("--publication", help="dossier d'outils/publier : manifeste.json et paquets")
    p.add_argument("--certificat", help="certificat (PEM) : le port principal passe en HTTPS")
    p.add_argument("--cle-tls", help="clé privée (PEM) du certificat")
    a = p.parse_args()
    if bool(a.certificat) != bool(a.cle_tls):
        p.error("--certificat et --cle-tls vont ensemble")
    tls = (a.certificat, a.cle_tls) if a.certificat else None
    # L'autre port est toujours au choix du système : jamais d'échec parce qu'il est pris.
    autre = serveur(0, a.journal, True)
    principal = serveur(a.port, a.journal, False, autre.server_address[1], a.prise,
                        a.accueil_redirige, a.publication, tls)
    threading.Thread(target=autre.serve_forever, daemon=True).start()
    if a.fichier_ports:
        with open(a.fichier_ports + ".tmp", "w", encoding="utf-8") as f:
            f.write(f"{principal.server_address[1]} {autre.server_address[1]}\n")
        import os
        os.replace(a.fichier_ports + ".tmp", a.fichier_ports)
    try:
        principal.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
