#!/usr/bin/python3
"""Has XFCE's tumbler thumbnail documents over D-Bus at every flavour, the
way Thunar does, and checks what it caches.

Usage: dbus-run-session -- tumbler_check.py DOCUMENT MIME-TYPE RRGGBB [...]
(arguments as for factory_check.py). tumblerd is started by D-Bus activation
in that private session. Tumbler does not look at a file's content: it is
given the MIME type GIO gives the document, as a file manager would.
"""
import sys

from gi.repository import Gio, GLib

from cache_check import FLAVOURS, check_cached, content_type, run

BUS_NAME = "org.freedesktop.thumbnails.Thumbnailer1"
PATH = "/org/freedesktop/thumbnails/Thumbnailer1"
TIMEOUT_S = 60


def thumbnailer() -> Gio.DBusProxy:
    return Gio.DBusProxy.new_for_bus_sync(
        Gio.BusType.SESSION, Gio.DBusProxyFlags.NONE, None, BUS_NAME, PATH, BUS_NAME, None)


def queue(proxy: Gio.DBusProxy, uris: list[str], mimes: list[str], flavour: str) -> list[str]:
    """Queues one request and waits until it has finished; returns the
    errors tumbler reported."""
    loop, errors = GLib.MainLoop(), []
    handle = proxy.call_sync(
        "Queue", GLib.Variant("(asasssu)", (uris, mimes, flavour, "default", 0)),
        Gio.DBusCallFlags.NONE, -1, None).unpack()[0]

    # Signals received meanwhile wait in the main context for loop.run().
    def on_signal(_proxy, _sender, signal, params):
        args = params.unpack()
        if args[0] != handle:
            return
        if signal == "Error":
            errors.append(f"{args[1]}: error {args[2]}: {args[3]}")
        elif signal == "Finished":
            loop.quit()

    def on_timeout(_data):
        errors.append(f"not finished within {TIMEOUT_S} s")
        loop.quit()
        return GLib.SOURCE_REMOVE

    signal_id = proxy.connect("g-signal", on_signal)
    timeout = GLib.timeout_source_new_seconds(TIMEOUT_S)
    timeout.set_callback(on_timeout)
    timeout.attach(None)
    loop.run()
    timeout.destroy()
    proxy.disconnect(signal_id)
    return errors


def check(docs) -> None:
    proxy = thumbnailer()
    schemes, supported = proxy.call_sync(
        "GetSupported", None, Gio.DBusCallFlags.NONE, -1, None).unpack()
    flavours = proxy.call_sync("GetFlavors", None, Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    for doc in docs:
        if not any(s == "file" and m == doc.mime for s, m in zip(schemes, supported)):
            raise AssertionError(f"tumbler does not list {doc.mime} for file: URIs")
    missing = set(FLAVOURS) - set(flavours)
    if missing:
        raise AssertionError(f"tumbler lacks the flavours {sorted(missing)}")
    uris, mimes = [d.uri for d in docs], [content_type(d) for d in docs]
    for flavour, edge in FLAVOURS.items():
        errors = queue(proxy, uris, mimes, flavour)
        if errors:
            raise AssertionError(f"tumbler, {flavour}: " + "; ".join(errors))
        for doc in docs:
            check_cached(doc, flavour)
            print(f"ok: tumbler {flavour} ({edge}x{edge}), {doc.mime}: {doc.path}")


if __name__ == "__main__":
    sys.exit(run(check))
