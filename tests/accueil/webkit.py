"""La feuille de style de la page d'accueil dans WebKitGTK, le moteur de la coquille
réelle : ce que Chromium accepte, WebKit ne le comprend pas toujours (préfixes)."""

import pathlib
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

INTERFACE = pathlib.Path(sys.argv[1]).resolve()

# Propriété calculée de chaque élément : le texte de la page ne se sélectionne pas,
# celui du champ d'adresse si.
SCRIPT = """JSON.stringify({
  corps: getComputedStyle(document.body).webkitUserSelect,
  titre: getComputedStyle(document.querySelector("h1")).webkitUserSelect,
  champ: getComputedStyle(document.getElementById("adresse")).webkitUserSelect,
})"""
ATTENDU = '{"corps":"none","titre":"none","champ":"text"}'

issue = {}


def lu(vue, resultat):
    try:
        issue["valeur"] = vue.evaluate_javascript_finish(resultat).to_string()
    except GLib.Error as erreur:
        issue["valeur"] = f"échec : {erreur.message}"
    Gtk.main_quit()


def chargement(vue, evenement):
    if evenement == WebKit2.LoadEvent.FINISHED:
        vue.evaluate_javascript(SCRIPT, -1, None, None, None, lu)


fenetre = Gtk.Window()
vue = WebKit2.WebView()
fenetre.add(vue)
fenetre.show_all()
vue.connect("load-changed", chargement)
vue.load_uri((INTERFACE / "index.html").as_uri())
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()

valeur = issue.get("valeur", "délai dépassé")
if valeur != ATTENDU:
    print(f"attendu {ATTENDU}, obtenu {valeur}", file=sys.stderr)
    sys.exit(1)
