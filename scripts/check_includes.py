#!/usr/bin/env python3
"""Checks the project's include rules: every quoted #include of a project header must point to a
place that its own place may use (see docs/architecture.md). A place is the folder a file sits in;
a folder inside another (pc/host, quorvel/base) is a place of its own.

Prints one line per forbidden include, and the circles between places and between files, and exits
with status 1 when there is any; FFmpeg's headers (<libav...>, <libsw...>) only pc/host may include.
Usage: scripts/check_includes.py [ROOT]
"""
import os
import re
import sys

# What each place may include besides itself. A place not listed here (tests, bench, fuzz) may
# include anything; only the deliverables and the platform are held to the layers.
PRODUCT_BASE = "quorvel/base"
RULES = {
    # The outside world: knows nothing of the machine.
    "pc/host": set(),
    # The emulated PC and its devices, over the host services.
    "pc": {"pc/video", "pc/host"},
    "pc/video": {"pc", "pc/host"},
    # The Windows stand-in: over the machine, and over the host through one interface.
    "win16": {"pc", "pc/host"},
    # The driver sees Windows only; the application sees Windows only, never the driver's headers.
    "driver": {"win16"},
    "vcap": {"win16"},
    # The DOS program: the movie engine's shared ground at the bottom, the engine above the
    # decoders, the display, the sound and the capture code, the program on top. Each reaches the
    # machine only through pc/.
    PRODUCT_BASE: {"pc"},
    "soundlib": {"pc"},
    "decomp": {PRODUCT_BASE, "pc"},
    "display": {PRODUCT_BASE, "pc"},
    "audio": {PRODUCT_BASE, "soundlib", "pc"},
    "capture": {PRODUCT_BASE, "pc"},
    "quorvel": {PRODUCT_BASE, "decomp", "display", "audio", "soundlib", "pc"},
    "vcr": {PRODUCT_BASE, "quorvel", "decomp", "display", "audio", "capture", "soundlib", "pc"},
}
# Headers of pc/ that the product may include: the narrow services a real-mode program has.
PRODUCT_PC_HEADERS = {"pc/pc.h", "pc/types.h"}
PRODUCT = {PRODUCT_BASE, "soundlib", "decomp", "display", "audio", "capture", "quorvel", "vcr"}
# The one interface through which win16 reaches the host side.
WIN16_HOST_HEADERS = {"pc/host/host.h"}

# Host libraries only the host side sees: FFmpeg's (libavformat, libswscale, ...).
HOST_LIBRARY = re.compile(r'^\s*#\s*include\s+<((?:libav|libsw)[a-z]*/[^>]+)>', re.M)
HOST_PLACE = "pc/host"

SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def place_of(path):
    return os.path.dirname(path)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    files = {}
    host_faults = []
    for place in RULES:
        d = os.path.join(root, place)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            if SOURCE.search(name) and os.path.isfile(os.path.join(d, name)):
                rel = f"{place}/{name}"
                with open(os.path.join(d, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                files[rel] = INCLUDE.findall(text)
                if place != HOST_PLACE:
                    for lib in HOST_LIBRARY.findall(text):
                        host_faults.append(f"{rel}: includes <{lib}> (only {HOST_PLACE} sees FFmpeg's libraries)")

    faults = host_faults
    place_edges = {}
    file_edges = {}
    for rel, includes in files.items():
        here = place_of(rel)
        for inc in includes:
            # Includes are written from the project root; a bare name is the file's own folder.
            target = inc if "/" in inc else f"{here}/{inc}"
            there = place_of(target)
            if there not in RULES and not os.path.exists(os.path.join(root, target)):
                continue  # not a project header
            file_edges.setdefault(rel, set()).add(target)
            if there == here:
                continue
            place_edges.setdefault(here, set()).add(there)
            allowed = there in RULES[here]
            if allowed and here in PRODUCT and there == "pc" and target not in PRODUCT_PC_HEADERS:
                allowed = False
            if allowed and here == "win16" and there == "pc/host" and target not in WIN16_HOST_HEADERS:
                allowed = False
            if not allowed:
                faults.append(f"{rel}: includes {target} ({here} may not use {there})")

    # Circles between places, then between files (a file and its assembly-language partner,
    # name.cpp beside namea.cpp, are one unit).
    def circles(edges):
        found, seen = [], set()
        for a in sorted(edges):
            for b in sorted(edges[a]):
                if a < b and a in edges.get(b, ()) and (a, b) not in seen:
                    seen.add((a, b))
                    found.append((a, b))
        return found

    # The machine and its adapter folder use each other (the machine owns the device, the device
    # plugs into the machine's ports and memory); every other pair of places is one-way.
    for a, b in circles(place_edges):
        if {a, b} != {"pc", "pc/video"}:
            faults.append(f"circle: {a} and {b} include each other")

    def unit(path):
        # A C file and its assembly-language partner (name.cpp and namea.cpp, or namec.cpp and
        # namea.cpp) are one unit, as the layout pairs them.
        base, ext = os.path.splitext(path)
        stem = base[:-1] if base[-1:] in "ac" else None
        if stem is not None and any(f"{stem}{x}.cpp" in files for x in ("", "a", "c") if f"{stem}{x}" != base):
            return stem
        return base

    unit_edges = {}
    for a, targets in file_edges.items():
        for b in targets:
            ua, ub = unit(a), unit(b)
            if ua != ub:
                unit_edges.setdefault(ua, set()).add(ub)
    for a, b in circles(unit_edges):
        if place_of(a) in ("pc", "pc/video"):
            continue  # the machine's devices and the machine refer to each other
        faults.append(f"circle: {a}.* and {b}.* include each other")

    for line in faults:
        print(line)
    if faults:
        print(f"check_includes: {len(faults)} fault(s)")
        return 1
    print(f"check_includes: {len(files)} files keep the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
