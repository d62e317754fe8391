// Subcommand dispatch and help.
#include <iostream>
#include <string>

#include "check.h"
#include "coverage.h"
#include "commands.h"
#include "host_signature_command.h"
#include "imports.h"

namespace packtool {

namespace {

// This is the tool's single help text. It goes to stdout with status 0 when asked for, and to
// stderr with status 2 when no command is given. The exit statuses it lists (0 done, 1 failure, 2
// bad usage) are the ones runPacktool itself returns.
const char* const HELP = R"(packtool: builds and inspects RPCK packs.

  packtool build <folder> -o <pack> [options]
      Every file of <folder> (not its subfolders) becomes one entry, named by
      its file name in upper case; names may use only A-Z, 0-9, underscore and
      dot. Records are sorted by name, STRINGS.JSON last. The same folder and
      options always give the same bytes. The output and every other *.PCK
      of the folder are left out (and named). The output is written only
      when the build succeeds, never over an input file, and over an
      existing file only when that is a pack or with --force.
      --method M            method of every entry (default zstd:19):
                              stored, lz4 (fast), lz4:N (HC, N 1-12),
                              zstd (level 19), zstd:N (N -5..22, not 0)
      --method-for NAME=M   method of one entry (repeatable)
      --methods-from FILE   methods and record order from a file written by
                            extract; --method-for still wins over it
      --no-check            build even if STRINGS.JSON fails the check
      --force               the same, and write over an output that is not a pack
      -j, --jobs N          compression threads (default: one per core)
      An empty file is always written as zstd: a stored entry needs at least
      one byte. When the folder holds STRINGS.JSON, it is first run through
      the check command; a problem stops the build.

  packtool list <pack> [--json]
      Name, method, region size and content size of every record, under a
      header line (--json: an array of objects, no header). Long names are
      shortened to their head and length; --json gives them whole.

  packtool extract <pack> <folder> [NAME...] [--no-manifest] [--search-levels] [--force]
      Writes the entries (all, or the NAMEs) into <folder> (made when missing;
      the folder it goes in must exist), and beside them
      the file packtool-methods.txt: one "NAME METHOD" line per entry in
      record order, with the compression setting that reproduces the pack's
      bytes. Only the usual settings are tried (zstd 19, 3, 1, 9 and 22; lz4
      fast and HC 9); entries none of them reproduces are named, and rebuild
      with the same content but other bytes. --search-levels tries every
      setting, which takes seconds per megabyte. build skips that file, and
        packtool extract a.pck dir && packtool build dir -o b.pck --methods-from dir/packtool-methods.txt
      gives b.pck identical to a.pck when a.pck was built by this tool with
      one of those settings. A folder extracted by an older packtool holds
      packtool.methods instead; build skips it too and --methods-from reads it.

  packtool verify <pack>
      Runs the reader's validation and opens every entry; names each failing
      entry with the reason.

  packtool check ...
      Translation checks on STRINGS.JSON (packtool check --help).

  packtool host-signature <GAME.EXE> <PAL.DLL> -o <file> [--force]
  packtool host-signature --check <file> <GAME.EXE> <PAL.DLL>
  packtool host-signature --read <file> [-o <out> [--force]]
      Records the bytes the patch expects at every place it hooks or writes
      in the two files (to embed with PALPATCH_HOST_SIGNATURE), or says which
      places of a game differ from such a record (exit status 1), or reads a
      record as the patch will (naming the line it cannot read) and with -o
      writes it as make bundle embeds it.
  packtool coverage <harvest> <STRINGS.JSON> [--json] [--todo <out.json> [--force]]
      The lines the game showed (a BELQUIN_TW.HARVEST; concatenate several
      to merge them), which the table translates, which it does not, and
      table ids never shown. --todo writes {"id": "source text"} of every
      untranslated line, in the order the game showed them; into a to-do
      file that is there it merges: the values in it stay, new lines are
      added, lines now translated go.

No command writes over a file whose bytes differ from what it would write:
it names the file, leaves it alone and exits 1; --force replaces it.
Exit status: 0 done, 1 failure (bad input, a failing entry), 2 bad usage.
)";

}  // namespace

// Picks the subcommand from argv[1] and returns its exit status as the process status. A missing
// or unknown command gives 2, a help request gives 0, and an exception escaping a command gives 1.
// Otherwise the result is whatever the command returns.
int runPacktool(int argc, char** argv) {
    // With no command name, the help goes to stderr, because the run counts as a usage error.
    if (argc < 2) {
        std::cerr << HELP;
        return 2;
    }
    // argv[1] exists here because argc is at least 2.
    const std::string cmd = argv[1];
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::cout << HELP;
        return 0;
    }
    // check and coverage get argv shifted by one, so their argv[0] is the command name. They read
    // their own options, --help included, which is why they are dispatched before the general help
    // scan below.
    if (cmd == "check") return runCheckCommand(argc - 1, argv + 1);
    if (cmd == "coverage") return runCoverageCommand(argc - 1, argv + 1);
    // Everything after the program and command names.
    const Args args(argv + 2, argv + argc);
    // Any -h or --help anywhere among the arguments prints the general help and returns 0 before
    // the command runs. For example, "packtool build dir --help" builds nothing.
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            std::cout << HELP;
            return 0;
        }
    }
    // Only the known commands run inside the try. A name that matches none of them falls out of it
    // to the unknown-command message.
    try {
        if (cmd == "build") return buildCommand(args);
        if (cmd == "list") return listCommand(args);
        if (cmd == "extract") return extractCommand(args);
        if (cmd == "verify") return verifyCommand(args);
        if (cmd == "host-signature") return hostSignatureCommand(args);
        if (cmd == "imports") return importsCommand(args);
    } catch (const std::exception& e) {
        // Out of memory or a file system failure the commands did not expect.
        std::cerr << "packtool " << cmd << ": " << e.what() << "\n";
        // An exception that escapes a command counts as a failure (1), not as bad usage.
        return 1;
    }
    // Reached for a command name that matches none of the above, so the status is the usage one,
    // 2.
    std::cerr << "packtool: unknown command \"" << cmd << "\"\n(see packtool --help)\n";
    return 2;
}

}  // namespace packtool
