#!/usr/bin/python3
"""Fills the thumbnail cache with ostrel-thumbnailer-batch --cache at every
flavour, then has the desktops look the documents up: GNOME's thumbnail
factory must find each entry (lookup, which makes nothing), and tumbler,
asked over D-Bus as Thunar asks, must finish without error and leave each
entry as the batch wrote it (the same file, unchanged), so that no
thumbnailer ran.

Tumbler 4.18 compares Thumb::MTime with the document's modification time
to the microsecond, and writes it so, where the standard (and GNOME and
KDE, which read it as an integer) has whole seconds: the documents given
must have modification times of whole seconds, or tumbler makes their
entries again.

Usage: dbus-run-session -- batch_cache_check.py BATCH DOCUMENT MIME-TYPE RRGGBB [...]
(documents as for factory_check.py). XDG_CACHE_HOME names the cache.
"""
import os
import subprocess
import sys

import gi

gi.require_version("GnomeDesktop", "4.0")
from gi.repository import GnomeDesktop  # noqa: E402

from cache_check import FLAVOURS, check_cached, content_type, run  # noqa: E402
from factory_check import SIZES  # noqa: E402
from tumbler_check import queue, thumbnailer  # noqa: E402


def fingerprint(path: str):
    st = os.stat(path)
    with open(path, "rb") as f:
        return st.st_ino, st.st_mtime_ns, f.read()


def check(docs) -> None:
    batch = BATCH
    for doc in docs:
        if os.stat(doc.path).st_mtime_ns % 1_000_000_000:
            raise AssertionError(f"{doc.path}: modification time not of whole seconds")
    entries = {}
    for flavour, edge in FLAVOURS.items():
        done = subprocess.run([batch, "--cache", "--size", f"{edge}x{edge}", "--"]
                              + [d.path for d in docs], capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"the batch at {edge}: exit {done.returncode}: {done.stderr}")
        for doc in docs:
            entries[flavour, doc.path] = check_cached(doc, flavour)
    before = {key: fingerprint(path) for key, path in entries.items()}

    for flavour in FLAVOURS:
        factory = GnomeDesktop.DesktopThumbnailFactory.new(SIZES[flavour])
        for doc in docs:
            found = factory.lookup(doc.uri, doc.mtime)
            if found != entries[flavour, doc.path]:
                raise AssertionError(f"GNOME's factory, {flavour}: lookup gave {found!r}, "
                                     f"expected {entries[flavour, doc.path]}")
            print(f"ok: GNOME finds the batch's {flavour} entry: {doc.path}")

    proxy = thumbnailer()
    uris, mimes = [d.uri for d in docs], [content_type(d) for d in docs]
    for flavour in FLAVOURS:
        errors = queue(proxy, uris, mimes, flavour)
        if errors:
            raise AssertionError(f"tumbler, {flavour}: " + "; ".join(errors))
        for doc in docs:
            if fingerprint(entries[flavour, doc.path]) != before[flavour, doc.path]:
                raise AssertionError(f"tumbler, {flavour}: made the entry of {doc.path} again")
            print(f"ok: tumbler takes the batch's {flavour} entry: {doc.path}")


if __name__ == "__main__":
    BATCH = sys.argv.pop(1)
    sys.exit(run(check))
