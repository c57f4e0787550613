#!/usr/bin/python3
"""Thumbnails documents through GNOME's own thumbnail factory at every
thumbnail size, the way a file manager does, and checks the pictures and
what the factory caches.

Usage: factory_check.py DOCUMENT MIME-TYPE RRGGBB [...]
MIME-TYPE: the type the MIME database must give the document; RRGGBB: its
background colour, expected at the canvas corners.
The program, its thumbnailer entry and MIME types must be installed under
/usr: the factory runs thumbnailers in a bubblewrap sandbox that sees only
/usr of the host.
"""
import sys

import gi

gi.require_version("GnomeDesktop", "4.0")
from gi.repository import GnomeDesktop  # noqa: E402

from cache_check import FLAVOURS, check_cached, check_picture, content_type, run  # noqa: E402

SIZES = {
    "normal": GnomeDesktop.DesktopThumbnailSize.NORMAL,
    "large": GnomeDesktop.DesktopThumbnailSize.LARGE,
    "x-large": GnomeDesktop.DesktopThumbnailSize.XLARGE,
    "xx-large": GnomeDesktop.DesktopThumbnailSize.XXLARGE,
}


def check(docs) -> None:
    for flavour, edge in FLAVOURS.items():
        factory = GnomeDesktop.DesktopThumbnailFactory.new(SIZES[flavour])
        for doc in docs:
            mime = content_type(doc)
            if not factory.can_thumbnail(doc.uri, mime, doc.mtime):
                raise AssertionError(f"no thumbnailer registered for {mime}")
            pixbuf = factory.generate_thumbnail(doc.uri, mime, None)
            check_picture(f"{doc.path} at {edge}", pixbuf, edge, doc.background)
            factory.save_thumbnail(pixbuf, doc.uri, doc.mtime, None)
            cached = check_cached(doc, flavour)
            if factory.lookup(doc.uri, doc.mtime) != cached:
                raise AssertionError(f"the factory does not find its own {cached}")
            print(f"ok: GNOME {flavour} ({edge}x{edge}), {mime}: {doc.path}")


if __name__ == "__main__":
    sys.exit(run(check))
