"""Writes small packs for tests: header "RPCK", format word 1, the record
table, the name block, then the data block, with no gaps. Entries are
stored (method 1), or given as ready regions with any method number, which
lets a test make damaged entries.

    python3 packwriter.py OUT NAME=TEXT ...    (command line, stored entries)
"""

import struct
import sys


def build(entries):
    """entries: list of (name_bytes, region_bytes, method)."""
    count = len(entries)
    names_at = 12 + 12 * count
    data_at = names_at + sum(len(n) + 1 for n, _, _ in entries)
    header = b"RPCK" + struct.pack("<II", 1, count)
    records, names, data = b"", b"", b""
    for name, region, method in entries:
        records += struct.pack("<III", names_at + len(names), method, data_at + len(data))
        names += name + b"\0"
        data += region
    return header + records + names + data


def stored(files):
    """files: dict or list of (name, content); names and contents as str or bytes."""
    items = files.items() if isinstance(files, dict) else files
    out = []
    for name, content in items:
        if isinstance(name, str):
            name = name.encode("ascii")
        if isinstance(content, str):
            content = content.encode("utf-8")
        out.append((name, content, 1))
    return build(out)


def write_sparse(path, entries):
    """Writes a pack of any size without spending the disk on it.
    entries: list of (name_bytes, region_bytes_or_None, method, filler_size);
    a region of None is `filler_size` zero bytes that are never written
    (a hole in a sparse file). Returns the region offsets."""
    count = len(entries)
    names_at = 12 + 12 * count
    data_at = names_at + sum(len(n) + 1 for n, _, _, _ in entries)
    header = b"RPCK" + struct.pack("<II", 1, count)
    records, names, offsets = b"", b"", []
    for name, region, method, filler in entries:
        records += struct.pack("<III", names_at + len(names), method, data_at)
        names += name + b"\0"
        offsets.append(data_at)
        data_at += filler if region is None else len(region)
    with open(path, "wb") as f:
        f.write(header + records + names)
        for (name, region, method, filler), at in zip(entries, offsets):
            if region:
                f.seek(at)
                f.write(region)
        f.truncate(data_at)
    return offsets


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


if __name__ == "__main__":
    target, pairs = sys.argv[1], sys.argv[2:]
    files = [tuple(p.split("=", 1)) for p in pairs]
    with open(target, "wb") as f:
        f.write(stored(files))
