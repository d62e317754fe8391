"""The launcher under Wine: with a probe game and probe patch for its own
behaviour (arguments, exit codes, every failure and that none of them leaves
a game process behind), and with the substitute game and the real patch to
show the patch active when the launcher put it there."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

CONFIG_PATH = os.environ.get("PALPATCH_LAUNCHER_CONFIG")
with open(CONFIG_PATH, encoding="utf-8") as f:
    CONFIG = json.load(f)

EXIT_USAGE, EXIT_GAME_MISSING, EXIT_PATCH_MISSING = 2, 3, 4
EXIT_START_FAILED, EXIT_INJECT_FAILED, EXIT_NOT_LOADED = 5, 6, 7
MARKER = 1131796


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def pe32plus():
    """A minimal 64-bit program that returns at once: a valid program the
    launcher must refuse after it has created the process."""
    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    fh = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x22)
    opt = struct.pack("<HBBIIIII", 0x20B, 0, 0, 0x200, 0, 0, 0x1000, 0x1000)
    opt += struct.pack("<QII", 0x140000000, 0x1000, 0x200)
    opt += struct.pack("<HHHHHHI", 6, 0, 0, 0, 6, 0, 0)
    opt += struct.pack("<IIIHH", 0x2000, 0x200, 0, 3, 0)
    opt += struct.pack("<QQQQII", 0x100000, 0x1000, 0x100000, 0x1000, 0, 16) + b"\0" * 128
    sec = b".text\0\0\0" + struct.pack("<IIIIIIHHI", 0x1000, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    head = dos + b"PE\0\0" + fh + opt + sec
    code = b"\x31\xC0\xC3"  # xor eax, eax; ret
    return head + b"\0" * (0x200 - len(head)) + code + b"\0" * (0x200 - len(code))


def processes_mentioning(text):
    """Linux processes whose command line names `text` (a Wine process shows
    its Windows program path there)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if text in cmd:
            found.append((int(pid), cmd))
    return found


class Folder:
    """A temporary game folder with the launcher in it."""

    def __init__(self, game=True, patch=True):
        self.dir = tempfile.mkdtemp(prefix="palpatch-launcher-")
        self.copy(CONFIG["launcher"], "belquin_tw_launcher.exe")
        if game:
            self.copy(CONFIG["probe_game"], "game.exe")
        if patch:
            self.copy(CONFIG["probe_patch"], "belquin_tw.dll")

    def copy(self, src, name):
        shutil.copy(src, os.path.join(self.dir, name))

    def path(self, name):
        return os.path.join(self.dir, name)

    def launch(self, *args, env=None, timeout=180):
        cmd = [CONFIG["wine_run"], "belquin_tw_launcher.exe", "--no-box"] + list(args)
        e = dict(os.environ, LC_ALL="zh_CN.UTF-8", PROBE_REPORT=windows_path(self.path("report.txt")))
        e.pop("PROBE_REFUSE", None)
        e.update(env or {})
        p = subprocess.run(cmd, cwd=self.dir, env=e, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def run_game_directly(self, *args):
        """The probe game started by Wine itself, without the launcher."""
        e = dict(os.environ, LC_ALL="zh_CN.UTF-8", PROBE_REPORT=windows_path(self.path("report.txt")))
        subprocess.run([CONFIG["wine_run"], "game.exe"] + list(args), cwd=self.dir, env=e,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        return self.report()

    def report(self):
        with open(self.path("report.txt"), encoding="utf-8") as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ProbeGame(unittest.TestCase):
    maxDiff = None

    def assertNoGameLeft(self, folder, wait=10):
        # Wine may need a moment to reap a process the launcher ended.
        deadline = time.time() + wait
        while processes_mentioning(os.path.basename(folder.dir)) and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual(processes_mentioning(os.path.basename(folder.dir)), [])

    def test_patch_is_in_before_the_game_runs_and_arguments_pass_unchanged(self):
        args = ["--exit", "23", "two words", "", 'say "hi"', "C:\\dir with space\\", "a\\\\b",
                "中文参数", "--", "--wait", "--game", "x.exe"]
        with Folder() as folder:
            rc, out = folder.launch("--wait", *args)
            self.assertEqual(rc, 23, out)
            report = folder.report()
        self.assertEqual(report["patch"], "1")
        self.assertEqual(int(report["marker"]), MARKER, "ordinal 1 of the patch")
        self.assertEqual(report["game_code_before_patch"], "0", "game code ran before the patch was initialised")
        self.assertEqual(report["cwd"].rstrip("\\").lower(), windows_path(folder.dir).lower())
        # "--" ends the launcher's options: what follows is the game's, "--"
        # not included. The game must see what it sees when Wine starts it
        # directly (how Wine turns a Linux argument into a Windows one is
        # its own affair).
        game_args = args[:8] + args[9:]
        with Folder() as folder:
            direct = folder.run_game_directly(*game_args)
        self.assertEqual(direct["patch"], "0")
        arguments = lambda r: [r["arg%d" % i] for i in range(1, int(r["argc"]) + 1)]
        self.assertEqual(arguments(report), arguments(direct))
        self.assertEqual(arguments(report)[:7], game_args[:7])

    def test_game_named_with_game_option_in_another_folder(self):
        with Folder(game=False, patch=False) as launcher_folder, Folder(game=True, patch=True) as game_folder:
            rc, out = launcher_folder.launch("--wait", "--game", windows_path(game_folder.path("game.exe")),
                                             "--exit", "4")
            self.assertEqual(rc, 4, out)
            # The probe writes its report where PROBE_REPORT points: the launcher's folder.
            self.assertEqual(launcher_folder.report()["patch"], "1")

    def test_without_wait_the_launcher_returns_while_the_game_runs(self):
        with Folder() as folder:
            # Wine itself, not wine-run.sh: the game inherits the Linux
            # output pipe, and a pipe reader would wait for the game too.
            with open(folder.path("out.txt"), "wb") as out:
                prefix = os.environ.get("PALPATCH_WINEPREFIX") or os.environ.get("WINEPREFIX") or \
                    os.path.expanduser("~/.cache/palpatch/wineprefix")
                env = dict(os.environ, LC_ALL="zh_CN.UTF-8", WINEDEBUG="-all", WINEPREFIX=prefix,
                           PROBE_REPORT=windows_path(folder.path("report.txt")))
                rc = subprocess.run(["wine", "belquin_tw_launcher.exe", "--no-box", "--sleep", "15000"],
                                    cwd=folder.dir, env=env, stdout=out, stderr=out, timeout=180).returncode
            running = processes_mentioning(os.path.basename(folder.dir))
            with open(folder.path("out.txt"), encoding="utf-8", errors="replace") as f:
                text = f.read()
            self.assertEqual(rc, 0, text)
            self.assertNotIn("汉化", text)
            self.assertTrue(running, "the launcher waited for the game, or the game is gone")
            self.assertNoGameLeft(folder, wait=60)  # it ends by itself
            self.assertEqual(folder.report()["patch"], "1")

    def test_failures_say_why_and_leave_no_process(self):
        def refuse(folder):
            return {"PROBE_REFUSE": "1"}

        cases = [
            # label, prepare(folder) -> extra env, launcher args, exit code, message
            ("game missing", lambda f: os.remove(f.path("game.exe")), [], EXIT_GAME_MISSING, "找不到游戏程序"),
            ("game is a folder", lambda f: (os.remove(f.path("game.exe")), os.mkdir(f.path("game.exe"))), [],
             EXIT_GAME_MISSING, "找不到游戏程序"),
            ("patch missing", lambda f: os.remove(f.path("belquin_tw.dll")), [], EXIT_PATCH_MISSING,
             "找不到汉化补丁文件"),
            ("game is not a program", lambda f: f.write("game.exe", b"not a program\n"), [],
             EXIT_START_FAILED, "无法启动游戏程序"),
            ("game is a 64-bit program", lambda f: f.write("game.exe", pe32plus()), [],
             EXIT_INJECT_FAILED, "无法将汉化补丁注入游戏进程"),
            ("patch refuses to load", refuse, [], EXIT_NOT_LOADED, "汉化补丁未能载入"),
            ("patch refuses to load, waiting", refuse, ["--wait"], EXIT_NOT_LOADED, "汉化补丁未能载入"),
            ("--game without a path", lambda f: None, ["--game"], EXIT_USAGE, "--game"),
        ]
        for label, prepare, args, code, message in cases:
            with self.subTest(label), Folder() as folder:
                env = prepare(folder)
                rc, out = folder.launch(*args, env=env if isinstance(env, dict) else None)
                self.assertEqual(rc, code, out)
                self.assertIn(message, out)
                if code != EXIT_USAGE:
                    self.assertIn("原因", out, "the system's reason is missing")
                self.assertFalse(os.path.exists(folder.path("report.txt")), "the game's own code ran")
                self.assertNoGameLeft(folder)


@unittest.skipUnless(CONFIG.get("game_exe"), "the substitute game is not built")
class SubstituteGame(unittest.TestCase):
    QUESTION = "是否使用全屏模式进行游戏？"

    def test_real_patch_answers_the_full_screen_question(self):
        import hostrun

        with hostrun.Host(codepage=936) as host:
            shutil.copy(CONFIG["launcher"], host.path("belquin_tw_launcher.exe"))
            host.write("scenario.txt", "answers 6\nfullscreen\n")
            env = dict(os.environ, LC_ALL="zh_CN.UTF-8",
                       WINEDEBUG=hostrun.seh_trace_setting(os.environ.get("WINEDEBUG")))
            p = subprocess.run([CONFIG["wine_run"], "belquin_tw_launcher.exe", "--no-box", "--wait",
                                "--no-patch", "--scenario", "scenario.txt", "--transcript", "transcript.jsonl"],
                               cwd=host.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=300)
            out = p.stdout.decode("utf-8", "replace")
            t = hostrun.Transcript(host._parse(host.path("transcript.jsonl")))
        self.assertIsNone(hostrun.Ending(p.returncode, out, t).problem(), out)
        start = t.start
        self.assertFalse(start["will_load_patch"], "the game was asked not to load the patch itself")
        self.assertTrue(start["patch_present"], "the launcher did not put the patch in")
        self.assertEqual([(b["api"], b["text"]) for b in t.of("message_box")], [("W", self.QUESTION)])
        self.assertEqual(t.one("fullscreen")["result"], 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
