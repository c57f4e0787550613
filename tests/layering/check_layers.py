#!/usr/bin/env python3
"""Fails when a file under internal/<layer>/ or cmd/ includes a header of a
layer it may not depend on.

    check_layers.py SOURCE_DIR

ALLOWED below is the one statement of the layering: what each layer may
include besides its own headers. Dependencies run downwards, cmd ->
thumbnailer -> {zip, tiff, raster, png, file} -> base; of the middle
layers only tiff and png use another one, raster, whose Image they decode
into and write out.
"""
import re
import sys
from pathlib import Path

MIDDLE = {"zip", "tiff", "raster", "png", "file"}
ALLOWED = {
    "cmd": {"thumbnailer", *MIDDLE, "base"},
    "thumbnailer": {*MIDDLE, "base"},
    "zip": {"base"},
    "tiff": {"raster", "base"},
    "raster": {"base"},
    "png": {"raster", "base"},
    "file": {"base"},
    "base": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}


def layer_of(path, root):
    """The layer a file under root belongs to, or None outside the layers."""
    parts = path.relative_to(root).parts
    if parts[0] == "cmd":
        return "cmd"
    if parts[0] == "internal" and len(parts) > 2:
        return parts[1]
    return None


def included_layer(source, quote, name, root):
    """The layer of the project header that `#include <name>` in `source`
    reaches, or None for a header from outside the project."""
    # The include path: internal/ and each program's folder under cmd/.
    programs = [d for d in (root / "cmd").iterdir() if d.is_dir()]
    candidates = [root / "internal" / name] + [d / name for d in programs]
    if quote == '"':
        candidates.insert(0, source.parent / name)
    for candidate in candidates:
        if candidate.is_file():
            resolved = candidate.resolve()
            if resolved.is_relative_to(root):
                return layer_of(resolved, root)
    return None


def main():
    root = Path(sys.argv[1]).resolve()
    problems = []
    for folder in sorted((root / "internal").iterdir()):
        if folder.is_dir() and folder.name not in ALLOWED:
            problems.append(f"internal/{folder.name} is not a layer of ALLOWED in "
                            f"{Path(__file__).name}")
    sources = [p for top in ("internal", "cmd") for p in sorted((root / top).rglob("*"))
               if p.suffix in SOURCE_SUFFIXES and p.is_file()]
    for source in sources:
        layer = layer_of(source, root)
        if layer not in ALLOWED:
            continue
        lines = source.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = included_layer(source, match.group(1), match.group(2), root)
            if target is None or target == layer or target in ALLOWED[layer]:
                continue
            allowed = ", ".join(sorted(ALLOWED[layer])) or "nothing"
            problems.append(f"{source.relative_to(root)}:{number}: {layer} includes "
                            f"{match.group(2)} of layer {target}; {layer} may include {allowed}")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(sources)} files keep to the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main())
