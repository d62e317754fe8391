"""The pack tool as a translator uses it: Chinese folder and file names,
work folders rebuilt and extracted into again. Each case runs with
packtool.exe under Wine at code page 936 (with a UTF-8 C locale, so Chinese
command lines reach Wine as a Chinese Windows passes them) and with the
native packtool when the native build is there.

A case is (label, argv, expected exit status, texts the output must hold,
files that must exist afterwards, files that must not). Paths in a case use
"/"; the Windows run gets "\\", as cmd.exe users type them."""

import fcntl
import json
import os
import pty
import re
import select
import struct
import termios
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import hostrun

TABLE = {"1": "你好", "2": "再见", "266": "第二百六十六行"}
EDITED = '{"1": "你好！", "2": "再见", "266": "第二百六十六行"}'
HARVEST = '{"id": 1, "text": "こんにちは", "translated": true}\n{"id": 7, "text": "七つ", "translated": false}\n'
TODO_FILLED = '{"7": "七个"}'


def edit(path, text):
    """A step of the translator's own, between two commands."""
    def run(work):
        with open(os.path.join(work, path), "w", encoding="utf-8") as f:
            f.write(text)
    return run


CASES = [
    ("build a Chinese folder into a Chinese file name",
     ["build", "汉化组/译文", "-o", "汉化组/测试.pck"], 0,
     ["wrote 汉化组/测试.pck: 3 entries"], ["汉化组/测试.pck"], []),
    ("list it", ["list", "汉化组/测试.pck"], 0, ["STRINGS.JSON", "A.PGD"], [], []),
    ("verify it", ["verify", "汉化组/测试.pck"], 0, ["ok: 3 entries"], [], []),
    ("check the table by its Chinese path", ["check", "汉化组/译文/STRINGS.JSON"], 0, [], [], []),
    ("extract into a new Chinese folder",
     ["extract", "汉化组/测试.pck", "汉化组/解包"], 0,
     ["extracted 3 entries to 汉化组/解包"],
     ["汉化组/解包", "汉化组/解包/STRINGS.JSON", "汉化组/解包/packtool-methods.txt"], []),
    ("extract under a folder that is not there: said, nothing made",
     ["extract", "汉化组/测试.pck", "汉化组/不存在/解包"], 1,
     ["the folder 汉化组/不存在 it goes in does not exist"], [], ["汉化组/不存在"]),
    ("a name the ANSI code page cannot carry (Korean under 936)",
     ["build", "汉化组/译文", "-o", "汉化组/한국어.pck"], 0, ["wrote 汉化组/한국어.pck"], ["汉化组/한국어.pck"], []),
    ("rebuild in the working folder: its own output is left out",
     ["build", "汉化组/译文", "-o", "汉化组/译文/BELQUIN_TW.PCK"], 0, ["wrote"], ["汉化组/译文/BELQUIN_TW.PCK"], []),
    ("and again: the output and every pack there stay out",
     ["build", "汉化组/译文", "-o", "汉化组/译文/BELQUIN_TW.PCK"], 0,
     ["left out of the pack: BELQUIN_TW.PCK (the output)", "3 entries"], [], []),
    ("the translator edits the extracted table",
     edit("汉化组/解包/STRINGS.JSON", EDITED), None, [], [], []),
    ("extracting again leaves the edit alone and says so",
     ["extract", "汉化组/测试.pck", "汉化组/解包"], 1,
     ["left alone 1 file that differs", "  STRINGS.JSON", "--force"], [], []),
    ("--force replaces it",
     ["extract", "汉化组/测试.pck", "汉化组/解包", "--force"], 0, ["extracted 3 entries"], [], []),
    ("a to-do file under a Chinese name",
     ["coverage", "汉化组/游戏记录.HARVEST", "汉化组/译文/STRINGS.JSON", "--todo", "汉化组/待译.json"], 0,
     ["untranslated: 1", "七つ"], ["汉化组/待译.json"], []),
    ("the translator fills it in", edit("汉化组/待译.json", TODO_FILLED), None, [], [], []),
    ("coverage again merges and keeps the line",
     ["coverage", "汉化组/游戏记录.HARVEST", "汉化组/译文/STRINGS.JSON", "--todo", "汉化组/待译.json"], 0,
     ["merged: 0 lines added, 0 now translated dropped, 1 you changed kept"], [], []),
]


def locale_dir():
    """The C library's zh_CN.UTF-8, made by the project's script (CMake
    makes it as part of the build and passes it here)."""
    given = os.environ.get("PALPATCH_LOCPATH")
    if given and os.path.isdir(os.path.join(given, "zh_CN.UTF-8")):
        return given
    out = subprocess.run([os.path.join(hostrun.REPO, "scripts", "make-locale.sh")], check=True,
                         stdout=subprocess.PIPE, text=True)
    return out.stdout.strip()


class Tool:
    def __init__(self, name, argv0, env, sep):
        self.name, self.argv0, self.env, self.sep = name, argv0, env, sep

    def run(self, cwd, args):
        shown = [a.replace("/", self.sep) if "/" in a and not a.startswith("-") else a for a in args]
        proc = subprocess.run(self.argv0 + shown, cwd=cwd, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=300)
        # Output to a pipe is UTF-8, on Windows as everywhere.
        return proc.returncode, proc.stdout.decode("utf-8").replace("\r\n", "\n").replace(self.sep, "/")


def tools():
    config = hostrun._config()
    found = []
    env = dict(os.environ, LC_ALL="zh_CN.UTF-8", LOCPATH=locale_dir(), WINEDEBUG="-all")
    found.append(Tool("packtool.exe under Wine at 936", [config["wine_run"], config["packtool"]], env, "\\"))
    native = config.get("packtool_native") or os.path.join(hostrun.REPO, "build", "native", "bin", "packtool")
    if os.path.exists(native):
        found.append(Tool("native packtool", [native], dict(os.environ), "/"))
    return found


def tree(root):
    out = set()
    for folder, dirs, files in os.walk(root):
        for n in dirs + files:
            out.add(os.path.relpath(os.path.join(folder, n), root).replace(os.sep, "/"))
    return out


class TranslatorPaths(unittest.TestCase):
    def test_cases(self):
        for tool in tools():
            with self.subTest(tool=tool.name), tempfile.TemporaryDirectory(prefix="packtool_paths_") as work:
                os.makedirs(os.path.join(work, "汉化组", "译文"))
                with open(os.path.join(work, "汉化组", "译文", "STRINGS.JSON"), "w", encoding="utf-8") as f:
                    json.dump(TABLE, f, ensure_ascii=False)
                for name, data in (("译文/A.PGD", b"image"), ("译文/C.PGD", b"c"),
                                   ("游戏记录.HARVEST", HARVEST.encode("utf-8"))):
                    with open(os.path.join(work, "汉化组", name), "wb") as f:
                        f.write(data)
                for label, args, status, texts, present, absent in CASES:
                    with self.subTest(tool=tool.name, case=label):
                        if callable(args):
                            args(work)
                            continue
                        before = tree(work)
                        rc, out = tool.run(work, args)
                        self.assertEqual(rc, status, out)
                        for t in texts:
                            self.assertIn(t, out)
                        for p in present:
                            self.assertTrue(os.path.exists(os.path.join(work, p)), (p, sorted(tree(work))))
                        for p in absent:
                            self.assertFalse(os.path.exists(os.path.join(work, p)), p)
                        # Nothing is made but what the command names.
                        made = {q for q in tree(work) - before
                                if q not in present and not any(q.startswith(p + "/") for p in present)}
                        self.assertEqual(made, set(), "made files or folders it was not asked for")
                with open(os.path.join(work, "汉化组", "解包", "STRINGS.JSON"), encoding="utf-8") as f:
                    self.assertEqual(json.load(f), TABLE, "--force put the pack's table back")
                with open(os.path.join(work, "汉化组", "待译.json"), encoding="utf-8") as f:
                    self.assertEqual(json.load(f), {"7": "七个"}, "the filled-in to-do line stays")


class CheckAgreesWithWindows(unittest.TestCase):
    """The native check predicts the Windows converter: a character counts as
    encoded only when it reads back as itself (glibc maps some one way, as
    U+2014 to the 932 dash that reads back as U+2015; Windows calls that a
    best fit, a substitute). Every character of the Basic Multilingual Plane
    is one member; the private use area and U+0080, which Windows maps to
    bytes of its own and glibc does not, are left out."""

    def test_every_character_at_932_and_936(self):
        found = tools()
        if len(found) < 2:
            self.skipTest("no native packtool (build/native)")
        windows, native = found
        skip = lambda c: 0xD800 <= c <= 0xF8FF or c == 0x80
        table = {str(c): chr(c) for c in range(0x80, 0x10000) if not skip(c)}
        with tempfile.TemporaryDirectory(prefix="packtool_cp_") as work:
            with open(os.path.join(work, "表.json"), "w", encoding="utf-8") as f:
                json.dump(table, f, ensure_ascii=False)
            for cp in (932, 936):
                verdicts = []
                for tool in (windows, native):
                    rc, out = tool.run(work, ["check", "表.json", "--codepage", str(cp), "--json"])
                    self.assertEqual(rc, 1, out[:300])
                    verdicts.append({f["id"] for f in json.loads(out)["findings"] if f["kind"] == "unencodable"})
                with self.subTest(codepage=cp):
                    if cp == 932:
                        self.assertIn(0x2014, verdicts[0])
                    self.assertEqual(sorted(map(hex, verdicts[1] - verdicts[0])), [], "native says lost, Windows not")
                    self.assertEqual(sorted(map(hex, verdicts[0] - verdicts[1])), [], "Windows says lost, native not")


class PackHeldByTheGame(unittest.TestCase):
    """Rebuilding the pack while the game still runs: the game maps it, so
    it cannot be replaced; the tool says why and leaves the pack whole."""

    def test_rebuild_while_the_game_runs(self):
        config = hostrun._config()
        env = dict(os.environ, LC_ALL="zh_CN.UTF-8", LOCPATH=locale_dir(), WINEDEBUG="-all")
        with hostrun.Host(codepage=936) as host:
            host.write("system.dat", b"")
            os.makedirs(host.path("译文"))
            host.write("译文/STRINGS.JSON", json.dumps(TABLE, ensure_ascii=False))
            build = [config["wine_run"], config["packtool"], "build", "译文", "-o", "BELQUIN_TW.PCK"]
            subprocess.run(build, cwd=host.dir, env=env, check=True, stdout=subprocess.DEVNULL, timeout=300)
            with open(host.path("BELQUIN_TW.PCK"), "rb") as f:
                before = f.read()
            host.write("译文/STRINGS.JSON", EDITED)
            transcript, result = host.path("transcript.jsonl"), {}

            def play():
                try:
                    result["t"] = host.run("""
                        fullscreen
                        wait_startup
                        note holding
                        box_delay 30000
                        message_box_w 等待
                        """)
                except Exception as e:  # reported below, on the test's thread
                    result["error"] = e

            game = threading.Thread(target=play)
            game.start()
            deadline = time.time() + 120
            while time.time() < deadline and "holding" not in _text(transcript) and game.is_alive():
                time.sleep(0.5)
            self.assertIn("holding", _text(transcript), "the game did not reach its hold")
            proc = subprocess.run(build, cwd=host.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=300)
            out = proc.stdout.decode("utf-8")
            game.join()
            if "error" in result:
                raise result["error"]
            self.assertEqual(proc.returncode, 1, out)
            self.assertIn("BELQUIN_TW.PCK: cannot replace it:", out)
            self.assertIn("the game may still be running", out)
            with open(host.path("BELQUIN_TW.PCK"), "rb") as f:
                self.assertEqual(f.read(), before)
            self.assertEqual([n for n in os.listdir(host.dir) if "packtool-tmp" in n], [])
            # The game closed: the same command replaces it.
            again = subprocess.run(build, cwd=host.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   timeout=300)
            self.assertEqual(again.returncode, 0, again.stdout.decode("utf-8"))


class ConsoleOutput(unittest.TestCase):
    """A console gets UTF-16 (WriteConsoleW): Wine's console on a terminal
    shows it in the terminal's UTF-8, so Japanese and Korean lines come out
    whole at code page 936, which has no Korean; bytes written to the console
    would be read as 936 and come out as other characters."""

    def test_japanese_and_korean_lines_on_a_console(self):
        config = hostrun._config()
        env = dict(os.environ, LC_ALL="zh_CN.UTF-8", LOCPATH=locale_dir(), WINEDEBUG="-all",
                   WINEPREFIX=os.environ.get("PALPATCH_WINEPREFIX") or os.environ.get("WINEPREFIX", ""))
        with tempfile.TemporaryDirectory(prefix="packtool_console_") as work:
            with open(os.path.join(work, "H.HARVEST"), "w", encoding="utf-8") as f:
                f.write('{"id": 5, "text": "こんにちは 안녕", "translated": false}\n')
            with open(os.path.join(work, "T.JSON"), "w", encoding="utf-8") as f:
                f.write('{"1": "你好"}')
            master, slave = pty.openpty()
            # Wide enough that no line wraps.
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
            proc = subprocess.Popen(["wine", config["packtool"], "coverage", "H.HARVEST", "T.JSON"], cwd=work,
                                    stdin=slave, stdout=slave, stderr=slave, env=env)
            os.close(slave)
            out = b""
            while True:
                ready, _, _ = select.select([master], [], [], 120)
                if not ready:
                    break
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
            os.close(master)
            self.assertEqual(proc.wait(timeout=60), 0, out)
        # Wine's console draws with cursor moves: a move forward is spaces.
        out = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), out)
        shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", out).decode("utf-8", "replace")
        self.assertIn("5  こんにちは 안녕", shown)


def _text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


if __name__ == "__main__":
    unittest.main()
