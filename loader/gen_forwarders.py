"""Writes, for one system DLL, the module-definition file and the forwarding
stubs of a loader build that stands in for it.

    gen_forwarders.py WINE_DLL OUT.def OUT.S

The build exports the union of Windows' exports of that DLL (export_lists.py)
and those of WINE_DLL, Wine's 32-bit build of it: names and ordinals as
export_lists.merge gives them, ordinal-only exports staying ordinal-only.
Every export becomes `jmp *slot`; each slot starts at a resolver entry that
loads the real DLL and fills the slots (forwarding.cpp)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export_lists  # noqa: E402
import pe_exports  # noqa: E402


def main(wine_dll, def_path, asm_path):
    wine = pe_exports.read_exports(wine_dll)
    if not wine:
        sys.exit("%s exports nothing" % wine_dll)
    data = [e for e in wine if not e.code]
    if data:
        # A jump cannot stand in for a variable: a caller reading it would
        # read our code. No DLL this loader is built as has one today.
        sys.exit("%s exports data, which a forwarding stub cannot carry: %s"
                 % (wine_dll, ", ".join(e.name or "#%d" % e.ordinal for e in data)))
    name = os.path.basename(wine_dll).lower()
    try:
        exports = export_lists.merge(export_lists.WINDOWS_EXPORTS.get(name[:-4], []), wine)
    except export_lists.MergeError as e:
        sys.exit("%s: %s" % (name, e))
    lines = ["LIBRARY %s" % name, "EXPORTS"]
    for i, (ordinal, export) in enumerate(exports):
        if export:
            lines.append("  %s=loader_stub_%d @%d" % (export, i, ordinal))
        else:
            lines.append("  loader_ordinal_%d=loader_stub_%d @%d NONAME" % (ordinal, i, ordinal))
    with open(def_path, "w") as f:
        f.write("\n".join(lines) + "\n")

    asm = ["# Generated from export_lists.py and the export directory of Wine's %s." % name, ".text"]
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
    asm += ["  .long %s" % ("_loader_name_%d" % i if export else "0") for i, (_, export) in enumerate(exports)]
    asm += [".globl _loader_export_ordinals", "_loader_export_ordinals:"]
    asm += ["  .short %d" % ordinal for ordinal, _ in exports]
    for i, (_, export) in enumerate(exports):
        if export:
            asm += ["_loader_name_%d:" % i, "  .asciz \"%s\"" % export]
    with open(asm_path, "w") as f:
        f.write("\n".join(asm) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
