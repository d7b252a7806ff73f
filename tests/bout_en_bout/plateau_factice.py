#!/usr/bin/python3
"""Gardien des icônes de remplacement (org.kde.StatusNotifierWatcher) : tient lieu de
bureau et consigne chaque inscription (service, chemin de l'objet), une ligne JSON
par inscription."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NOM = "org.kde.StatusNotifierWatcher"
CHEMIN = "/StatusNotifierWatcher"


class Gardien(dbus.service.Object):
    def __init__(self, bus, journal):
        super().__init__(bus, CHEMIN)
        self.journal = journal
        self.inscrits = []

    @dbus.service.method(NOM, in_signature="s", out_signature="", sender_keyword="envoyeur")
    def RegisterStatusNotifierItem(self, service, envoyeur=None):
        # Un chemin seul désigne un objet de l'appelant.
        if service.startswith("/"):
            nom, chemin = envoyeur, str(service)
        else:
            nom, chemin = str(service), "/StatusNotifierItem"
        self.inscrits.append(f"{nom}{chemin}")
        with open(self.journal, "a", encoding="utf-8") as f:
            f.write(json.dumps({"service": nom, "chemin": chemin}) + "\n")
        self.StatusNotifierItemRegistered(f"{nom}{chemin}")

    @dbus.service.method(NOM, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(NOM, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, nom):
        return self.GetAll(interface)[nom]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"ProtocolVersion": dbus.Int32(0), "IsStatusNotifierHostRegistered": True,
                "RegisteredStatusNotifierItems": dbus.Array(self.inscrits, signature="s")}


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    gardien = Gardien(bus, sys.argv[1])
    nom = dbus.service.BusName(NOM, bus)
    # Prêt : le nom est pris.
    print("pret", flush=True)
    GLib.MainLoop().run()
    del nom, gardien


if __name__ == "__main__":
    main()
