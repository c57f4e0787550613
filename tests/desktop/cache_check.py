"""What a desktop must make of a document: the MIME type the shared MIME
database gives it, and in the thumbnail cache (Thumbnail Managing Standard)
a PNG of each flavour's size, tagged with the document's URI and
modification time, with the document's background colour at its corners.

Used by factory_check.py (GNOME) and tumbler_check.py (XFCE).
"""
import hashlib
import os
import sys
from dataclasses import dataclass

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

# Flavour (cache folder) and canvas edge, as both desktops name them.
FLAVOURS = {"normal": 128, "large": 256, "x-large": 512, "xx-large": 1024}


@dataclass
class Document:
    path: str
    mime: str  # the type the MIME database must give it
    background: tuple[int, int, int]

    @property
    def uri(self) -> str:
        return Gio.File.new_for_path(self.path).get_uri()

    @property
    def mtime(self) -> int:
        return int(os.stat(self.path).st_mtime)


def run(check) -> int:
    """Runs check(documents from the command line); a failed check, or an
    error from the desktop's libraries, is one FAIL line and exit status 1."""
    try:
        check(documents(sys.argv[1:]))
    except (AssertionError, GLib.Error) as e:
        print(f"FAIL: {e}")
        return 1
    return 0


def documents(args: list[str]) -> list[Document]:
    """Documents from arguments in threes: PATH MIME RRGGBB."""
    if not args or len(args) % 3:
        sys.exit("usage: DOCUMENT MIME-TYPE RRGGBB [DOCUMENT MIME-TYPE RRGGBB ...]")
    return [
        Document(args[i], args[i + 1], tuple(bytes.fromhex(args[i + 2])))
        for i in range(0, len(args), 3)
    ]


def content_type(doc: Document) -> str:
    """The MIME type GIO gives the document, as a file manager sees it;
    fails unless it is the expected one."""
    info = Gio.File.new_for_path(doc.path).query_info("standard::content-type", 0, None)
    mime = info.get_content_type()
    if mime != doc.mime:
        raise AssertionError(f"{doc.path}: content type {mime}, expected {doc.mime}")
    return mime


def check_picture(what: str, pixbuf: GdkPixbuf.Pixbuf, edge: int, background) -> None:
    """A canvas of edge x edge pixels with the background at its corners: the
    program's own output, not a picture scaled or made by someone else."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    if (width, height) != (edge, edge):
        raise AssertionError(f"{what}: {width}x{height}, expected {edge}x{edge}")
    pixels, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    channels = pixbuf.get_n_channels()
    for x, y in ((0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)):
        offset = y * stride + x * channels
        got = tuple(pixels[offset : offset + 3])
        if got != background:
            raise AssertionError(f"{what}: corner ({x},{y}) is {got}, expected {background}")


def check_cached(doc: Document, flavour: str) -> str:
    """Checks the cached thumbnail of doc in one flavour; returns its path."""
    name = hashlib.md5(doc.uri.encode()).hexdigest() + ".png"
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    path = os.path.join(cache, "thumbnails", flavour, name)
    if not os.path.exists(path):
        raise AssertionError(f"{doc.path}: no {flavour} thumbnail at {path}")
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    check_picture(path, pixbuf, FLAVOURS[flavour], doc.background)
    uri, mtime = pixbuf.get_option("tEXt::Thumb::URI"), pixbuf.get_option("tEXt::Thumb::MTime")
    if uri != doc.uri:
        raise AssertionError(f"{path}: Thumb::URI is {uri!r}, expected {doc.uri!r}")
    # Tumbler writes the time with its microseconds.
    if mtime is None or mtime.split(".")[0] != str(doc.mtime):
        raise AssertionError(f"{path}: Thumb::MTime is {mtime!r}, expected {doc.mtime}")
    return path
