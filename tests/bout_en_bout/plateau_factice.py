#!/usr/bin/python3
"""Hôte de notification de remplacement : joue org.kde.StatusNotifierWatcher sur le bus
de session de l'essai (un hôte est là, IsStatusNotifierHostRegistered vaut vrai) et
consigne chaque RegisterStatusNotifierItem (émetteur, service), une ligne JSON chacun.
Avec --refuser-premiere, la première demande d'inscription échoue (un hôte qui a un
raté) et n'est pas consignée."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NOM = "org.kde.StatusNotifierWatcher"
CHEMIN = "/StatusNotifierWatcher"
PROPRIETES = "org.freedesktop.DBus.Properties"


class Veilleur(dbus.service.Object):
    def __init__(self, bus, journal, refus):
        super().__init__(bus, CHEMIN)
        self.journal = journal
        self.inscrits = []
        self.refus = refus

    @dbus.service.method(NOM, in_signature="s", out_signature="", sender_keyword="emetteur")
    def RegisterStatusNotifierItem(self, service, emetteur=None):
        if self.refus > 0:
            self.refus -= 1
            raise dbus.exceptions.DBusException("hôte occupé", name="org.freedesktop.DBus.Error.Failed")
        self.inscrits.append(f"{emetteur}{service}" if service.startswith("/") else str(service))
        with open(self.journal, "a", encoding="utf-8") as f:
            f.write(json.dumps({"emetteur": str(emetteur), "service": str(service)}) + "\n")
        self.StatusNotifierItemRegistered(self.inscrits[-1])

    @dbus.service.method(NOM, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(NOM, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(NOM, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _proprietes(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.inscrits, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(PROPRIETES, in_signature="ss", out_signature="v")
    def Get(self, interface, nom):
        return self._proprietes()[nom]

    @dbus.service.method(PROPRIETES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._proprietes() if interface == NOM else {}


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    veilleur = Veilleur(bus, sys.argv[1], 1 if "--refuser-premiere" in sys.argv[2:] else 0)
    nom = dbus.service.BusName(NOM, bus)
    print("pret", flush=True)
    GLib.MainLoop().run()
    del nom, veilleur


if __name__ == "__main__":
    main()
