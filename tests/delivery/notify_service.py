#!/usr/bin/env python3
"""A desktop notification service for the tests.

Owns org.freedesktop.Notifications on the bus given with --address, writes
each Notify call as one JSON line into --record, and when a notification's
body holds "[invoke:<action>]" answers with ActionInvoked for that action
(then NotificationClosed), as a user's click would.
"""
import argparse
import json
import re
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = 'org.freedesktop.Notifications'


class Service(dbus.service.Object):
    def __init__(self, bus, record, markup):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.record = record
        self.markup = markup
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['body', 'actions'] + (['body-markup'] if self.markup else [])

    @dbus.service.method(INTERFACE, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('test-notifications', 'velmorant-tests', '1', '1.2')

    @dbus.service.method(INTERFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expire):
        self.last_id += 1
        number = self.last_id
        entry = {
            'id': number, 'app': str(app), 'replaces': int(replaces), 'icon': str(icon),
            'summary': str(summary), 'body': str(body), 'actions': [str(a) for a in actions],
            'hints': {str(k): (int(v) if isinstance(v, (dbus.Byte, dbus.Int32, dbus.UInt32)) else str(v))
                      for k, v in hints.items()},
            'expire': int(expire),
        }
        with open(self.record, 'a', encoding='utf-8') as out:
            out.write(json.dumps(entry) + '\n')
        wanted = re.search(r'\[invoke:(\w+)\]', str(body))
        if wanted:
            GLib.timeout_add(50, self.invoke, number, wanted.group(1))
        return number

    @dbus.service.method(INTERFACE, in_signature='u', out_signature='')
    def CloseNotification(self, number):
        self.NotificationClosed(number, 3)

    @dbus.service.signal(INTERFACE, signature='us')
    def ActionInvoked(self, number, action):
        pass

    @dbus.service.signal(INTERFACE, signature='uu')
    def NotificationClosed(self, number, reason):
        pass

    def invoke(self, number, action):
        self.ActionInvoked(dbus.UInt32(number), action)
        self.NotificationClosed(dbus.UInt32(number), dbus.UInt32(2))
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--address', required=True)
    parser.add_argument('--record', required=True)
    parser.add_argument('--markup', action='store_true')
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    Service(bus, args.record, args.markup)
    # Keep the name for as long as the service runs.
    name = dbus.service.BusName(INTERFACE, bus)
    print('ready', name.get_name(), flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    sys.exit(main())
