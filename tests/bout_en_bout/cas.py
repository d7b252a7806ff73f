#!/usr/bin/python3
"""Essais de bout en bout de planivo. Usage : cas.py <cas> <programme>."""

import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

from harnais import Echec, attendre, executer, lancer_enfant, lignes_json
from serveurs_consignes import Reponse, ServeurConsigne, organisation, page

AGENT = "Planivo-Bureau/1.0.5"
RACINE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def verifier(condition, message):
    if not condition:
        raise Echec(message)


def demarrer(s, serveur=True, poste=None, notifications=False, gestionnaire_fenetres=False, plateau=False):
    s.demarrer_x(gestionnaire_fenetres)
    s.demarrer_accessibilite()
    if notifications:
        s.demarrer_notifications()
    if plateau:
        s.demarrer_plateau()
    ports = s.demarrer_serveur() if serveur else None
    if poste is not None:
        s.ecrire_poste(poste(ports) if callable(poste) else poste)
    s.lancer()
    return ports


def page_serveur(s, titre="Planivo de démonstration", cadre=None):
    attendre(lambda: s.texte(s.element("titre", cadre)) == titre, f"page « {titre} »")


def premier_demarrage(s):
    port, _ = demarrer(s)
    champ = s.element("adresse")
    attendre(lambda: s.etat(champ, "STATE_FOCUSED"), "le champ d'adresse a le focus")
    verifier(s.requetes() == [], "aucune sonde sans serveur configuré")
    # Champ vide : la bulle de validation de la vue web, en français quelle que soit la session.
    s.taper("")
    s.touche("Return")
    attendre(lambda: s.chercher(s.application(), lambda o: o.getRoleName() == "label"
                                and o.name == "Remplir ce champ"), "bulle « Remplir ce champ »")
    s.taper(f"  HTTP://127.0.0.1:{port}/Accueil/Index  ")
    s.touche("Return")
    sonde = attendre(lambda: s.requetes("/api/bureau"), "la sonde arrive au serveur")[0]
    verifier(sonde["agent"] == AGENT, f"agent de la sonde : {sonde['agent']}")
    page_serveur(s)
    with open(attendre(s.fichier_serveur, "serveur.json écrit"), encoding="utf-8") as f:
        verifier(json.load(f) == {"serveur": f"http://127.0.0.1:{port}/"}, "adresse canonique enregistrée")
    verifier(s.requetes("/")[0]["chemin"] == "/", "la fenêtre charge l'adresse du serveur")
    # Une fenêtre ouverte par script devient une fenêtre secondaire de l'application.
    s.actionner(s.element("bouton-fenetre"))
    attendre(lambda: len(s.cadres()) == 2, "une fenêtre secondaire")
    cadre_nomme(s, "Fenêtre secondaire")
    verifier(all(c.name == "Ombrelis" for c in s.cadres()), "titre Ombrelis")


def poste_demo(ports, **autres):
    return dict({"serveur": f"http://127.0.0.1:{ports[0]}/", "misesAJour": False}, **autres)


def cadre_nomme(s, *noms):
    """La fenêtre dont la page porte l'un de ces titres (l'arbre change pendant un chargement)."""
    def chercher():
        for c in s.cadres():
            document = s.document(c)
            if document is not None and document.name in noms:
                return c
        return None
    return attendre(chercher, f"fenêtre montrant {noms}")


def principal(s):
    return cadre_nomme(s, "Planivo de démonstration")


def navigation(s):
    port, autre = demarrer(s, poste=poste_demo)
    page_serveur(s)
    # ftp d'abord : s'il atteignait l'ouvreur, il y précéderait le mailto. Ces liens partent
    # sans référent : seul un geste de l'utilisateur, un par clic, les remet à l'ouvreur.
    for ident in ("lien-ftp", "lien-mailto", "lien-tel", "lien-autre-port"):
        s.cliquer(s.element(ident))
    attendu = ["mailto:accueil@example.org", "tel:+33100000000", f"http://127.0.0.1:{autre}/"]
    attendre(lambda: s.ouvertures_consignees() == attendu,
             lambda: f"l'ouvreur reçoit {attendu} (reçu : {s.ouvertures_consignees()})")
    verifier(not [r for r in s.requetes() if r["port"] == autre], "l'autre port n'est pas chargé")
    page_serveur(s)
    # window.open vers un autre site : l'ouvreur, pas de fenêtre.
    s.actionner(s.element("bouton-fenetre-externe"))
    attendre(lambda: s.ouvertures_consignees()[-1:] == ["https://example.org/"], "fenêtre externe à l'ouvreur")
    verifier(len(s.cadres()) == 1, "aucune fenêtre pour un autre site")
    # Lien vers une nouvelle fenêtre (target="_blank") sur le serveur : une fenêtre secondaire.
    s.actionner(s.element("lien-blank"))
    attendre(lambda: len(s.cadres()) == 2, "fenêtre secondaire d'un lien _blank")
    # Lien de même origine : reste dans la fenêtre.
    s.actionner(s.element("lien-meme-origine", principal(s)))
    page_serveur(s, "Deuxième page", cadre_nomme(s, "Planivo de démonstration", "Deuxième page"))
    verifier(s.requetes("/page/deux?x=1"), "la page est demandée au serveur")
    verifier(len(s.ouvertures_consignees()) == 4, "rien d'autre à l'ouvreur")


def hors_du_serveur(s):
    port, autre = demarrer(s, poste=poste_demo)
    ailleurs = f"http://127.0.0.1:{autre}"
    page_serveur(s)

    def venues_d_ailleurs(chemin=None):
        return [r for r in s.requetes() if r["port"] == autre and (chemin is None or r["chemin"] == chemin)]

    # Un cadre d'une autre origine se charge dans la page du serveur, sans droit au pont.
    s.actionner(s.element("bouton-cadre-etranger"))
    s.element("cadre-etranger")
    issue = s.attendre_rapport("etranger-imprimer")
    verifier(issue == "refuse Command imprimer not allowed by ACL", f"cadre d'un autre port : {issue}")
    # Un cadre d'une autre origine (même site : WebKit le laisse faire) veut remplacer la page
    # sans geste : sa page n'est pas montrée et rien ne part vers l'ouvreur.
    s.actionner(s.element("bouton-cadre-casseur"))
    attendre(lambda: venues_d_ailleurs("/haut"), "le cadre tente de remplacer la page")
    # Un formulaire envoyé à une autre origine : refusé avant tout envoi, l'adresse à l'ouvreur.
    s.actionner(s.element("bouton-poster"))
    attendre(lambda: s.ouvertures_consignees() == [f"{ailleurs}/poste"], "formulaire remis à l'ouvreur")
    verifier(not venues_d_ailleurs("/poste"), "le formulaire n'atteint pas l'autre origine")
    page_serveur(s)
    # Redirection du serveur vers une autre origine : refusée à la redirection, à l'ouvreur.
    s.actionner(s.element("lien-redirection-serveur"))
    attendre(lambda: s.ouvertures_consignees()[-1:] == [f"{ailleurs}/par-redirection"],
             "redirection remise à l'ouvreur")
    verifier(not venues_d_ailleurs("/par-redirection"), "la fenêtre ne suit pas la redirection")
    page_serveur(s)
    # Une page du serveur qui part ailleurs par script, sans geste : à l'ouvreur aussi.
    s.actionner(s.element("lien-redirection-script"))
    attendre(lambda: s.ouvertures_consignees()[-1:] == [f"{ailleurs}/par-script"],
             "redirection par script remise à l'ouvreur")
    page_serveur(s, "Redirection par script")
    # Vers une page d'ailleurs qui demande un mot de passe : aucune boîte dans la fenêtre.
    s.actionner(s.element("lien-retour"))
    page_serveur(s)
    s.actionner(s.element("lien-redirection-protegee"))
    attendre(lambda: s.ouvertures_consignees()[-1:] == [f"{ailleurs}/protegee"],
             "page protégée remise à l'ouvreur")
    verifier(s.dialogues() == [], f"aucune boîte : {s.dialogues()}")
    page_serveur(s, "Redirection par script")
    verifier(s.ouvertures_consignees() == [f"{ailleurs}/poste", f"{ailleurs}/par-redirection",
                                           f"{ailleurs}/par-script", f"{ailleurs}/protegee"],
             f"rien d'autre à l'ouvreur : {s.ouvertures_consignees()}")


def redirection_au_demarrage(s):
    # L'accueil du serveur renvoie (302) à une connexion sur une autre origine.
    s.demarrer_x()
    s.demarrer_accessibilite()
    ports = s.demarrer_serveur(options=["--accueil-redirige"])
    s.ecrire_poste(poste_demo(ports))
    s.lancer()
    connexion = f"http://127.0.0.1:{ports[1]}/connexion?retour=%2F"
    attendre(lambda: s.ouvertures_consignees() == [connexion], "la connexion remise à l'ouvreur")
    verifier(s.requetes("/"), "la fenêtre demande l'accueil du serveur")
    verifier(not [r for r in s.requetes() if r["port"] == ports[1]], "la fenêtre ne suit pas la redirection")
    verifier(s.app.poll() is None and len(s.cadres()) == 1, "la fenêtre reste ouverte")
    # La page d'accueil, remplacée avant d'être arrivée, revient au lieu d'un document vide.
    attendre(lambda: montre_id(s, "connexion") and f"127.0.0.1:{ports[0]}" in s.texte_sous(s.element("connexion")),
             "la page d'accueil reste montrée")


def pont(s):
    demarrer(s, poste=poste_demo)
    page_serveur(s)
    s.actionner(s.element("bouton-infos"))
    verifier(s.attendre_rapport("infos") == "refuse Command infos not allowed by ACL",
             "infos refusé à une page du serveur")
    # Un cadre d'une autre origine dans la page du serveur ne passe pas pour lui.
    s.actionner(s.element("bouton-cadre"))
    issue = s.attendre_rapport("cadre-imprimer")
    verifier(issue.startswith("refuse Command imprimer not allowed by ACL"), f"cadre : {issue}")
    verifier(s.dialogues() == [], "aucune boîte d'impression pour le cadre")
    # imprimer depuis la fenêtre principale puis depuis une fenêtre secondaire.
    for fenetre in ("principale", "secondaire"):
        if fenetre == "secondaire":
            s.actionner(s.element("bouton-fenetre"))
            cadre = cadre_nomme(s, "Fenêtre secondaire")
        else:
            cadre = principal(s)
        avant = len([q for q, _ in s.rapports() if q == "imprimer"])
        s.actionner(s.element("bouton-imprimer", cadre))
        attendre(lambda: len([q for q, _ in s.rapports() if q == "imprimer"]) > avant, "réponse à imprimer")
        verifier(s.rapports()[-1] == ("imprimer", "accepte null"), f"imprimer ({fenetre}) : {s.rapports()[-1]}")
        boite = attendre(lambda: next(iter(s.dialogues()), None), f"boîte d'impression ({fenetre})")
        # La boîte de GTK parle français, quelle que soit la langue de la session.
        s.bouton("Imprimer", boite)
        s.actionner(s.bouton("Annuler", boite))
        attendre(lambda: s.dialogues() == [], "boîte d'impression fermée")
    # window.print() de la page elle-même : la même boîte, ouverte depuis la boucle.
    s.actionner(s.element("bouton-imprimer-page", principal(s)))
    boite = attendre(lambda: next(iter(s.dialogues()), None), "boîte d'impression (window.print)")
    s.actionner(s.bouton("Annuler", boite))
    attendre(lambda: s.dialogues() == [], "boîte d'impression fermée")


def pixels_png(chemin):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    image = GdkPixbuf.Pixbuf.new_from_file(chemin)
    return (image.get_width(), image.get_height(), image.get_has_alpha(), image.get_pixels())


def icone_embarquee():
    with open(os.path.join(RACINE, "icons", "32x32.rgba"), "rb") as f:
        return (32, 32, True, f.read())


def verifier_notifications(s, attendues):
    """Chaque notification vient d'Ombrelis, avec son entrée de bureau et l'icône embarquée."""
    recues = lignes_json(s.notifications)
    verifier([(n["titre"], n["corps"]) for n in recues] == attendues, f"notifications : {recues}")
    for n in recues:
        verifier((n["application"], n["entree"]) == ("Ombrelis", "fr.velmor.ombrelis"), f"origine : {n}")
        verifier(n["icone"].startswith("file://"), f"icône : {n['icone']}")
        from urllib.parse import unquote, urlsplit
        verifier(pixels_png(unquote(urlsplit(n["icone"]).path)) == icone_embarquee(), "l'icône embarquée")


def telechargement(s):
    demarrer(s, poste=poste_demo, notifications=True)
    existant = os.path.join(s.telechargements, "rapport.pdf")
    with open(existant, "w", encoding="utf-8") as f:
        f.write("ancien")
    page_serveur(s)
    s.actionner(s.element("lien-telechargement"))
    nouveau = os.path.join(s.telechargements, "rapport (2).pdf")
    attendre(lambda: os.path.exists(nouveau) and open(nouveau, "rb").read().startswith(b"%PDF"),
             "rapport (2).pdf téléchargé")
    with open(existant, encoding="utf-8") as f:
        verifier(f.read() == "ancien", "le fichier existant est intact")
    attendre(lambda: lignes_json(s.notifications), "une notification")
    verifier_notifications(s, [("Téléchargement terminé", "Le fichier est dans votre dossier Téléchargements.")])
    page_serveur(s)  # la page reste, sans page d'erreur
    # Un téléchargement coupé : une seule notification, celle de l'échec.
    s.actionner(s.element("lien-telechargement-coupe"))
    attendre(lambda: len(lignes_json(s.notifications)) >= 2, "notification de l'échec")
    verifier_notifications(s, [("Téléchargement terminé", "Le fichier est dans votre dossier Téléchargements."),
                               ("Téléchargement interrompu", "Le fichier n'a pas pu être enregistré.")])
    # Le nom réservé pour lui ne reste pas dans le dossier.
    attendre(lambda: not any(n.startswith("coupe") for n in os.listdir(s.telechargements)),
             "aucun reste du téléchargement coupé")
    page_serveur(s)


def port_ferme(s):
    """Un port où toute connexion est refusée, et qui le reste : la prise liée sans écouter
    le garde pour l'essai, aucun autre processus ne peut le prendre entre-temps."""
    import socket
    prise = socket.socket()
    prise.bind(("127.0.0.1", 0))
    s.prises.append(prise)
    return prise.getsockname()[1]


def montre_id(s, ident):
    element = s.chercher(s.application(), lambda o: s.attributs(o).get("id") == ident)
    return element is not None and s.montre(element)


def injoignable(s):
    import socket
    # Un serveur qui accepte la connexion sans jamais répondre : la sonde attend.
    muet = socket.socket()
    muet.bind(("127.0.0.1", 0))
    muet.listen(8)
    port = muet.getsockname()[1]
    s.demarrer_x()
    s.demarrer_accessibilite()
    s.ecrire_poste({"serveur": f"http://127.0.0.1:{port}/", "misesAJour": False})
    s.lancer()
    ligne = s.element("connexion")
    attendre(lambda: s.montre(ligne) and f"Connexion à http://127.0.0.1:{port}" in s.texte_sous(ligne)
             and "…" in s.texte_sous(ligne), "« Connexion à … »")
    attendre(lambda: montre_id(s, "reessayer"), "vue « Serveur injoignable »", delai=40)
    verifier("Serveur injoignable" in s.texte_sous(s.document(s.cadres()[0])), "titre de la vue")
    detail = s.texte(s.element("detail"))
    verifier(detail.strip() != "", "le message de la sonde est montré")
    verifier(montre_id(s, "changer"), "« Changer d'adresse » sans verrou")
    # Le serveur reprend la prise elle-même : le port ne change jamais de main.
    s.demarrer_serveur(prise=muet)
    muet.close()
    s.actionner(s.element("reessayer"))
    page_serveur(s)
    verifier(s.requetes("/api/bureau")[0]["agent"] == AGENT, "Réessayer sonde le serveur")


def reessayer_au_clavier(s):
    """Un nouvel essai manqué rend le focus à « Réessayer » : Entrée relance aussitôt."""
    import socket
    import threading
    # Un serveur qui ferme chaque connexion sans répondre : chaque sonde échoue vite.
    ferme = socket.socket()
    ferme.bind(("127.0.0.1", 0))
    ferme.listen(8)
    s.prises.append(ferme)
    sondes = []

    def accepter():
        while True:
            try:
                connexion, _ = ferme.accept()
            except OSError:
                return
            sondes.append(1)
            connexion.close()
    threading.Thread(target=accepter, daemon=True).start()
    s.demarrer_x()
    s.demarrer_accessibilite()
    s.ecrire_poste({"serveur": f"http://127.0.0.1:{ferme.getsockname()[1]}/", "misesAJour": False})
    s.lancer()
    attendre(lambda: montre_id(s, "reessayer"), "vue « Serveur injoignable »")
    bouton = s.element("reessayer")
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X de planivo")[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", str(fenetre)], check=True, timeout=20)
    s.touche("Tab")
    attendre(lambda: s.etat(bouton, "STATE_FOCUSED"), "« Réessayer » a le focus")
    for essai in (1, 2):
        avant = len(sondes)
        s.touche("Return")
        attendre(lambda: len(sondes) > avant, f"Entrée n° {essai} relance la sonde")
        attendre(lambda: s.texte(bouton) == "Réessayer" and s.etat(bouton, "STATE_ENABLED")
                 and s.etat(bouton, "STATE_FOCUSED"), f"« Réessayer » rendu, avec le focus, après l'essai {essai}")


def verrouille(s):
    port = port_ferme(s)
    s.demarrer_x()
    s.demarrer_accessibilite()
    s.ecrire_poste({"serveur": f"http://127.0.0.1:{port}/", "verrouillerServeur": True, "misesAJour": False})
    s.lancer()
    attendre(lambda: montre_id(s, "reessayer"), "vue « Serveur injoignable »")
    verifier(not montre_id(s, "changer"), "adresse verrouillée : pas de « Changer d'adresse »")


def changer_de_serveur(s):
    port = port_ferme(s)
    s.demarrer_x()
    s.demarrer_accessibilite()
    dossier = os.path.join(s.config, "fr.velmor.ombrelis")
    os.makedirs(dossier)
    fichier = os.path.join(dossier, "serveur.json")
    contenu = json.dumps({"serveur": f"http://127.0.0.1:{port}/"})
    with open(fichier, "w", encoding="utf-8") as f:
        f.write(contenu)
    s.lancer()
    attendre(lambda: montre_id(s, "changer"), "« Changer d'adresse »")
    for reponse in ("Annuler", "Changer d'adresse"):
        s.actionner(s.element("changer"))
        boite = attendre(lambda: next(iter(s.dialogues()), None), "boîte de confirmation")
        verifier(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Changer de serveur$"],
                                capture_output=True, text=True).stdout.strip() != "", "titre de la boîte")
        verifier("Vous allez quitter ce serveur pour en indiquer un autre." in s.texte_sous(boite),
                 "message de confirmation")
        s.actionner(s.bouton(reponse, boite))
        attendre(lambda: s.dialogues() == [], "boîte fermée")
        if reponse == "Annuler":
            verifier(montre_id(s, "reessayer") and not montre_id(s, "valider"), "Annuler ne change rien")
    attendre(lambda: montre_id(s, "valider") and not montre_id(s, "reessayer"), "formulaire de premier démarrage")
    verifier(s.texte(s.element("adresse")) == "", "champ d'adresse vide")
    with open(fichier, encoding="utf-8") as f:
        verifier(f.read() == contenu, "serveur.json intact")


def xprop_etat(fenetre):
    return subprocess.run(["xprop", "-id", str(fenetre), "_NET_WM_STATE", "WM_STATE"],
                          capture_output=True, text=True).stdout


def second_demarrage(s):
    demarrer(s, poste=poste_demo, gestionnaire_fenetres=True)
    page_serveur(s)
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X")[0]
    subprocess.run(["xdotool", "windowminimize", "--sync", str(fenetre)], check=True, timeout=20)
    attendre(lambda: "_NET_WM_STATE_HIDDEN" in xprop_etat(fenetre), "fenêtre réduite")
    second = s.lancer(garder=False)
    verifier(second.wait(timeout=30) == 0, "la seconde copie finit avec le statut 0")
    attendre(lambda: "_NET_WM_STATE_HIDDEN" not in xprop_etat(fenetre), "fenêtre rendue")
    attendre(lambda: s.etat(principal(s), "STATE_ACTIVE"), "fenêtre au premier plan")
    verifier(len(s.requetes("/api/bureau")) == 1, "la seconde copie ne sonde rien")
    verifier(s.app.poll() is None and len(s.cadres()) == 1, "une seule copie, une seule fenêtre")



def pair_lent_sur_l_instance(s):
    """Un processus de l'utilisateur goutte un octet toutes les 0,3 s sur la prise de
    l'instance unique, et revient dès qu'il est coupé : la fenêtre répond pendant ce temps,
    une vraie seconde copie passe la main, et une copie aux arguments démesurés aussi."""
    demarrer(s, poste=poste_demo)
    page_serveur(s)
    chemin = os.path.join(s.execution, "fr.velmor.ombrelis.prise")
    arret = threading.Event()
    coupures = []

    def goutter():
        while not arret.is_set():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as prise:
                try:
                    prise.connect(chemin)
                except OSError:
                    arret.wait(0.1)
                    continue
                debut = time.monotonic()
                try:
                    while not arret.wait(0.3):
                        prise.send(b"{")
                except OSError:
                    coupures.append(time.monotonic() - debut)

    fil = threading.Thread(target=goutter, daemon=True)
    fil.start()
    try:
        s.actionner(s.element("bouton-infos"))
        verifier(s.attendre_rapport("infos") == "refuse Command infos not allowed by ACL",
                 "le pont répond pendant la goutte")
        second = s.lancer(garder=False)
        verifier(second.wait(timeout=30) == 0, "une seconde copie pendant la goutte finit avec 0")
        grand = s.lancer(garder=False, arguments=["x" * 70000])
        verifier(grand.wait(timeout=30) == 0, "une seconde copie aux 70 000 octets d'arguments finit avec 0")
        attendre(lambda: coupures, "le pair lent coupé")
        verifier(all(1.5 < d < 6 for d in coupures), f"coupé à l'échéance du message : {coupures}")
    finally:
        arret.set()
        fil.join(timeout=10)
    verifier(not fil.is_alive(), "le pair lent s'arrête")
    verifier(s.app.poll() is None and len(s.cadres()) == 1, "une seule copie, une seule fenêtre")

def echec_demarrage(s):
    env = s.environnement()
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    p = s.lancer(env)
    verifier(p.wait(timeout=60) == 101, f"statut {p.returncode}")
    with open(s.erreurs, encoding="utf-8") as f:
        erreur = f.read()
    verifier(erreur.startswith("l'application n'a pas pu démarrer: "), f"sortie d'erreur : {erreur!r}")
    verifier(s.fichier_etats() is None, "pas de fichier d'état")


def fichiers_speciaux(s):
    """Un dossier, puis un tube nommé sans écrivain, à la place de chacun des trois fichiers
    lus au départ : chacun compte comme absent, et le départ va jusqu'au formulaire."""
    s.demarrer_x()
    s.demarrer_accessibilite()
    personnel = os.path.join(s.config, "fr.velmor.ombrelis")
    chemins = [os.path.join(s.machine, "Tessarin", "Planivo", "configuration.json"),
               os.path.join(personnel, "serveur.json"),
               os.path.join(personnel, ".window-state.json")]
    for forme in ("dossier", "tube"):
        for chemin in chemins:
            if os.path.isdir(chemin):
                os.rmdir(chemin)
            elif os.path.lexists(chemin):
                os.unlink(chemin)
            os.makedirs(os.path.dirname(chemin), exist_ok=True)
            if forme == "dossier":
                os.mkdir(chemin)
            else:
                os.mkfifo(chemin)
        app = s.lancer()
        attendre(lambda: montre_id(s, "valider"), f"formulaire de premier démarrage ({forme})")
        verifier(app.poll() is None, f"planivo tourne ({forme})")
        app.terminate()
        app.wait(timeout=30)


def geometrie(fenetre):
    sortie = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(fenetre)],
                            capture_output=True, text=True, check=True).stdout
    valeurs = dict(l.split("=") for l in sortie.split())
    return tuple(int(valeurs[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def fenetre_montree(fenetre):
    r = subprocess.run(["xwininfo", "-id", str(fenetre)], capture_output=True, text=True)
    return r.returncode == 0 and "Map State: IsViewable" in r.stdout


def fermer_fenetre(s, fenetre):
    """Fermeture par le raccourci du gestionnaire de fenêtres : une vraie demande de
    fermeture. Redonnée tant que la fenêtre est là (le focus peut tarder sous charge)."""
    def essai():
        # Une recherche (xdotool search) qui croise une fenêtre en cours de destruction
        # peut revenir vide : seule la fenêtre elle-même dit qu'elle n'est plus là.
        if not fenetre_montree(fenetre):
            return True
        subprocess.run(["xdotool", "windowactivate", "--sync", str(fenetre)], timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
        if active == str(fenetre):
            subprocess.run(["xdotool", "key", "alt+F4"], check=True, timeout=20)
        return False
    attendre(essai, f"fenêtre {fenetre} fermée", pas=0.5)


def lire_etats(s):
    with open(s.fichier_etats(), encoding="utf-8") as f:
        return json.load(f)


def etat_des_fenetres(s):
    ports = demarrer(s, poste=poste_demo, gestionnaire_fenetres=True)
    page_serveur(s)
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X")[0]
    subprocess.run(["xdotool", "windowsize", "--sync", str(fenetre), "1000", "700"], check=True, timeout=20)
    subprocess.run(["xdotool", "windowmove", "--sync", str(fenetre), "150", "90"], check=True, timeout=20)
    attendre(lambda: geometrie(fenetre)[2:] == (1000, 700), "taille changée")
    placee = geometrie(fenetre)
    fermer_fenetre(s, fenetre)
    verifier(s.app.wait(timeout=30) == 0, "la dernière fenêtre fermée finit l'application")
    etats = lire_etats(s)
    verifier(list(etats["principale"]) == ["width", "height", "x", "y", "prev_x", "prev_y",
                                             "maximized", "visible", "decorated", "fullscreen"],
             "les dix champs dans l'ordre")
    verifier((etats["principale"]["width"], etats["principale"]["height"]) == (1000, 700), f"{etats}")

    # Deuxième départ : même place, même taille ; on l'agrandit.
    s.lancer()
    page_serveur(s)
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X")[0]
    attendre(lambda: geometrie(fenetre) == placee, f"replacée en {placee}")
    affichage, etrangere = fenetre_etrangere(fenetre)
    etrangere.maximize()
    affichage.flush()
    attendre(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in xprop_etat(fenetre), "agrandie")
    # La première fenêtre secondaire prend la place retenue pour « fenetre-1 ».
    s.actionner(s.element("bouton-fenetre"))
    secondaire = attendre(lambda: [w for w in s.fenetres_x() if w != fenetre], "fenêtre secondaire")[0]
    cadre_nomme(s, "Fenêtre secondaire")
    avant = geometrie(secondaire)
    subprocess.run(["xdotool", "windowmove", "--sync", str(secondaire), "300", "200"], check=True, timeout=20)
    attendre(lambda: geometrie(secondaire) != avant, "fenêtre secondaire déplacée")
    fermer_fenetre(s, secondaire)
    attendre(lambda: len(s.cadres()) == 1, "fenêtre secondaire fermée")
    fermer_fenetre(s, fenetre)
    verifier(s.app.wait(timeout=30) == 0, "sortie ordonnée")
    etats = lire_etats(s)
    verifier(etats["principale"]["maximized"] is True, f"agrandie retenue : {etats['principale']}")
    verifier("fenetre-1" in etats, "la première fenêtre secondaire s'appelle fenetre-1")

    # Troisième départ : agrandie de nouveau, et fenetre-1 reprend sa place.
    s.lancer()
    page_serveur(s)
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X")[0]
    attendre(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in xprop_etat(fenetre), "agrandie au départ")
    s.actionner(s.element("bouton-fenetre"))
    secondaire = attendre(lambda: [w for w in s.fenetres_x() if w != fenetre], "fenêtre secondaire")[0]
    # La place est lue par GTK lui-même (repère du cadre) : on la relit à la fermeture.
    retenue = (etats["fenetre-1"]["x"], etats["fenetre-1"]["y"])
    verifier(retenue != (0, 0), f"fenetre-1 retenue : {etats['fenetre-1']}")
    fermer_fenetre(s, secondaire)
    attendre(lambda: len(s.cadres()) == 1, "fenêtre secondaire fermée")
    fermer_fenetre(s, fenetre)
    verifier(s.app.wait(timeout=30) == 0, "sortie ordonnée")
    etats = lire_etats(s)
    verifier((etats["fenetre-1"]["x"], etats["fenetre-1"]["y"]) == retenue,
             f"fenetre-1 replacée en {retenue} : {etats['fenetre-1']}")
    verifier(etats["principale"]["maximized"] is True, "toujours agrandie")


def plateau_icone(s):
    """Ce qu'un bureau lit de l'icône : titre et infobulle « Ombrelis », une icône qui n'est
    qu'un menu, l'image embarquée en ARGB32 (ordre du réseau) sans fichier à lire. Activate
    et SecondaryActivate n'ouvrent rien : ils répondent par une erreur, et l'hôte montre le
    menu ; la fenêtre réduite le reste."""
    import dbus
    _, plateau = demarrer_avec_plateau(s, serveur=False, gestionnaire_fenetres=True)
    proprietes = plateau.proprietes()
    attendues = {"Id": "fr.velmor.ombrelis.principale", "Category": "ApplicationStatus",
                 "Title": "Ombrelis", "Status": "Active", "ToolTip": ("", [], "Ombrelis", ""),
                 "ItemIsMenu": True}
    lues = {k: proprietes.get(k) for k in attendues}
    verifier(lues == attendues, f"propriétés : {lues}")
    with open(os.path.join(RACINE, "icons", "32x32.rgba"), "rb") as f:
        rgba = f.read()
    argb = b"".join(rgba[i + 3:i + 4] + rgba[i:i + 3] for i in range(0, len(rgba), 4))
    verifier([(w, h, bytes(o)) for w, h, o in proprietes["IconPixmap"]] == [(32, 32, argb)],
             "IconPixmap : l'icône embarquée en ARGB32")
    verifier(proprietes["IconName"] in ("", "fr.velmor.ombrelis"), f"nom d'icône : {proprietes['IconName']}")
    verifier(str(proprietes["Menu"]).startswith("/"), f"menu : {proprietes['Menu']}")

    s.element("adresse")
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X")[0]
    subprocess.run(["xdotool", "windowminimize", "--sync", str(fenetre)], check=True, timeout=20)
    attendre(lambda: "_NET_WM_STATE_HIDDEN" in xprop_etat(fenetre), "fenêtre réduite")
    for methode in ("Activate", "SecondaryActivate", "ContextMenu"):
        try:
            plateau.appeler(methode, dbus.Int32(10), dbus.Int32(10))
            raise Echec(f"{methode} accepté : l'hôte ne saurait pas qu'il doit montrer le menu")
        except dbus.exceptions.DBusException as erreur:
            verifier(erreur.get_dbus_name() == "org.freedesktop.DBus.Error.NotSupported", f"{methode} : {erreur}")
    plateau.entrees()  # l'icône répond encore : les appels ont été traités
    verifier("_NET_WM_STATE_HIDDEN" in xprop_etat(fenetre) and s.dialogues() == [] and len(s.cadres()) == 1,
             "rien d'ouvert")
    verifier(s.app.poll() is None, "planivo tourne")

    # Installée (son image dans le thème hicolor), l'icône se donne aussi par son nom.
    apps = os.path.join(s.dossier, "partage", "icons", "hicolor", "32x32", "apps")
    os.makedirs(apps)
    shutil.copy(os.path.join(RACINE, "icons", "32x32.png"), os.path.join(apps, "fr.velmor.ombrelis.png"))
    s.app.terminate()
    s.app.wait(timeout=30)
    env = s.environnement()
    env["XDG_DATA_DIRS"] = os.pathsep.join([os.path.join(s.dossier, "partage"), "/usr/local/share", "/usr/share"])
    s.lancer(env)
    verifier(s.plateau().propriete("IconName") == "fr.velmor.ombrelis", "nom d'icône du thème")


def fenetre_retenue_cachee(s):
    """Une entrée « visible » fausse ne cache pas la fenêtre : elle s'ouvre, montrée, à sa place."""
    dossier = os.path.join(s.config, "fr.velmor.ombrelis")
    os.makedirs(dossier)
    with open(os.path.join(dossier, ".window-state.json"), "w", encoding="utf-8") as f:
        json.dump({"principale": {"width": 1000, "height": 700, "x": 120, "y": 80, "prev_x": 120,
                                  "prev_y": 80, "maximized": False, "visible": False, "decorated": True,
                                  "fullscreen": False}}, f)
    demarrer(s, poste=poste_demo)
    page_serveur(s)
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X montrée")[0]
    attendre(lambda: geometrie(fenetre)[2:] == (1000, 700), "taille retenue")


def fenetre_etrangere(fenetre):
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11
    Gdk.init([])
    affichage = Gdk.Display.get_default()
    return affichage, GdkX11.X11Window.foreign_new_for_display(affichage, fenetre)


def plein_ecran(s):
    demarrer(s, poste=poste_demo, gestionnaire_fenetres=True)
    page_serveur(s)
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X")[0]
    affichage, etrangere = fenetre_etrangere(fenetre)
    etrangere.fullscreen()
    affichage.flush()
    attendre(lambda: "_NET_WM_STATE_FULLSCREEN" in xprop_etat(fenetre), "plein écran")
    fermer_fenetre(s, fenetre)
    verifier(s.app.wait(timeout=30) == 0, "sortie ordonnée")
    verifier(lire_etats(s)["principale"]["fullscreen"] is True, f"retenu : {lire_etats(s)}")
    s.lancer()
    page_serveur(s)
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X")[0]
    attendre(lambda: "_NET_WM_STATE_FULLSCREEN" in xprop_etat(fenetre), "plein écran au départ suivant")


def taille_demesuree(s):
    # Une taille retenue au-delà de INT_MAX : ramenée à l'écran, sans plainte de GTK.
    dossier = os.path.join(s.config, "fr.velmor.ombrelis")
    os.makedirs(dossier, exist_ok=True)
    with open(os.path.join(dossier, ".window-state.json"), "w", encoding="utf-8") as f:
        json.dump({"principale": {"width": 4294967295, "height": 4294967295, "x": 20, "y": 20,
                                  "prev_x": 0, "prev_y": 0, "maximized": False, "visible": True,
                                  "decorated": True, "fullscreen": False}}, f)
    demarrer(s, poste=poste_demo, gestionnaire_fenetres=True)
    page_serveur(s)
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X")[0]
    largeur, hauteur = geometrie(fenetre)[2:]
    verifier(0 < largeur <= 1600 and 0 < hauteur <= 1000, f"taille {largeur}x{hauteur}")
    with open(s.erreurs, encoding="utf-8") as f:
        erreurs = f.read()
    verifier("CRITICAL" not in erreurs, f"sortie d'erreur : {erreurs[-2000:]}")


# --- L'icône de notification, pilotée par un hôte factice -----------------------------

MENU = [("standard", "Ouvrir Ombrelis"), ("separator", ""), ("standard", "Rechercher les mises à jour…"),
        ("standard", "Changer de serveur…"), ("separator", ""), ("standard", "Quitter")]


def demarrer_avec_plateau(s, **options):
    s.demarrer_x(options.pop("gestionnaire_fenetres", False))
    s.demarrer_accessibilite()
    s.demarrer_plateau(options.pop("refuser_premiere", False))
    ports = s.demarrer_serveur() if options.pop("serveur", True) else None
    poste = options.pop("poste", None)
    if poste is not None:
        s.ecrire_poste(poste(ports) if callable(poste) else poste)
    s.lancer()
    return ports, s.plateau()


def plateau_menu(s):
    _, plateau = demarrer_avec_plateau(s, serveur=False)
    entrees = plateau.entrees()
    verifier([(e["type"], e["label"]) for e in entrees] == MENU, f"menu : {entrees}")
    verifier(all(e["enabled"] and e["visible"] and not e["shortcut"] for e in entrees),
             f"toutes actives, visibles, sans raccourci : {entrees}")
    verifier([e["label"].count("\u2026") for e in entrees] == [0, 0, 1, 1, 0, 0]
             and not any("..." in e["label"] for e in entrees), "« … » en un seul caractère")
    verifier(str(plateau.propriete("Status")) == "Active", "icône active")


def plateau_inscription_manquee(s):
    """L'hôte refuse la première inscription : l'icône s'inscrit quand même, avec son menu,
    sans que l'utilisateur ait à relancer Ombrelis."""
    _, plateau = demarrer_avec_plateau(s, serveur=False, refuser_premiere=True)
    entrees = plateau.entrees()
    verifier([(e["type"], e["label"]) for e in entrees] == MENU, f"menu : {entrees}")
    verifier(str(plateau.propriete("Title")) == "Ombrelis", "l'icône d'Ombrelis")


def plateau_gardien_tardif(s):
    """Le gardien n'arrive qu'après planivo, puis redémarre pendant qu'il tourne (bureau
    relancé, panneau tombé) : l'icône s'inscrit chaque fois, et son menu répond au nouveau."""
    s.demarrer_x()
    s.demarrer_accessibilite()
    s.lancer()
    s.element("adresse")
    gardien = s.demarrer_plateau()
    plateau = s.plateau()
    verifier([(e["type"], e["label"]) for e in plateau.entrees()] == MENU, "menu au premier gardien")
    gardien.terminate()
    gardien.wait(timeout=30)
    s.demarrer_plateau()
    attendre(lambda: len(lignes_json(s.inscriptions)) >= 2, "inscrite de nouveau au gardien relancé")
    derniere = lignes_json(s.inscriptions)[-1]
    verifier(derniere == lignes_json(s.inscriptions)[0], f"la même icône : {lignes_json(s.inscriptions)}")
    plateau = s.plateau()
    verifier(str(plateau.propriete("Title")) == "Ombrelis", "l'icône d'Ombrelis")
    plateau.cliquer("Quitter")
    verifier(s.app.wait(timeout=30) == 0, f"statut {s.app.returncode}")


def icone_privee_speciale(s):
    """Un tube nommé, puis un lien vers /dev/zero, à la place du fichier de l'icône privée :
    rien ne l'attend ni ne le lit. L'icône s'inscrit, le serveur est joint, et la
    notification qui suit trouve l'icône réécrite en fichier ordinaire."""
    s.demarrer_x()
    s.demarrer_accessibilite()
    s.demarrer_notifications()
    s.demarrer_plateau()
    ports = s.demarrer_serveur()
    s.ecrire_poste(poste_demo(ports))
    dossier = os.path.join(s.execution, "fr.velmor.ombrelis")
    os.makedirs(dossier, mode=0o700)
    icone = os.path.join(dossier, "icone.png")
    for forme, preparer in (("tube", os.mkfifo), ("/dev/zero", lambda c: os.symlink("/dev/zero", c))):
        if os.path.lexists(icone):
            os.unlink(icone)
        preparer(icone)
        vues = len(s.requetes("/api/bureau"))
        s.lancer()
        s.plateau()
        attendre(lambda: len(s.requetes("/api/bureau")) > vues, f"serveur joint ({forme})")
        page_serveur(s)
        notifiees = len(lignes_json(s.notifications))
        s.actionner(s.element("lien-telechargement"))
        attendre(lambda: len(lignes_json(s.notifications)) > notifiees, f"notification ({forme})")
        verifier(os.path.isfile(icone) and not os.path.islink(icone), f"icône réécrite ({forme})")
        verifier_notifications(s, [("Téléchargement terminé", "Le fichier est dans votre dossier "
                                                             "Téléchargements.")] * (notifiees + 1))
        s.app.terminate()
        s.app.wait(timeout=30)


def plateau_repli(s):
    """Sans gardien, une zone de notification XEmbed (trayer) reçoit l'icône : infobulle
    « Ombrelis », le même menu d'un clic de l'un ou l'autre bouton, et « Quitter » qui
    finit ; un gardien arrivé ensuite prend l'icône, retirée de la zone XEmbed."""
    s.demarrer_x()
    s.demarrer_accessibilite()
    s._garder(lancer_enfant(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                             "--width", "200", "--heighttype", "pixel", "--height", "32"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def fenetres(*criteres):
        return subprocess.run(["xdotool", "search", "--onlyvisible", *criteres],
                              capture_output=True, text=True).stdout.split()
    attendre(lambda: fenetres("--classname", "^panel$"), "la zone de notification de trayer")
    s.lancer()
    icone = attendre(lambda: fenetres("--class", "^fr.velmor.ombrelis$"), "l'icône dans la zone XEmbed")[0]

    def menu_montre():
        return [o for o in (s.chercher(s.application(), lambda o: o.getRoleName() == "menu item"
                                       and o.name == "Quitter" and s.montre(o)),) if o]
    for bouton in ("1", "3"):
        subprocess.run(["xdotool", "mousemove", "--window", icone, "10", "10", "click", bouton],
                       check=True, timeout=20)
        quitter = attendre(menu_montre, f"menu au clic du bouton {bouton}")[0]
        menu = quitter.parent
        vues = [(e.getRoleName(), e.name) for e in menu]
        verifier(vues == [("menu item" if t == "standard" else "separator", l) for t, l in MENU],
                 f"menu : {vues}")
        if bouton == "1":
            s.touche("Escape")
            attendre(lambda: not menu_montre(), "menu refermé")
    s.touche("Escape")
    attendre(lambda: not menu_montre(), "menu refermé")

    def infobulle():
        return [f for f in s.fenetres_x() if "_NET_WM_WINDOW_TYPE_TOOLTIP" in subprocess.run(
            ["xprop", "-id", str(f), "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout]

    def survoler():
        # Le pointeur sort puis revient : l'infobulle vient d'un survol. Son texte n'est pas
        # dans l'arbre d'accessibilité ; c'est celui de l'icône (gtk_status_icon_set_tooltip_text).
        subprocess.run(["xdotool", "mousemove", "0", "0", "mousemove", "--window", icone, "12", "12",
                        "mousemove", "--window", icone, "14", "14"], check=True, timeout=20)
        return attendre(infobulle, "une infobulle", delai=3)
    attendre(survoler, "infobulle au survol de l'icône", pas=0)

    s.demarrer_plateau()
    s.plateau()
    attendre(lambda: not fenetres("--class", "^fr.velmor.ombrelis$"), "icône retirée de la zone XEmbed")
    s.plateau().cliquer("Quitter")
    verifier(s.app.wait(timeout=30) == 0, f"statut {s.app.returncode}")


def titre_de_boite(titre):
    """Une boîte de dialogue montrée avec ce titre (la fenêtre principale s'appelle aussi
    « Ombrelis » : seul compte le type de fenêtre « dialogue »)."""
    fenetres = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{titre}$"],
                              capture_output=True, text=True).stdout.split()
    return any("_NET_WM_WINDOW_TYPE_DIALOG" in subprocess.run(
        ["xprop", "-id", f, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout for f in fenetres)


def boite(s, titre, message):
    """La seule boîte ouverte ; son titre (fenêtre X) et son message (accessibilité)."""
    b = attendre(lambda: next(iter(s.dialogues()), None), f"boîte « {titre} »")
    attendre(lambda: titre_de_boite(titre), f"titre « {titre} »")
    attendre(lambda: message in s.texte_sous(b), f"message « {message} » (lu : {s.texte_sous(b)!r})")
    verifier(len(s.dialogues()) == 1, "une seule boîte")
    return b


def repondre(s, b, bouton):
    s.actionner(s.bouton(bouton, b))
    attendre(lambda: s.dialogues() == [], "boîte fermée")


def plateau_ouvrir(s):
    _, plateau = demarrer_avec_plateau(s, poste=poste_demo, gestionnaire_fenetres=True)
    page_serveur(s)
    fenetre = attendre(lambda: s.fenetres_x(), "fenêtre X")[0]
    subprocess.run(["xdotool", "windowminimize", "--sync", str(fenetre)], check=True, timeout=20)
    attendre(lambda: "_NET_WM_STATE_HIDDEN" in xprop_etat(fenetre), "fenêtre réduite")
    plateau.cliquer("Ouvrir Ombrelis")
    attendre(lambda: "_NET_WM_STATE_HIDDEN" not in xprop_etat(fenetre), "fenêtre rendue")
    attendre(lambda: s.etat(principal(s), "STATE_ACTIVE"), "fenêtre au premier plan")
    verifier(len(s.cadres()) == 1, "toujours une seule fenêtre")


def plateau_mises_a_jour(s):
    # Sans serveur configuré : rien. Le clic suivant (une boîte) n'est traité qu'après lui,
    # sur le même fil : une fois la boîte là, la recherche aurait déjà été lancée.
    port, plateau = demarrer_avec_plateau(s)
    s.element("adresse")
    plateau.cliquer("Rechercher les mises à jour…")
    plateau.cliquer("Changer de serveur…")
    b = boite(s, "Changer de serveur", "Vous allez quitter ce serveur pour en indiquer un autre.")
    repondre(s, b, "Annuler")
    verifier(s.requetes() == [], f"aucune requête sans serveur : {s.requetes()}")

    # Avec un serveur, même quand le poste coupe les vérifications automatiques.
    s.app.terminate()
    s.app.wait(timeout=30)
    s.ecrire_poste({"serveur": f"http://127.0.0.1:{port[0]}/", "misesAJour": False})
    s.lancer()
    plateau = s.plateau()
    page_serveur(s)
    verifier(not [r for r in s.requetes() if "/mise-a-jour/" in r["chemin"]], "pas de vérification automatique")
    plateau.cliquer("Rechercher les mises à jour…")
    # Le serveur de démonstration parle HTTP : la vérification lancée refuse de l'interroger
    # (la requête elle-même est vue par le cas mise_a_jour, en HTTPS).
    b = boite(s, "Mise à jour impossible", "Le serveur n'a pas pu être interrogé : The configured updater "
                                           "endpoint must use a secure protocol like `https`.")
    repondre(s, b, "OK")
    page_serveur(s)


def plateau_changer_de_serveur(s):
    _, plateau = demarrer_avec_plateau(s, poste=poste_demo)
    page_serveur(s)
    plateau.cliquer("Changer de serveur…")
    repondre(s, boite(s, "Changer de serveur", "Vous allez quitter ce serveur pour en indiquer un autre."), "Annuler")
    page_serveur(s)
    plateau.cliquer("Changer de serveur…")
    repondre(s, boite(s, "Changer de serveur", "Vous allez quitter ce serveur pour en indiquer un autre."),
             "Changer d'adresse")
    attendre(lambda: montre_id(s, "valider") and not montre_id(s, "reessayer"), "formulaire de premier démarrage")
    verifier(s.texte(s.element("adresse")) == "", "champ d'adresse vide")
    verifier(s.fichier_serveur() is None, "aucun fichier personnel écrit")


def plateau_verrouille(s):
    _, plateau = demarrer_avec_plateau(s, poste=lambda ports: poste_demo(ports, verrouillerServeur=True))
    page_serveur(s)
    plateau.cliquer("Changer de serveur…")
    repondre(s, boite(s, "Ombrelis", "L'adresse du serveur est fixée par votre service informatique."), "OK")
    page_serveur(s)
    verifier(len(s.requetes("/")) == 1, "la fenêtre reste sur le serveur")


def plateau_quitter(s):
    _, plateau = demarrer_avec_plateau(s, poste=poste_demo)
    page_serveur(s)
    plateau.cliquer("Quitter")
    verifier(s.app.wait(timeout=30) == 0, f"statut {s.app.returncode}")
    verifier("principale" in lire_etats(s), f"état des fenêtres : {lire_etats(s)}")


# --- Une mise à jour entière, de l'icône au départ de l'installeur ---------------------

ARGUMENTS = ["--alpha", "b c"]
# Un paquet Windows Installer (signature de fichier composé) : sous Linux, la couche système
# lance alors « msiexec.exe » par le PATH, où l'essai met son installeur de remplacement.
# La cible est le système de la construction : « linux » ici, « windows » pour l'exécutable livré.
CIBLE = "linux"
REQUETE_MAJ = f"/api/bureau/mise-a-jour/{CIBLE}/x86_64/nsis/1.0.5"
AGENT_MAJ = "Ombrelis-MiseAJour/1.0.5"
PAQUET = bytes.fromhex("d0cf11e0a1b11ae1") + b"paquet d'essai " * 64


class ServeurMiseAJour:
    """Le serveur de l'organisation en HTTPS sur 127.0.0.1 (certificat de l'autorité d'essai) :
    sonde, page, manifeste de la version 1.0.6 et paquet signé par la clé jetable."""

    def __init__(self, s, paquet_servi):
        import base64
        import ssl
        import threading
        from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
        dossier = os.environ["OMBRELIS_MISE_A_JOUR"]
        paquet = os.path.join(s.dossier, "paquet")
        with open(paquet, "wb") as f:
            f.write(PAQUET)
        subprocess.run(["minisign", "-S", "-s", os.path.join(dossier, "cle.sec"), "-m", paquet,
                        "-x", paquet + ".minisig", "-t", "version:1.0.6"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        with open(paquet + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        self.requetes = []
        serveur = self

        class Gestionnaire(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def envoyer(self, code, type_, corps):
                self.send_response(code)
                self.send_header("Content-Type", type_)
                self.send_header("Content-Length", str(len(corps)))
                self.end_headers()
                self.wfile.write(corps)

            def do_GET(self):
                serveur.requetes.append((self.path, self.headers.get("User-Agent"), self.headers.get("Accept")))
                if self.path == "/api/bureau":
                    self.envoyer(200, "application/json", b'{"logiciel":"planivo"}')
                elif self.path == "/":
                    self.envoyer(200, "text/html; charset=utf-8",
                                 "<!doctype html><title>Planivo</title><h1 id=titre>Planivo de démonstration</h1>".encode())
                elif self.path == REQUETE_MAJ:
                    manifeste = {"version": "1.0.6", "notes": "Corrections", "pub_date": "2026-12-01T00:00:00Z",
                                 "platforms": {f"{CIBLE}-x86_64-nsis": {"url": f"{serveur.adresse}paquet/1.0.6",
                                                                       "signature": signature}}}
                    self.envoyer(200, "application/json", json.dumps(manifeste).encode())
                elif self.path == "/paquet/1.0.6":
                    self.envoyer(200, "application/octet-stream", paquet_servi)
                else:
                    self.envoyer(404, "text/plain", b"")

        contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexte.load_cert_chain(os.path.join(dossier, "serveur.pem"), os.path.join(dossier, "serveur.cle"))
        self.http = ThreadingHTTPServer(("127.0.0.1", 0), Gestionnaire)
        self.http.daemon_threads = True
        self.http.socket = contexte.wrap_socket(self.http.socket, server_side=True)
        self.adresse = f"https://127.0.0.1:{self.http.server_address[1]}/"
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def fermer(self):
        self.http.shutdown()
        self.http.server_close()


def preparer_mise_a_jour(s, paquet_servi):
    s.demarrer_x()
    s.demarrer_accessibilite()
    s.demarrer_plateau()
    serveur = ServeurMiseAJour(s, paquet_servi)
    s.fermetures.append(serveur.fermer)
    s.temporaire = os.path.join(s.dossier, "tmp")
    os.mkdir(s.temporaire)
    s.installeur = os.path.join(s.dossier, "installeur.txt")
    with open(os.path.join(s.bin, "msiexec.exe"), "w", encoding="utf-8") as f:
        # Un argument par ligne ; le paquet reçu est copié à côté.
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{s.installeur}.partiel"\n'
                f'cp "$2" "{s.installeur}.paquet"\nmv "{s.installeur}.partiel" "{s.installeur}"\n')
    os.chmod(os.path.join(s.bin, "msiexec.exe"), 0o755)
    s.ecrire_poste({"serveur": serveur.adresse, "misesAJour": False})
    env = s.environnement()
    env["TMPDIR"] = s.temporaire
    s.lancer(env, arguments=ARGUMENTS)
    plateau = s.plateau()
    # La vue web ne fait confiance qu'au magasin du système : elle refuse le certificat et
    # la page n'est pas montrée. La sonde, par le client de la copie d'essai, passe.
    attendre(lambda: any(r[0] == "/api/bureau" for r in serveur.requetes), "la sonde en HTTPS")
    plateau.cliquer("Rechercher les mises à jour…")
    offre = boite(s, "Mise à jour disponible", "La version 1.0.6")
    message = ("La version 1.0.6 de Ombrelis est disponible (vous avez la version 1.0.5).\n\n"
               "L'application redémarrera après l'installation.")
    verifier(s.chercher(offre, lambda o: s.texte(o) == message) is not None,
             f"message de l'offre : {s.texte_sous(offre)!r}")
    requete = [r for r in serveur.requetes if "/mise-a-jour/" in r[0]]
    verifier([r[:2] for r in requete] == [(REQUETE_MAJ, AGENT_MAJ)],
             f"requête : {requete}")
    s.actionner(s.bouton("Installer maintenant", offre))
    return serveur


def mise_a_jour(s):
    serveur = preparer_mise_a_jour(s, PAQUET)
    verifier(s.app.wait(timeout=60) == 0, f"statut {s.app.returncode} après le départ de l'installeur")
    attendre(lambda: os.path.exists(s.installeur), "l'installeur de remplacement a été lancé")
    with open(s.installeur, encoding="utf-8") as f:
        recus = f.read().splitlines()
    verifier(len(recus) == 6, f"arguments de l'installeur : {recus}")
    paquet = recus[1]
    verifier(os.path.dirname(paquet) == s.temporaire and paquet.endswith(".msi"), f"paquet écrit : {paquet}")
    # La ligne de paramètres de Windows, découpée comme Windows la découpe pour msiexec.
    verifier(recus == ["/i", paquet, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                       'LAUNCHAPPARGS=--alpha %22b c%22'], f"arguments de l'installeur : {recus}")
    with open(s.installeur + ".paquet", "rb") as f:
        verifier(f.read() == PAQUET, "l'installeur reçoit le paquet vérifié")
    telechargement = [r for r in serveur.requetes if r[0] == "/paquet/1.0.6"]
    verifier([r[1:] for r in telechargement] == [(AGENT_MAJ, "application/octet-stream")], f"{telechargement}")


def mise_a_jour_alteree(s):
    altere = bytearray(PAQUET)
    altere[-1] ^= 1
    preparer_mise_a_jour(s, bytes(altere))
    b = boite(s, "Mise à jour impossible", "L'installation a échoué : ")
    verifier(s.chercher(b, lambda o: s.texte(o) == "L'installation a échoué : The signature verification failed")
             is not None, f"message : {s.texte_sous(b)!r}")
    verifier(os.listdir(s.temporaire) == [], f"rien dans le dossier temporaire : {os.listdir(s.temporaire)}")
    verifier(not os.path.exists(s.installeur) and not os.path.exists(s.installeur + ".partiel"),
             "aucun installeur lancé")
    repondre(s, b, "OK")
    verifier(s.app.poll() is None and len(s.cadres()) == 1, "l'application continue")



# --- Ce qu'un cadre étranger peut encore faire, contre des serveurs qui consignent tout ---------

def preparer_cadres(s, etranger_pages, accueil_corps, meme_site_pages=None, pages=None):
    """L'organisation sur 127.0.0.1, un autre port du même hôte, un serveur étranger sur
    127.0.0.2 ; chacun consigne chaque requête."""
    s.demarrer_x()
    s.demarrer_accessibilite()
    etranger = ServeurConsigne(s, "127.0.0.2")
    meme_site = ServeurConsigne(s, "127.0.0.1")
    org = organisation(s, None, pages)
    for serveur, pages_ in ((etranger, etranger_pages), (meme_site, meme_site_pages or {})):
        serveur.pages.update(pages_(s, org, etranger, meme_site) if callable(pages_) else pages_)
    org.pages["/"] = page("Planivo de démonstration",
                          accueil_corps.format(etranger=etranger.origine, meme_site=meme_site.origine,
                                               org=org.origine)
                          + f'<a id="temoin" href="{etranger.origine}/temoin">témoin</a>')
    s.lancer()
    page_serveur(s)
    return org, meme_site, etranger


def temoin(s, etranger, deja=()):
    """Un lien de notre page remis à l'ouvreur, décidé à l'action : tout ce qui a été
    demandé avant lui est passé par la règle quand il arrive."""
    s.actionner(s.element("temoin", principal(s)))
    attendre(lambda: s.ouvertures_consignees()[-1:] == [f"{etranger.origine}/temoin"], "le témoin à l'ouvreur")
    verifier(s.ouvertures_consignees() == [*deja, f"{etranger.origine}/temoin"],
             f"rien d'autre à l'ouvreur : {s.ouvertures_consignees()}")


def boites_de_script(s):
    cadre = page("Cadre", """<script>
const mot = prompt("Session expirée : mot de passe");
alert("Attention");
const oui = confirm("Continuer ?");
fetch("/rapport?prompt=" + encodeURIComponent(String(mot)) + "&confirm=" + oui);
</script>""")
    accueil = """<iframe src="{etranger}/cadre"></iframe>
<a id="suivante" href="/deux">suivante</a>
<script>window.addEventListener("beforeunload", (e) => {{ e.preventDefault(); e.returnValue = "Quitter ?"; }});
const mot = prompt("Votre mot de passe");
fetch("/rapport?page=" + encodeURIComponent(String(mot)));</script>"""
    org, _, etranger = preparer_cadres(s, {"/cadre": cadre}, accueil, pages={"/deux": page("Deuxième page")})
    # Ni le cadre ni la page n'ouvrent de boîte : prompt répond null, confirm non.
    attendre(lambda: etranger.recues("/rapport"), "le cadre étranger finit son script")
    verifier([r["chemin"] for r in etranger.recues("/rapport")] == ["/rapport?prompt=null&confirm=false"],
             f"reçu par l'étranger : {etranger.chemins()}")
    attendre(lambda: org.recues("/rapport"), "la page finit son script")
    verifier([r["chemin"] for r in org.recues("/rapport")] == ["/rapport?page=null"], f"{org.chemins()}")
    verifier(s.dialogues() == [], f"aucune boîte : {s.dialogues()}")
    # Une page qui retient son départ (beforeunload) laisse partir, sans boîte.
    s.actionner(s.element("suivante"))
    page_serveur(s, "Deuxième page")
    verifier(s.dialogues() == [] and s.ouvertures_consignees() == [], "ni boîte ni ouvreur")


CADRE_SANS_GESTE = """<a id="blank" href="{etranger}/par-lien" target="_blank">lien</a>
<form id="f" method="post" action="{etranger}/haut" target="_top"><input name="q" value="1"></form>
<button id="rafale" onclick="for (let i = 0; i < 20; i++) window.open('{etranger}/rafale?' + i)">rafale</button>
<script>
document.getElementById("f").submit();
window.open("{etranger}/ouvert");
window.open("mailto:piege@example.org");
document.getElementById("blank").click();
for (let i = 0; i < 20; i++) window.open("{etranger}/boucle?" + i);
// Après la requête et la lecture de son journal, tout ce qui précède est passé par la règle.
fetch("/fini");
</script>"""


def cadre_etranger_sans_geste(s):

    def pages(s, org, etranger, meme_site):
        return {"/cadre": page("Cadre étranger", CADRE_SANS_GESTE.format(etranger=etranger.origine)),
                "/haut": page("Haut")}
    _, _, etranger = preparer_cadres(s, pages, '<iframe width=600 height=200 src="{etranger}/cadre"></iframe>')
    attendre(lambda: etranger.recues("/fini"), "le cadre a tout tenté")
    temoin(s, etranger)
    verifier(not [c for c in etranger.chemins() if c.split("?")[0] in ("/ouvert", "/boucle", "/par-lien")],
             f"aucune fenêtre ni navigation du cadre : {etranger.chemins()}")
    page_serveur(s)
    # Un vrai clic dans le cadre : une seule remise pour les vingt window.open de ce geste.
    s.cliquer(s.element("rafale"))
    attendre(lambda: len(s.ouvertures_consignees()) == 2, "une remise pour le clic")
    temoin(s, etranger, [f"{etranger.origine}/temoin", f"{etranger.origine}/rafale?0"])
    verifier(len(s.cadres()) == 1, "aucune fenêtre ouverte")


def liste_debordee(s):
    # Même site que l'organisation, comme le cadre : WebKit laisse ce cadre remplacer la tête.
    lent = ServeurConsigne(s, "127.0.0.1", {"/lent": Reponse(page("Lent").corps, delai=2)})

    def pages_meme_site(s, org, etranger, meme_site):
        return {"/cadre": page("Cadre du même site", f"""<script>
top.location.href = "{lent.origine}/lent";
// Une fois la navigation de tête partie, quatre-vingts cadres calés par-dessus.
setTimeout(() => {{
  for (let i = 0; i < 80; i++) {{
    const f = document.createElement("iframe");
    f.src = "/cale?" + i;
    document.body.appendChild(f);
  }}
  // Les cadres calés tiennent les connexions vers ce port : le compte rendu passe ailleurs.
  fetch("{etranger.origine}/ajoutes", {{mode: "no-cors"}});
}}, 300);
</script>"""), "/cale": Reponse(calee=True)}
    # Les sous-cadres calés ne répondent jamais : leurs navigations restent en vol.
    org, meme_site, etranger = preparer_cadres(s, {}, '<iframe src="{meme_site}/cadre"></iframe>',
                                               meme_site_pages=pages_meme_site)
    attendre(lambda: etranger.recues("/ajoutes"),
             lambda: f"les 80 cadres ajoutés : {etranger.chemins()} {meme_site.chemins()[:5]} {lent.chemins()}")
    attendre(lambda: "/lent" in lent.repondues, "la page lente a répondu")
    temoin(s, etranger)
    page_serveur(s)


def liste_pleine(s):
    # Soixante-dix sous-cadres qui ne répondront jamais : la liste des navigations en vol
    # est pleine d'entrées mortes. Une navigation de notre page doit encore y trouver place.
    def pages_meme_site(s, org, etranger, meme_site):
        return {"/cadre": page("Cadre du même site", f"""<script>
for (let i = 0; i < 70; i++) {{
  const f = document.createElement("iframe");
  f.src = "/cale?" + i;
  document.body.appendChild(f);
}}
setTimeout(() => fetch("{etranger.origine}/ajoutes", {{mode: "no-cors"}}), 300);
</script>"""), "/cale": Reponse(calee=True)}
    accueil = ('<iframe src="{meme_site}/cadre"></iframe>'
               '<a id="dehors" href="#" onclick="location.href=\'{etranger}/dehors\'; return false;">dehors</a>')
    org, meme_site, etranger = preparer_cadres(s, {"/dehors": page("Dehors")}, accueil,
                                               meme_site_pages=pages_meme_site)
    attendre(lambda: etranger.recues("/ajoutes"), "les 70 cadres ajoutés")
    s.actionner(s.element("dehors", principal(s)))
    dehors = f"{etranger.origine}/dehors"
    attendre(lambda: s.ouvertures_consignees() == [dehors],
             lambda: f"la page de notre serveur remise à l'ouvreur : {s.ouvertures_consignees()}")
    page_serveur(s)


def origine_locale_entiere(s):
    def pages(s, org, etranger, meme_site):
        port = org.origine.rsplit(":", 1)[1]
        return {"/cadre": page("Cadre", f'<a id="piege" href="http://ombrelis.invalid:{port}/piege" '
                                        'target="_top">Reconnectez-vous</a>')}
    org, meme_site, etranger = preparer_cadres(s, {}, '<iframe src="{meme_site}/cadre"></iframe>',
                                               meme_site_pages=pages)
    piege = f"http://ombrelis.invalid:{org.origine.rsplit(':', 1)[1]}/piege"
    # Un clic de l'utilisateur dans le cadre : l'adresse n'est pas des nôtres, elle va au
    # navigateur ; la fenêtre reste sur la page du serveur, sans page d'erreur.
    s.cliquer(s.element("piege"))
    attendre(lambda: s.ouvertures_consignees() == [piege], lambda: f"le piège à l'ouvreur : {s.ouvertures_consignees()}")
    page_serveur(s)
    temoin(s, etranger, [piege])
    verifier(not [c for serveur in (org, meme_site, etranger) for c in serveur.chemins() if "piege" in c],
             "rien ne part vers le piège")
    verifier(s.document(principal(s)).name == "Planivo de démonstration", "la page du serveur reste")


def origine_nulle(s):
    formulaire = """<form id="f" method="post" action="/recu"><input name="q" value="{quoi}"></form>
<script>document.getElementById("f").submit();</script>"""

    def pages(s, org, etranger, meme_site):
        return {"/isole": page("Isolé", formulaire.format(quoi="isole")),
                "/sans-referent": page("Sans référent", formulaire.format(quoi="sans-referent"),
                                       entetes=[("Referrer-Policy", "no-referrer")]),
                "/recu": page("Reçu")}
    accueil = ('<iframe sandbox="allow-forms allow-scripts" src="{etranger}/isole"></iframe>'
               '<iframe src="{etranger}/sans-referent"></iframe>')
    _, _, etranger = preparer_cadres(s, pages, accueil)
    # Chaque cadre poste dans son propre cadre, comme sur le web ; rien à l'ouvreur.
    attendre(lambda: len(etranger.recues("/recu", "POST")) == 2 and len(etranger.repondues) >= 4,
             lambda: f"les deux envois reçus : {etranger.requetes}")
    recus = sorted(r["corps"] for r in etranger.recues("/recu", "POST"))
    verifier(recus == [b"q=isole", b"q=sans-referent"], f"corps : {recus}")
    verifier({r["origine"] for r in etranger.recues("/recu")} == {"null"}, "Origin: null")
    temoin(s, etranger)
    page_serveur(s)


def telechargement_sans_dossier(s):
    """Un compte neuf : ni le dossier des téléchargements, ni ses parents."""
    shutil.rmtree(s.telechargements)
    with open(os.path.join(s.config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/documents/Téléchargements"\n')
    demarrer(s, poste=poste_demo, notifications=True)
    page_serveur(s)
    s.actionner(s.element("lien-telechargement"))
    fichier = os.path.join(s.maison, "documents", "Téléchargements", "rapport.pdf")
    attendre(lambda: os.path.exists(fichier) and open(fichier, "rb").read().startswith(b"%PDF"),
             "rapport.pdf téléchargé")
    attendre(lambda: lignes_json(s.notifications), "une notification")
    verifier_notifications(s, [("Téléchargement terminé", "Le fichier est dans votre dossier Téléchargements.")])


def appels_du_pont(s):
    """Des appels au pont, puis le repos : le processus de l'interface libère son contexte
    JavaScript partagé au bout de dix secondes sans message, et JavaScriptCore (non
    instrumenté) détruit sa machine par notre copie de std::shared_ptr. Aucun rapport de
    sanitiseur, et planivo finit proprement (vérifié par le harnais)."""
    demarrer(s, poste=poste_demo)
    page_serveur(s)

    def appeler(n, cadre=None):
        avant = len([q for q, _ in s.rapports() if q == "infos"])
        for _ in range(n):
            s.actionner(s.element("bouton-infos", cadre))
        attendre(lambda: len([q for q, _ in s.rapports() if q == "infos"]) == avant + n, f"{n} réponses")
    appeler(20)
    # Le repos que demande la libération du contexte : une durée, pas un événement visible.
    fin = time.monotonic() + 12
    while time.monotonic() < fin:
        verifier(s.app.poll() is None, f"planivo s'arrête au repos (statut {s.app.returncode})")
        time.sleep(0.2)
    appeler(5)
    verifier({i for q, i in s.rapports() if q == "infos"} == {"refuse Command infos not allowed by ACL"},
             "infos refusé chaque fois")
    s.actionner(s.element("bouton-fenetre"))
    appeler(1, cadre_nomme(s, "Fenêtre secondaire"))
    with open(s.erreurs, encoding="utf-8") as f:
        erreurs = f.read()
    # Une fenêtre secondaire naît sans avertissement de GLib (vue liée sans contexte).
    verifier("CRITICAL" not in erreurs, f"sortie d'erreur : {erreurs[-2000:]}")


def page_coupee(s):
    """Une page du serveur dont la connexion est coupée : la vue « Serveur injoignable » en
    français, puis « Réessayer » sonde et revient à la page qui a échoué."""
    s.demarrer_x()
    s.demarrer_accessibilite()
    org = organisation(s, page("Planivo de démonstration", '<a id="suite" href="/suite?n=1">Suite</a>'),
                       {"/suite": Reponse(coupee=True)})
    s.lancer()
    page_serveur(s)
    s.actionner(s.element("suite"))
    attendre(lambda: montre_id(s, "reessayer"), "vue « Serveur injoignable »")
    detail = s.texte(s.element("detail"))
    verifier(detail.startswith("Le serveur n'a pas pu être joint (") or detail == "Connexion au serveur impossible.",
             f"message : {detail!r}")
    org.pages["/suite"] = page("Suite")
    avant = len(org.requetes)
    s.actionner(s.element("reessayer"))
    page_serveur(s, "Suite")
    verifier([r["chemin"] for r in org.requetes[avant:]][:2] == ["/api/bureau", "/suite?n=1"],
             f"sonde puis la page : {org.chemins()}")
    verifier(s.ouvertures_consignees() == [], "rien à l'ouvreur")


def connexion_prechauffee(s):
    """La connexion de la page s'ouvre pendant la sonde, sans qu'aucune requête ne parte
    avant la réponse de celle-ci ; la page, ensuite, passe par elle."""
    s.demarrer_x()
    s.demarrer_accessibilite()
    org = organisation(s, page("Planivo de démonstration"),
                       {"/api/bureau": Reponse('{"logiciel":"planivo"}', "application/json", delai=2)})
    s.lancer()
    page_serveur(s)
    journal = org.evenements()
    avant = journal[:journal.index(("reponse", "/api/bureau"))]
    requetes = [e for e in avant if e[0] == "requete"]
    verifier([e[1] for e in requetes] == ["/api/bureau"], f"rien que la sonde avant sa réponse : {journal}")
    ouvertes = {e[1] for e in avant if e[0] == "connexion"} - {requetes[0][2]}
    verifier(ouvertes, f"une connexion ouverte d'avance pendant la sonde : {journal}")
    page_ = [e for e in journal if e[0] == "requete" and e[1] == "/"]
    verifier(page_ and page_[0][2] in ouvertes, f"la page passe par la connexion ouverte d'avance : {journal}")


CAS = {f.__name__: f for f in (mise_a_jour, mise_a_jour_alteree, plateau_menu,
                              plateau_ouvrir, plateau_mises_a_jour, plateau_changer_de_serveur,
                              plateau_verrouille, plateau_quitter, plein_ecran, premier_demarrage,
                              navigation, hors_du_serveur, redirection_au_demarrage, pont,
                              telechargement, injoignable, taille_demesuree,
                              verrouille, changer_de_serveur, second_demarrage, pair_lent_sur_l_instance,
                              echec_demarrage,
                              etat_des_fenetres, fichiers_speciaux, fenetre_retenue_cachee, plateau_icone,
                              plateau_inscription_manquee, reessayer_au_clavier, plateau_gardien_tardif,
                              icone_privee_speciale, plateau_repli,
                              boites_de_script, cadre_etranger_sans_geste, liste_debordee, liste_pleine,
                              origine_locale_entiere, origine_nulle, telechargement_sans_dossier,
                              appels_du_pont, page_coupee, connexion_prechauffee)}

if __name__ == "__main__":
    sys.exit(executer(CAS[sys.argv[1]], sys.argv[2]))
