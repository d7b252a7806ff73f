#!/usr/bin/python3
"""Un Xvfb par essai, sur un numéro qu'aucun autre essai ne peut prendre tant qu'il vit.

Pourquoi pas « Xvfb -displayfd » seul : il prend le plus petit numéro libre, sans fichier
de verrou ; à l'arrêt, il ferme sa prise abstraite avant d'effacer /tmp/.X11-unix/XN.
Entre les deux, un autre Xvfb prend N, et le mourant efface la prise du nouveau. Le
processus web de WebKit, dans son bac à sable, ne joint que cette prise-là : il ne voit
plus d'affichage (docs/essais-paralleles.md).

Ici, le numéro est tiré au hasard dans une large plage, loin de ceux que prennent
-displayfd et xvfb-run, et réservé par un verrou flock sur un fichier de
/tmp/ombrelis-affichages. Le descripteur verrouillé est hérité par Xvfb : la réservation
dure jusqu'à la fin du serveur lui-même, même si l'essai meurt avant lui. Un numéro déjà
tenu par un serveur étranger fait échouer notre Xvfb avant qu'il n'écrive son numéro :
on en tire un autre (c'est l'allocation, pas une reprise d'un échec).

Usage en commande : affichage.py [--taille LxHxP] -- programme args… (le programme tourne
avec DISPLAY, le serveur est arrêté et attendu après lui ; son statut est rendu).
"""

import errno
import fcntl
import os
import random
import signal
import subprocess
import sys

DOSSIER = "/tmp/ombrelis-affichages"
# Même plage que l'Affichage des essais C++ (tests/bout_en_bout/test_pont_gtk.cpp).
PREMIER, DERNIER = 20000, 59999
ESSAIS = 200


class AffichageIntrouvable(RuntimeError):
    pass


def mourir_avec_le_parent():
    # Si l'essai meurt sans faire son ménage, ses processus le suivent.
    import ctypes
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _dossier():
    try:
        os.mkdir(DOSSIER, 0o1777)
        os.chmod(DOSSIER, 0o1777)  # le umask a retiré des droits
    except FileExistsError:
        pass


def _reserver(numero):
    """Le descripteur verrouillé du numéro, ou None s'il est pris."""
    try:
        fd = os.open(os.path.join(DOSSIER, str(numero)), os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
    except PermissionError:  # fichier d'un autre utilisateur : numéro à lui
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as erreur:
        os.close(fd)
        if erreur.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return None
        raise
    return fd


def _lire_numero(fd):
    numero = b""
    while not numero.endswith(b"\n"):
        morceau = os.read(fd, 16)
        if not morceau:
            return None
        numero += morceau
    return numero.decode().strip()


class Xvfb:
    """Un serveur démarré et prêt à répondre ; arreter() le tue, l'attend, puis libère."""

    def __init__(self, taille="1600x1000x24", stderr=subprocess.DEVNULL):
        _dossier()
        tirage = random.SystemRandom()
        for _ in range(ESSAIS):
            numero = tirage.randint(PREMIER, DERNIER)
            verrou = _reserver(numero)
            if verrou is None:
                continue
            lecture, ecriture = os.pipe()
            processus = subprocess.Popen(
                # -noreset : sans lui, le serveur se réinitialise au départ de son dernier client
                # et refuse un moment les connexions suivantes.
                ["Xvfb", f":{numero}", "-displayfd", str(ecriture), "-screen", "0", taille,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(ecriture, verrou), stdout=subprocess.DEVNULL, stderr=stderr,
                preexec_fn=mourir_avec_le_parent)
            os.close(ecriture)
            with os.fdopen(lecture, "rb") as tube:
                lu = _lire_numero(tube.fileno())
            if lu == str(numero):
                self.numero = numero
                self.nom = f":{numero}"
                self.processus = processus
                self._verrou = verrou
                return
            # Numéro tenu hors de notre plage de réservations : le serveur a refusé de démarrer.
            processus.wait()
            os.close(verrou)
        raise AffichageIntrouvable("aucun numéro d'affichage libre")

    def arreter(self):
        if self.processus.poll() is None:
            self.processus.terminate()
        try:
            self.processus.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.processus.kill()
            self.processus.wait()
        # Le serveur n'est plus : sa prise est effacée, le numéro peut resservir.
        if self._verrou is not None:
            os.close(self._verrou)
            self._verrou = None


def main(args):
    taille = "1600x1000x24"
    if args[:1] == ["--taille"]:
        taille, args = args[1], args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    serveur = Xvfb(taille)
    try:
        env = dict(os.environ, DISPLAY=serveur.nom)
        enfant = subprocess.Popen(args, env=env)
        try:
            return enfant.wait()
        except KeyboardInterrupt:
            enfant.send_signal(signal.SIGINT)
            return enfant.wait()
    finally:
        serveur.arreter()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
