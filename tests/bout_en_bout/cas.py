#!/usr/bin/python3
"""Essais de bout en bout de planivo. Usage : cas.py <cas> <programme>."""

import json
import os
import subprocess
import sys

from harnais import Echec, attendre, executer

AGENT = "Planivo-Bureau/1.0.5"


def verifier(condition, message):
    if not condition:
        raise Echec(message)


def demarrer(s, serveur=True, poste=None, notifications=False, gestionnaire_fenetres=False):
    s.demarrer_x(gestionnaire_fenetres)
    s.demarrer_accessibilite()
    if notifications:
        s.demarrer_notifications()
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
    secondaire = [c for c in s.cadres() if s.document(c) and s.document(c).name == "Fenêtre secondaire"]
    attendre(lambda: [c for c in s.cadres() if s.document(c) and s.document(c).name == "Fenêtre secondaire"],
             "la fenêtre secondaire montre la page du serveur")
    verifier(all(c.name == "Ombrelis" for c in s.cadres()), "titre Ombrelis")


def poste_demo(ports, **autres):
    return dict({"serveur": f"http://127.0.0.1:{ports[0]}/", "misesAJour": False}, **autres)


def principal(s):
    return next(c for c in s.cadres() if s.document(c) and s.document(c).name == "Planivo de démonstration")


def navigation(s):
    port, autre = demarrer(s, poste=poste_demo)
    page_serveur(s)
    # ftp d'abord : s'il atteignait l'ouvreur, il y précéderait le mailto.
    for ident in ("lien-ftp", "lien-mailto", "lien-tel", "lien-autre-port"):
        s.actionner(s.element(ident))
    attendu = ["mailto:accueil@example.org", "tel:+33100000000", f"http://127.0.0.1:{autre}/"]
    attendre(lambda: s.ouvertures_consignees() == attendu, f"l'ouvreur reçoit {attendu}")
    verifier(not [r for r in s.requetes() if r["port"] == autre], "l'autre port n'est pas chargé")
    page_serveur(s)
    # window.open vers un autre site : l'ouvreur, pas de fenêtre.
    s.actionner(s.element("bouton-fenetre-externe"))
    attendre(lambda: s.ouvertures_consignees()[-1:] == ["https://example.org/"], "fenêtre externe à l'ouvreur")
    verifier(len(s.cadres()) == 1, "aucune fenêtre pour un autre site")
    # Lien de même origine : reste dans la fenêtre.
    s.actionner(s.element("lien-meme-origine"))
    page_serveur(s, "Deuxième page")
    verifier(s.requetes("/page/deux?x=1"), "la page est demandée au serveur")
    verifier(len(s.ouvertures_consignees()) == 4, "rien d'autre à l'ouvreur")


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
            cadre = attendre(lambda: next((c for c in s.cadres() if s.document(c)
                                           and s.document(c).name == "Fenêtre secondaire"), None),
                             "fenêtre secondaire")
        else:
            cadre = principal(s)
        avant = len([q for q, _ in s.rapports() if q == "imprimer"])
        s.actionner(s.element("bouton-imprimer", cadre))
        attendre(lambda: len([q for q, _ in s.rapports() if q == "imprimer"]) > avant, "réponse à imprimer")
        verifier(s.rapports()[-1] == ("imprimer", "accepte null"), f"imprimer ({fenetre}) : {s.rapports()[-1]}")
        boite = attendre(lambda: next(iter(s.dialogues()), None), f"boîte d'impression ({fenetre})")
        s.actionner(s.bouton("Cancel", boite))
        attendre(lambda: s.dialogues() == [], "boîte d'impression fermée")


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
    from harnais import lignes_json
    attendre(lambda: lignes_json(s.notifications), "une notification")
    verifier(lignes_json(s.notifications) == [{"application": "fr.velmor.ombrelis",
                                               "titre": "Téléchargement terminé",
                                               "corps": "Le fichier est dans votre dossier Téléchargements."}],
             f"notification : {lignes_json(s.notifications)}")
    page_serveur(s)  # la page reste, sans page d'erreur


CAS = {f.__name__: f for f in (premier_demarrage, navigation, pont, telechargement)}

if __name__ == "__main__":
    sys.exit(executer(CAS[sys.argv[1]], sys.argv[2]))
