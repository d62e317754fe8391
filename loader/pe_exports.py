"""Reads the export directory of a 32-bit PE file: what a loader build must
export to stand in for a system DLL, and what a test compares it against."""

import struct

IMAGE_SCN_MEM_EXECUTE = 0x20000000


class PeError(ValueError):
    pass


class Export:
    def __init__(self, ordinal, name, rva, forwarder, code):
        self.ordinal = ordinal
        self.name = name            # None for an export by ordinal only
        self.rva = rva
        self.forwarder = forwarder  # "dll.func" text, or None
        self.code = code            # False: the address lies outside any executable section

    def __repr__(self):
        return "Export(%d, %r)" % (self.ordinal, self.name)


def _field(data, fmt, offset):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise PeError("field at 0x%x runs past the end of the file" % offset)
    return struct.unpack_from(fmt, data, offset)


def _sections(data):
    (nt,) = _field(data, "<I", 0x3C)
    if data[:2] != b"MZ" or _field(data, "<I", nt)[0] != 0x4550:
        raise PeError("not a PE file")
    machine, count, _, _, _, optional_size, _ = _field(data, "<HHIIIHH", nt + 4)
    optional = nt + 24
    if machine != 0x14C or _field(data, "<H", optional)[0] != 0x10B:
        raise PeError("not a 32-bit x86 image")
    sections = []
    at = optional + optional_size
    for i in range(count):
        va_size, va, raw_size, raw = _field(data, "<IIII", at + 40 * i + 8)
        (flags,) = _field(data, "<I", at + 40 * i + 36)
        sections.append((va, max(va_size, raw_size), raw, raw_size, flags))
    (rva_count,) = _field(data, "<I", optional + 92)
    directory = (0, 0)
    if rva_count > 0:
        directory = _field(data, "<II", optional + 96)
    return sections, directory


def _offset(sections, rva):
    for va, size, raw, raw_size, _ in sections:
        if va <= rva < va + size:
            if rva - va >= raw_size:
                raise PeError("rva 0x%x is not backed by the file" % rva)
            return raw + rva - va
    raise PeError("rva 0x%x is in no section" % rva)


def _string(data, sections, rva):
    start = _offset(sections, rva)
    end = data.find(b"\0", start)
    if end < 0:
        raise PeError("unterminated string at rva 0x%x" % rva)
    return data[start:end].decode("ascii")


def read_exports(path_or_bytes):
    """Every export as an Export, by ordinal."""
    data = path_or_bytes
    if isinstance(data, str):
        with open(data, "rb") as f:
            data = f.read()
    sections, (dir_rva, dir_size) = _sections(data)
    if dir_rva == 0:
        return []
    d = _offset(sections, dir_rva)
    base, functions, names, functions_rva, names_rva, ordinals_rva = _field(data, "<IIIIII", d + 16)
    if functions > 0x10000 or names > functions:
        raise PeError("implausible export counts %d/%d" % (functions, names))
    by_index = {}
    for i in range(names):
        (name_rva,) = _field(data, "<I", _offset(sections, names_rva) + 4 * i)
        (index,) = _field(data, "<H", _offset(sections, ordinals_rva) + 2 * i)
        by_index[index] = _string(data, sections, name_rva)
    out = []
    for i in range(functions):
        (rva,) = _field(data, "<I", _offset(sections, functions_rva) + 4 * i)
        if rva == 0:
            continue  # a hole in the ordinal range
        forwarder = None
        if dir_rva <= rva < dir_rva + dir_size:
            forwarder = _string(data, sections, rva)
        code = forwarder is not None or any(
            va <= rva < va + size and flags & IMAGE_SCN_MEM_EXECUTE for va, size, _, _, flags in sections)
        out.append(Export(base + i, by_index.get(i), rva, forwarder, code))
    return out
