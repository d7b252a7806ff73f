#!/usr/bin/python3
"""La réservation des affichages : un numéro n'est jamais donné deux fois tant que son
serveur vit (même mourant), et un numéro tenu hors de nos réservations est évité."""

import os
import subprocess
import sys
import unittest

import affichage


class Tirage:
    """Tire d'abord les numéros donnés, puis au hasard."""

    def __init__(self, *numeros):
        self.numeros = list(numeros)

    def randint(self, a, b):
        return self.numeros.pop(0) if self.numeros else __import__("random").randint(a, b)


class Reservation(unittest.TestCase):
    def setUp(self):
        self._origine = affichage.random.SystemRandom
        self.serveurs = []

    def tearDown(self):
        affichage.random.SystemRandom = self._origine
        for s in self.serveurs:
            s.arreter()

    def tirer(self, *numeros):
        affichage.random.SystemRandom = lambda: Tirage(*numeros)
        s = affichage.Xvfb("320x200x24")
        self.serveurs.append(s)
        return s

    def prise(self, s):
        return os.path.exists(f"/tmp/.X11-unix/X{s.numero}")

    def test_un_numero_tenu_n_est_pas_redonne(self):
        premier = self.tirer()
        second = self.tirer(premier.numero)
        self.assertNotEqual(premier.numero, second.numero)
        self.assertTrue(self.prise(premier) and self.prise(second))

    def test_un_serveur_mourant_garde_son_numero(self):
        premier = self.tirer()
        # L'essai a lâché son verrou (comme s'il était mort) et le serveur, figé, n'a pas
        # encore fini : la copie du verrou qu'il a héritée tient toujours le numéro.
        os.close(premier._verrou)
        premier._verrou = None
        premier.processus.send_signal(subprocess.signal.SIGSTOP)
        premier.processus.terminate()
        self.assertIsNone(affichage._reserver(premier.numero), "numéro réservable pendant l'arrêt")
        premier.processus.send_signal(subprocess.signal.SIGCONT)
        premier.arreter()
        rendu = affichage._reserver(premier.numero)
        self.assertIsNotNone(rendu, "le numéro est rendu quand le serveur n'est plus")
        os.close(rendu)

    def test_un_numero_pris_hors_reservation_est_evite(self):
        numero = Tirage().randint(affichage.PREMIER, affichage.DERNIER)
        lecture, ecriture = os.pipe()
        etranger = subprocess.Popen(["Xvfb", f":{numero}", "-displayfd", str(ecriture), "-nolisten", "tcp"],
                                    pass_fds=(ecriture,), stderr=subprocess.DEVNULL)
        os.close(ecriture)
        try:
            self.assertEqual(affichage._lire_numero(lecture), str(numero))
            s = self.tirer(numero)
            self.assertNotEqual(s.numero, numero)
            self.assertEqual(subprocess.run(["xprop", "-root", "-display", s.nom],
                                            capture_output=True).returncode, 0)
        finally:
            os.close(lecture)
            etranger.terminate()
            etranger.wait()

    def test_la_commande_rend_le_statut_et_arrete_le_serveur(self):
        sortie = subprocess.run([sys.executable, affichage.__file__, "--", "sh", "-c",
                                 'xprop -root >/dev/null && echo "$DISPLAY" && exit 3'],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(sortie.returncode, 3)
        nom = sortie.stdout.strip()
        self.assertRegex(nom, r"^:\d+$")
        self.assertFalse(os.path.exists(f"/tmp/.X11-unix/X{nom[1:]}"), "serveur arrêté")


if __name__ == "__main__":
    unittest.main()
