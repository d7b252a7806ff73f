#!/usr/bin/python3
"""Réécrit la marque de type de paquet d'un exécutable d'Ombrelis.

La marque est le texte « ombrelis-type-paquet: » suivi du type sur 16 octets complétés
de NUL (src/configuration/configuration.cpp). Le programme marqué est écrit à part ;
l'original n'est pas touché. À faire avant la signature, qui couvre ces octets.

Usage : marquer.py <programme> <type> <sortie>
        marquer.py --lire <programme>    (écrit la marque actuelle)
"""

import os
import sys
import tempfile

PREFIXE = b"ombrelis-type-paquet:"
TAILLE = 16
TYPES = ("deb", "rpm", "appimage", "msi", "nsis", "none")


def lire(octets):
    """La position du champ de la marque et sa valeur."""
    position = octets.find(PREFIXE)
    if position < 0 or octets.find(PREFIXE, position + 1) >= 0:
        raise ValueError("le programme doit porter la marque une fois et une seule")
    debut = position + len(PREFIXE)
    actuelle = octets[debut:debut + TAILLE].rstrip(b"\0").decode("ascii", "replace")
    if len(octets) < debut + TAILLE or actuelle not in TYPES:
        raise ValueError("la marque du programme est abîmée")
    return debut, actuelle


def marquer(octets, type_paquet):
    if type_paquet not in TYPES:
        raise ValueError(f"type « {type_paquet} » inconnu : attendu l'un de {', '.join(TYPES)}")
    debut, _ = lire(octets)
    nouvelle = type_paquet.encode("ascii").ljust(TAILLE, b"\0")
    return octets[:debut] + nouvelle + octets[debut + TAILLE:]


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--lire":
        try:
            with open(sys.argv[2], "rb") as f:
                print(lire(f.read())[1])
        except (OSError, ValueError) as e:
            print(f"marquer : {e}", file=sys.stderr)
            return 1
        return 0
    if len(sys.argv) != 4:
        print("\n".join(__doc__.strip().splitlines()[-2:]), file=sys.stderr)
        return 2
    entree, type_paquet, sortie = sys.argv[1:]
    provisoire = None
    try:
        with open(entree, "rb") as f:
            marque = marquer(f.read(), type_paquet)
        dossier = os.path.dirname(os.path.abspath(sortie))
        fd, provisoire = tempfile.mkstemp(dir=dossier, prefix=".marque-")
        with os.fdopen(fd, "wb") as f:
            f.write(marque)
        os.chmod(provisoire, 0o755)
        os.replace(provisoire, sortie)
    except (OSError, ValueError) as e:
        if provisoire and os.path.exists(provisoire):
            os.unlink(provisoire)
        print(f"marquer : {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
