#!/usr/bin/python3
"""A session's screen saver for tests: answers GetActive with the given mode.

usage: fake_screensaver.py true|false|hang READY_FILE
"hang" never answers, like a stuck service. READY_FILE is written once the name is owned.
"""
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MODE, READY = sys.argv[1], sys.argv[2]


class ScreenSaver(dbus.service.Object):
    @dbus.service.method("org.freedesktop.ScreenSaver", out_signature="b")
    def GetActive(self):
        if MODE == "hang":
            time.sleep(30)
        return MODE == "true"


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.ScreenSaver", bus)
ScreenSaver(bus, "/org/freedesktop/ScreenSaver")
with open(READY, "w") as ready:
    ready.write("ready\n")
GLib.MainLoop().run()
