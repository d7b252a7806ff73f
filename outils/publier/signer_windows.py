#!/usr/bin/python3
"""Signe les fichiers Windows d'Ombrelis (Authenticode, par osslsigncode).

planivo.exe et ombrelis-reglages.exe se signent avant d'être empaquetés, le programme
d'installation (.exe) et le paquet Windows Installer (.msi) après ; la signature minisign
de outils/publier/publier.py se fait en dernier, sur les octets signés.

Certificat et clé : un fichier PKCS#12 (.p12, .pfx), ou un certificat PEM et sa clé PEM
(--cle). Le mot de passe ne passe jamais sur la ligne de commande : il est lu dans un
fichier (--mot-de-passe-fichier) ou dans la variable d'environnement
OMBRELIS_MOT_DE_PASSE_SIGNATURE, et osslsigncode le reçoit par un tube. Chaque fichier est
remplacé d'un coup par sa copie signée ; un échec laisse l'original intact.
"""

import argparse
import os
import subprocess
import sys
import tempfile

VARIABLE_MOT_DE_PASSE = "OMBRELIS_MOT_DE_PASSE_SIGNATURE"


class Refus(Exception):
    pass


def genre(chemin):
    with open(chemin, "rb") as f:
        debut = f.read(8)
    if debut.startswith(b"MZ"):
        return "programme"
    if debut == b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1":
        return "paquet Windows Installer"
    raise Refus(f"{chemin} : ni programme Windows (MZ) ni paquet Windows Installer")


def mot_de_passe(a):
    if a.mot_de_passe_fichier:
        with open(a.mot_de_passe_fichier, "rb") as f:
            return f.read().rstrip(b"\r\n")
    valeur = os.environ.get(VARIABLE_MOT_DE_PASSE)
    return None if valeur is None else valeur.encode()


def est_pkcs12(chemin):
    with open(chemin, "rb") as f:
        return not f.read(64).lstrip().startswith(b"-----BEGIN")


def signer(chemin, a, secret):
    genre(chemin)
    commande = ["osslsigncode", "sign", "-h", "sha256", "-n", "Ombrelis"]
    if est_pkcs12(a.certificat):
        if a.cle:
            raise Refus("--cle ne va qu'avec un certificat PEM ; un PKCS#12 porte sa clé")
        commande += ["-pkcs12", a.certificat]
    else:
        if not a.cle:
            raise Refus("un certificat PEM demande sa clé (--cle)")
        commande += ["-certs", a.certificat, "-key", a.cle]
    if a.horodatage:
        commande += ["-ts", a.horodatage]
    dossier = os.path.dirname(os.path.abspath(chemin))
    fd, signe = tempfile.mkstemp(dir=dossier, prefix=".signe-")
    os.close(fd)
    os.unlink(signe)  # osslsigncode écrit un fichier neuf
    lecture = ecriture = None
    try:
        passes = ()
        if secret is not None:
            # Le mot de passe par un tube : ni sur la ligne de commande, ni sur le disque.
            lecture, ecriture = os.pipe()
            os.write(ecriture, secret)
            os.close(ecriture)
            ecriture = None
            commande += ["-readpass", f"/dev/fd/{lecture}"]
            passes = (lecture,)
        commande += ["-in", chemin, "-out", signe]
        resultat = subprocess.run(commande, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, pass_fds=passes)
        if resultat.returncode != 0:
            raise Refus(f"{chemin} : osslsigncode a échoué : "
                        + resultat.stdout.decode(errors="replace").strip())
        os.chmod(signe, os.stat(chemin).st_mode & 0o7777)
        os.replace(signe, chemin)
    finally:
        for d in (lecture, ecriture):
            if d is not None:
                os.close(d)
        if os.path.exists(signe):
            os.unlink(signe)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--certificat", required=True,
                   help="certificat de signature de code : PKCS#12 (.p12, .pfx) ou PEM")
    p.add_argument("--cle", help="clé privée PEM du certificat PEM")
    p.add_argument("--mot-de-passe-fichier",
                   help=f"fichier du mot de passe (sinon la variable {VARIABLE_MOT_DE_PASSE})")
    p.add_argument("--horodatage", help="adresse d'un service d'horodatage RFC 3161 (facultatif)")
    p.add_argument("fichiers", nargs="+", help=".exe ou .msi à signer, remplacés sur place")
    a = p.parse_args()
    try:
        secret = mot_de_passe(a)
        for f in a.fichiers:
            genre(f)  # tout est contrôlé avant la première signature
        for f in a.fichiers:
            signer(f, a, secret)
    except (Refus, OSError) as e:
        print(f"signer_windows : {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
