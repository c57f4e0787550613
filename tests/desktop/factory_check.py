#!/usr/bin/python3
"""Thumbnails a document through GNOME's own thumbnail factory, the way a
file manager does, and checks that the picture is ours.

Usage: factory_check.py DOCUMENT R G B
R G B: the document's background colour, expected at the canvas corners.
The program, its thumbnailer entry and MIME types must be installed under
/usr: the factory runs thumbnailers in a bubblewrap sandbox that sees only
/usr of the host.
"""
import sys

import gi

gi.require_version("GnomeDesktop", "4.0")
from gi.repository import Gio, GnomeDesktop  # noqa: E402


def main() -> int:
    path, want = sys.argv[1], tuple(int(v) for v in sys.argv[2:5])
    with open(path, "rb") as f:
        head = f.read(8192)
    mime, _ = Gio.content_type_guess(path, head)
    print(f"content type: {mime}")
    if mime != "application/x-ostrel-document" and mime != "application/x-ostrel-package":
        print("FAIL: the MIME database does not recognise the document")
        return 1
    factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
    uri = Gio.File.new_for_path(path).get_uri()
    if not factory.can_thumbnail(uri, mime, 0):
        print("FAIL: no thumbnailer registered for " + mime)
        return 1
    pixbuf = factory.generate_thumbnail(uri, mime, None)
    width, height = pixbuf.get_width(), pixbuf.get_height()
    print(f"thumbnail: {width}x{height}, {pixbuf.get_n_channels()} channels")
    if (width, height) != (128, 128):
        print("FAIL: expected the 128x128 canvas of the normal thumbnail size")
        return 1
    pixels = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    for x, y in ((0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)):
        offset = y * stride + x * channels
        got = tuple(pixels[offset : offset + 3])
        if got != want:
            print(f"FAIL: corner ({x},{y}) is {got}, expected background {want}")
            return 1
    print("ok: the factory returned our thumbnail")
    return 0


if __name__ == "__main__":
    sys.exit(main())
