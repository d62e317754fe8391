"""The proxy loader under Wine: each build's exports against the system
DLL's, every forwarding path, the patch in before the game's first
instruction, and each failure the player is told of."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, os.path.join(REPO, "loader"))
import hostrun  # noqa: E402
import pe_exports  # noqa: E402

with open(os.environ["PALPATCH_E2E_CONFIG"], encoding="utf-8") as f:
    CONFIG = json.load(f)
LOADERS = {os.path.basename(p).lower()[:-4]: p for p in CONFIG["loaders"] if p}
ALL_OVERRIDES = ",".join(sorted(LOADERS)) + "=n,b;mscoree,mshtml=;winemenubuilder.exe=d"

NO_PATCH = "找不到汉化补丁文件"
PATCH_FAILED = "无法载入汉化补丁"
NO_SYSTEM_DLL = "找不到系统文件"
LOADED_LATE = "游戏在启动之后才载入了"
ERROR_MOD_NOT_FOUND = 126


class ExportDirectories(unittest.TestCase):
    def test_each_build_exports_what_the_system_dll_exports(self):
        for name, build in sorted(LOADERS.items()):
            with self.subTest(dll=name):
                ours = [(e.ordinal, e.name) for e in pe_exports.read_exports(build)]
                system = [(e.ordinal, e.name) for e in pe_exports.read_exports(
                    os.path.join(CONFIG["wine_dlls"], name + ".dll"))]
                self.assertEqual(ours, system)

    def test_every_export_resolves_and_forwards_in_a_running_program(self):
        # All four builds at once beside one program: each stub jumps to the
        # real export, a harmless call through each answers as the real DLL
        # does, and the missing patch is reported once, not once per build.
        work = tempfile.mkdtemp(prefix="palpatch-loader-")
        try:
            for name, build in LOADERS.items():
                shutil.copy(build, os.path.join(work, name + ".dll"))
            shutil.copy(CONFIG["probe_exports"], os.path.join(work, "probe.exe"))
            env = dict(os.environ, LC_ALL="zh_CN.UTF-8", WINEDLLOVERRIDES=ALL_OVERRIDES)
            p = subprocess.run([CONFIG["wine_run"], "probe.exe"] + [n + ".dll" for n in sorted(LOADERS)], cwd=work, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=300)
            out = p.stdout.decode("utf-8", "replace")
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(p.returncode, 0, out)
        self.assertRegex(out, r"(?m)^[1-9]\d* passed, 0 failed\r?$")
        self.assertEqual(out.count(NO_PATCH), 1, out)


class DropIn(hostrun.HostTestCase):
    SCENARIO = """
        time_get
        sleep 60
        time_get
        version_query \\StringFileInfo\\041104b0\\CompanyName
        version_query \\VarFileInfo\\Translation
        answers 7
        fullscreen
    """

    def run_with(self, loader, patch=True, prepare=None, args=()):
        with hostrun.Host(codepage=936, patch=patch, loader=loader) as host:
            if prepare:
                prepare(host)
            return host.run(self.SCENARIO, args=args)

    def test_patch_in_before_the_first_instruction_and_forwarded_calls_answer_as_the_real_dll(self):
        plain = self.run_with(None, patch=False)
        for loader in ("version", "winmm"):
            with self.subTest(loader=loader):
                t = self.run_with(loader)
                self.assertTrue(t.start["patch_at_first_instruction"], "game code ran before the patch")
                self.assertTrue(t.start["patch_present"])
                self.assertTrue(t.one("patch_load")["ok"])
                self.assertEqual(t.start["version_size"], plain.start["version_size"])
                self.assertGreater(t.start["version_size"], 0)
                first, second = t.of("time_get")
                self.assertGreaterEqual((second["ms"] - first["ms"]) & 0xFFFFFFFF, 50)
                # Queries the patch leaves alone come back as without it.
                strip = lambda e: {k: v for k, v in e.items() if k not in ("seq", "tid")}
                self.assertEqual([strip(e) for e in t.of("version_query")],
                                 [strip(e) for e in plain.of("version_query")])
                # The patch is active: the Chinese question replaced the game's.
                self.assertEqual(t.one("fullscreen")["result"], 0)
                self.assertEqual(len(t.of("message_box")), 1)
        self.assertFalse(plain.start["patch_at_first_instruction"])


class Failures(hostrun.HostTestCase):
    def run_game(self, loader_path, patch_bytes=None, scenario="answers 7\nfullscreen\n"):
        """The game with a loader as winmm.dll (or version.dll), the game not
        loading the patch itself; returns (status, output, transcript)."""
        work = tempfile.mkdtemp(prefix="palpatch-loader-")
        try:
            shutil.copy(CONFIG["game_exe"], os.path.join(work, "game.exe"))
            shutil.copy(CONFIG["pal_dll"], os.path.join(work, "PAL.DLL"))
            name = "version" if loader_path == CONFIG["loader_missing_real"] else "winmm"
            shutil.copy(loader_path, os.path.join(work, name + ".dll"))
            if patch_bytes is not None:
                with open(os.path.join(work, "belquin_tw.dll"), "wb") as f:
                    f.write(patch_bytes)
            with open(os.path.join(work, "scenario.txt"), "w") as f:
                f.write(scenario)
            env = dict(os.environ, LC_ALL="zh_CN.UTF-8",
                       WINEDLLOVERRIDES="%s=n,b;mscoree,mshtml=;winemenubuilder.exe=d" % name)
            p = subprocess.run([CONFIG["wine_run"], "game.exe", "--no-patch", "--scenario", "scenario.txt",
                                "--transcript", "transcript.jsonl"], cwd=work, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
            events = hostrun.Host._parse(os.path.join(work, "transcript.jsonl"))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return p.returncode, p.stdout.decode("utf-8", "replace"), hostrun.Transcript(events)

    def test_the_game_runs_without_the_patch_after_one_message(self):
        with open(CONFIG["game_exe"], "rb") as f:
            not_a_dll = f.read()[:200]
        cases = [
            ("no patch beside the loader", None, NO_PATCH),
            ("patch file is no program", b"this is not a DLL\r\n", PATCH_FAILED),
            ("patch file cut short", not_a_dll, PATCH_FAILED),
        ]
        for label, patch, message in cases:
            with self.subTest(label):
                rc, out, t = self.run_game(LOADERS["winmm"], patch)
                self.assertEqual(rc, 0, out)
                self.assertEqual(out.count(message), 1, out)
                self.assertIn("belquin_tw.dll", out)
                self.assertFalse(t.start["patch_present"])
                self.assertTrue(t.one("end")["ok"])
                # The game's own question: no patch.
                self.assertEqual(t.one("fullscreen")["result"], hostrun.HOST_FULLSCREEN_ANSWER)

    def test_missing_system_dll_is_said_and_the_game_exits_before_it_starts(self):
        rc, out, t = self.run_game(CONFIG["loader_missing_real"], None)
        self.assertEqual(out.count(NO_SYSTEM_DLL), 1, out)
        self.assertIn("belquin_tw_absent.dll", out)
        self.assertEqual(rc, ERROR_MOD_NOT_FOUND, out)
        self.assertEqual(list(t), [], "game code ran without its system DLL")

    def test_a_loader_loaded_after_the_start_says_so_once(self):
        # The game loads dsound.dll itself, late: the patch cannot come with
        # it. The notice comes from a thread, once the loader lock is free.
        scenario = 'load_patch "%CWD%\\\\dsound.dll"\nsleep 1500\n'
        with hostrun.Host(codepage=936, patch=False, loader="dsound") as host:
            t = host.run(scenario)
        self.assertTrue(t.one("patch_load")["ok"])
        boxes = [b["text"] for b in t.of("message_box")]
        self.assertEqual(len(boxes), 1, boxes)
        self.assertIn(LOADED_LATE, boxes[0])
        self.assertFalse(t.start["patch_present"])


if __name__ == "__main__":
    unittest.main()
