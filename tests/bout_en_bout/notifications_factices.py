#!/usr/bin/python3
"""Démon de notifications de remplacement : consigne chaque Notify (titre, corps,
nom d'application, icône, entrée de bureau) dans un fichier, une ligne JSON par
notification."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NOM = "org.freedesktop.Notifications"
CHEMIN = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, journal):
        super().__init__(bus, CHEMIN)
        self.journal = journal
        self.suivant = 1

    @dbus.service.method(NOM, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, application, remplace, icone, titre, corps, actions, indices, delai):
        with open(self.journal, "a", encoding="utf-8") as f:
            f.write(json.dumps({"application": str(application), "titre": str(titre),
                                "corps": str(corps), "icone": str(icone),
                                "entree": str(indices.get("desktop-entry", ""))}) + "\n")
        self.suivant += 1
        return dbus.UInt32(self.suivant - 1)

    @dbus.service.method(NOM, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NOM, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("factice", "ombrelis", "1.0", "1.2")

    @dbus.service.method(NOM, in_signature="u", out_signature="")
    def CloseNotification(self, identifiant):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    demon = Notifications(bus, sys.argv[1])
    nom = dbus.service.BusName(NOM, bus)
    # Prêt : le nom est pris.
    print("pret", flush=True)
    GLib.MainLoop().run()
    del nom, demon


if __name__ == "__main__":
    main()
