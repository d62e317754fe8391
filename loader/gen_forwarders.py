"""Writes, for one system DLL, the module-definition file and the forwarding
stubs of a loader build that stands in for it.

    gen_forwarders.py SYSTEM_DLL OUT.def OUT.S

SYSTEM_DLL is the 32-bit DLL whose export directory is copied: names and
ordinals as they are, ordinal-only exports staying ordinal-only. Every export
becomes `jmp *slot`; each slot starts at a resolver entry that loads the real
DLL and fills the slots (forwarding.cpp)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_exports  # noqa: E402


def main(system_dll, def_path, asm_path):
    exports = pe_exports.read_exports(system_dll)
    if not exports:
        sys.exit("%s exports nothing" % system_dll)
    data = [e for e in exports if not e.code]
    if data:
        # A jump cannot stand in for a variable: a caller reading it would
        # read our code. No DLL this loader is built as has one today.
        sys.exit("%s exports data, which a forwarding stub cannot carry: %s"
                 % (system_dll, ", ".join(e.name or "#%d" % e.ordinal for e in data)))
    name = os.path.basename(system_dll).lower()
    lines = ["LIBRARY %s" % name, "EXPORTS"]
    for i, e in enumerate(exports):
        if e.name:
            lines.append("  %s=loader_stub_%d @%d" % (e.name, i, e.ordinal))
        else:
            lines.append("  loader_ordinal_%d=loader_stub_%d @%d NONAME" % (e.ordinal, i, e.ordinal))
    with open(def_path, "w") as f:
        f.write("\n".join(lines) + "\n")

    asm = ["# Generated from the export directory of %s." % name, ".text"]
    for i in range(len(exports)):
        asm += [".globl _loader_stub_%d" % i, ".p2align 3",
                "_loader_stub_%d:" % i, "  jmp *_loader_slots+%d" % (4 * i)]
    for i in range(len(exports)):
        asm += ["_loader_unresolved_%d:" % i, "  pushl $%d" % i, "  jmp _loader_resolve_common"]
    asm += [".data", ".p2align 2", ".globl _loader_slots", "_loader_slots:"]
    asm += ["  .long _loader_unresolved_%d" % i for i in range(len(exports))]
    asm += [".section .rdata,\"dr\"", ".p2align 2",
            ".globl _loader_export_count", "_loader_export_count:", "  .long %d" % len(exports),
            ".globl _loader_export_names", "_loader_export_names:"]
    asm += ["  .long %s" % ("_loader_name_%d" % i if e.name else "0") for i, e in enumerate(exports)]
    asm += [".globl _loader_export_ordinals", "_loader_export_ordinals:"]
    asm += ["  .short %d" % e.ordinal for e in exports]
    for i, e in enumerate(exports):
        if e.name:
            asm += ["_loader_name_%d:" % i, "  .asciz \"%s\"" % e.name]
    with open(asm_path, "w") as f:
        f.write("\n".join(asm) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
