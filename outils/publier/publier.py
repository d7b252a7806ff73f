#!/usr/bin/python3
"""Publie une mise à jour d'Ombrelis : signe le paquet et écrit le manifeste.

Le paquet est signé par minisign avec la clé secrète de l'organisation ; le
commentaire de confiance porte « version:<version> », que l'application exige.
Le manifeste (JSON) annonce la version et, pour le genre du paquet, sa clé de
plateforme, son adresse et sa signature. Un manifeste existant de la même
version est complété : on y publie tour à tour le .exe, le .msi et le .deb.
"""

import argparse
import base64
import datetime
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile

SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")


class Refus(Exception):
    pass


def genre_du_paquet(debut):
    """Le genre d'un paquet d'après ses premiers octets : (système, type de paquet)."""
    if debut.startswith(b"MZ"):
        return "windows", "nsis"
    if debut.startswith(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"):
        return "windows", "msi"
    if debut.startswith(b"!<arch>\ndebian-binary"):
        return "linux", "deb"
    if debut.startswith(b"\xED\xAB\xEE\xDB"):
        return "linux", "rpm"
    if debut.startswith(b"\x7FELF") and debut[8:11] == b"AI\x02":
        return "linux", "appimage"
    raise Refus("genre de paquet inconnu : ni programme d'installation Windows (.exe), "
                "ni paquet Windows Installer (.msi), ni paquet Debian (.deb), RPM ou AppImage")


def cles_plateforme(systeme, architecture, type_paquet):
    """Les clés de « platforms » que ce paquet sert.

    La clé précise (« windows-x86_64-nsis ») d'abord. Le programme d'installation sert
    aussi la clé générale « windows-x86_64 », celle que prend une copie sans marque de
    paquet ; les autres genres ne conviennent qu'aux copies qui portent leur marque.
    """
    cles = [f"{systeme}-{architecture}-{type_paquet}"]
    if type_paquet == "nsis":
        cles.append(f"{systeme}-{architecture}")
    return cles


def signer(paquet, cle_secrete, version, signature):
    nom = os.path.basename(paquet)
    commentaire = f"version:{version}\tfichier:{nom}"
    commande = ["minisign", "-S", "-s", cle_secrete, "-m", paquet, "-x", signature,
                "-t", commentaire, "-c", f"signature de {nom}"]
    # minisign demande lui-même le mot de passe de la clé, s'il y en a un.
    resultat = subprocess.run(commande, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if resultat.returncode != 0:
        raise Refus("minisign a échoué : " + resultat.stderr.decode(errors="replace").strip())
    with open(signature, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


# La clé publique que planivo porte : le Base64 du fichier .pub de minisign, qui commence
# toujours par « untrusted comment: ». Pas de longueur fixe : minisign écrit l'identifiant
# de la clé sans ses zéros de tête, et le commentaire raccourcit d'autant.
CLE_EMBARQUEE = re.compile(rb"dW50cnVzdGVkIGNvbW1lbnQ6[A-Za-z0-9+/]{60,1000}={0,2}")


def identifiant(ligne_base64):
    """L'identifiant (8 octets) d'une clé ou d'une signature minisign, d'après sa ligne Base64."""
    brut = base64.b64decode(ligne_base64)
    return brut[2:10] if len(brut) in (42, 74) else None


def nom_de_cle(ident):
    return format(int.from_bytes(ident, "little"), "X")


def cles_du_paquet_debian(chemin):
    """Les identifiants des clés que le planivo d'un paquet Debian accepte ; None si on ne
    peut pas le dire (pas de planivo, archive illisible ou d'une compression inconnue)."""
    with open(chemin, "rb") as f:
        donnees = f.read()
    position = 8  # « !<arch>\n », puis des membres à en-tête de 60 octets
    while position + 60 <= len(donnees):
        entete = donnees[position:position + 60]
        nom = entete[:16].decode("ascii", "replace").strip().rstrip("/")
        try:
            taille = int(entete[48:58])
        except ValueError:
            return None
        contenu = donnees[position + 60:position + 60 + taille]
        position += 60 + taille + taille % 2
        if not nom.startswith("data.tar"):
            continue
        try:
            with tarfile.open(fileobj=io.BytesIO(contenu)) as archive:
                for membre in archive:
                    if membre.isfile() and membre.name.lstrip("./") == "usr/bin/planivo":
                        binaire = archive.extractfile(membre).read()
                        cles = set()
                        for trouve in CLE_EMBARQUEE.finditer(binaire):
                            try:
                                lignes = base64.b64decode(trouve.group()).decode("utf-8", "replace").splitlines()
                            except ValueError:
                                continue  # des octets qui ressemblent au début d'une clé
                            ident = identifiant(lignes[1]) if len(lignes) > 1 else None
                            if ident:
                                cles.add(ident)
                        return cles or None
        except (tarfile.TarError, ValueError, EOFError, OSError):
            return None
        return None
    return None


def verifier_confiance(paquet, signature_base64):
    """Refuse un paquet Debian dont planivo ne connaît pas la clé qui vient de le signer :
    il proposerait la mise à jour, la téléchargerait, puis la refuserait."""
    cles = cles_du_paquet_debian(paquet)
    if cles is None:
        return
    lignes = base64.b64decode(signature_base64).decode("utf-8", "replace").splitlines()
    signe_par = identifiant(lignes[1]) if len(lignes) > 1 else None
    if signe_par not in cles:
        connues = ", ".join(sorted(nom_de_cle(c) for c in cles))
        raise Refus(f"le planivo de ce paquet n'accepte que la clé {connues}, pas la clé "
                    f"{nom_de_cle(signe_par or bytes(8))} qui le signe : construisez-le avec "
                    f"-DOMBRELIS_CLE_PUBLIQUE=<base64 -w0 de la clé publique>")


def ecrire_atomiquement(chemin, texte):
    dossier = os.path.dirname(os.path.abspath(chemin))
    fd, temporaire = tempfile.mkstemp(dir=dossier, prefix=".manifeste-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(texte)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporaire, chemin)
    except BaseException:
        os.unlink(temporaire)
        raise


def publier(a):
    version = a.version.lstrip("v")
    if not SEMVER.match(version):
        raise Refus(f"« {a.version} » n'est pas une version sémantique (MAJEURE.MINEURE.CORRECTIF)")
    if not re.match(r"^https://[^/\s]+/\S*$", a.url):
        raise Refus("l'adresse du paquet doit être absolue et commencer par https://")
    with open(a.paquet, "rb") as f:
        systeme, type_paquet = genre_du_paquet(f.read(64))

    manifeste = {}
    if os.path.exists(a.manifeste):
        with open(a.manifeste, encoding="utf-8") as f:
            manifeste = json.load(f)
        if manifeste.get("version") != version:
            raise Refus(f"{a.manifeste} annonce la version {manifeste.get('version')}, "
                        f"pas {version} : publiez dans un autre manifeste")

    fichier_signature = a.signature or a.paquet + ".minisig"
    signature = signer(a.paquet, a.cle, version, fichier_signature)
    if type_paquet == "deb":
        try:
            verifier_confiance(a.paquet, signature)
        except Refus:
            os.unlink(fichier_signature)
            raise
    manifeste["version"] = version
    if a.notes is not None:
        manifeste["notes"] = a.notes
    manifeste["pub_date"] = datetime.datetime.now(datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    plateformes = manifeste.setdefault("platforms", {})
    cles = cles_plateforme(systeme, a.arch, type_paquet)
    for cle in cles:
        plateformes[cle] = {"url": a.url, "signature": signature}
    ecrire_atomiquement(a.manifeste, json.dumps(manifeste, indent=2, ensure_ascii=False) + "\n")
    return cles


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--paquet", required=True, help="le paquet à publier (.exe, .msi, .deb…)")
    p.add_argument("--version", required=True, help="sa version, par exemple 1.0.6")
    p.add_argument("--cle", required=True, help="la clé secrète minisign de l'organisation")
    p.add_argument("--url", required=True,
                   help="l'adresse https à laquelle le serveur servira le paquet")
    p.add_argument("--notes", help="notes de version (facultatives)")
    p.add_argument("--arch", default="x86_64", choices=["x86_64", "x86", "aarch64", "arm"],
                   help="architecture du paquet (x86_64 par défaut)")
    p.add_argument("--manifeste", default="manifeste.json",
                   help="manifeste à écrire ou à compléter (manifeste.json par défaut)")
    p.add_argument("--signature", help="fichier de signature (par défaut : paquet + .minisig)")
    a = p.parse_args()
    try:
        cles = publier(a)
    except (Refus, OSError, ValueError) as e:
        print(f"publier : {e}", file=sys.stderr)
        return 1
    print(f"{a.manifeste} : version {a.version.lstrip('v')}, {', '.join(cles)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
