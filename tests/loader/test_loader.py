"""The proxy loader under Wine: each build's exports against the system
DLL's, every forwarding path, the patch in before the game's first
instruction, and each failure the player is told of."""

import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, os.path.join(REPO, "loader"))
import export_lists  # noqa: E402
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
NO_FUNCTION = "中没有游戏要用的函数"
ERROR_MOD_NOT_FOUND = 126
ERROR_PROC_NOT_FOUND = 127
BASE_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"


def run_wine(folder, args, env, timeout=120):
    """(status, output) of scripts/wine-run.sh ARGS in `folder`; a run that
    outlives `timeout` is killed with its process group and gives None."""
    proc = subprocess.Popen([CONFIG["wine_run"]] + list(args), cwd=folder, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        return None, out.decode("utf-8", "replace")


class ProbeFolder:
    """The probe game (probe_game.c) with its DLL, the loader builds named and
    the probe patch as belquin_tw.dll, in a fresh folder."""

    def __init__(self, loaders=("winmm",), patch=True):
        self.dir = tempfile.mkdtemp(prefix="palpatch-loader-probe-")
        self.loaders = loaders
        shutil.copy(CONFIG["probe_game"], os.path.join(self.dir, "game.exe"))
        shutil.copy(CONFIG["probe_attach"], os.path.join(self.dir, "probe_attach.dll"))
        for name in loaders:
            shutil.copy(LOADERS[name], os.path.join(self.dir, name + ".dll"))
        if patch:
            shutil.copy(CONFIG["probe_patch"], os.path.join(self.dir, "belquin_tw.dll"))

    def run(self, timeout=120, overrides=True, **env):
        """(status or None when it hung, output, {key: value} of main's lines)."""
        names = ",".join(self.loaders)
        e = dict(os.environ, LC_ALL="zh_CN.UTF-8", **env)
        e["WINEDLLOVERRIDES"] = (names + "=n,b;" if overrides and names else "") + BASE_OVERRIDES
        rc, out = run_wine(self.dir, ["game.exe"], e, timeout)
        said = dict(re.findall(r"(?m)^([a-z ]+): (.*?)\r?$", out))
        if re.search(r"(?m)^main reached\r?$", out):
            said["main reached"] = "yes"
        return rc, out, said

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)


class ExportDirectories(unittest.TestCase):
    def test_each_build_exports_windows_and_wines_names(self):
        for name, build in sorted(LOADERS.items()):
            with self.subTest(dll=name):
                ours = pe_exports.read_exports(build)
                wine = pe_exports.read_exports(os.path.join(CONFIG["wine_dlls"], name + ".dll"))
                by_name = {e.name: e.ordinal for e in ours if e.name}
                self.assertEqual(len(by_name), len([e for e in ours if e.name]), "a name exported twice")
                # Every name Wine's DLL exports, and its exports by ordinal
                # only at the same ordinals.
                self.assertEqual(sorted({e.name for e in wine if e.name} - set(by_name)), [])
                self.assertEqual({e.ordinal for e in wine if not e.name}, {e.ordinal for e in ours if not e.name})
                # Every name Windows' DLL exports, at Windows' ordinal where
                # Windows fixes one.
                for export, ordinal in export_lists.WINDOWS_EXPORTS[name]:
                    self.assertIn(export, by_name)
                    if ordinal is not None:
                        self.assertEqual(by_name[export], ordinal, export)
                self.assertTrue(all(e.code for e in ours))

    def test_the_exports_a_game_linked_on_windows_expects(self):
        exports = {name: [(e.ordinal, e.name) for e in pe_exports.read_exports(build)]
                   for name, build in LOADERS.items()}
        # version.dll: Windows' 17 functions, ordinals 1-17 in name order.
        version = exports["version"]
        self.assertEqual(len(version), 17)
        self.assertEqual(version, list(enumerate(sorted(n for _, n in version), 1)))
        self.assertIn((2, "GetFileVersionInfoByHandle"), version)
        self.assertIn("GetdfDIJoystick", [n for _, n in exports["dinput8"]])
        # DirectX's dsound.lib imports by ordinal.
        self.assertEqual(exports["dsound"][:12], [
            (1, "DirectSoundCreate"), (2, "DirectSoundEnumerateA"), (3, "DirectSoundEnumerateW"),
            (4, "DllCanUnloadNow"), (5, "DllGetClassObject"), (6, "DirectSoundCaptureCreate"),
            (7, "DirectSoundCaptureEnumerateA"), (8, "DirectSoundCaptureEnumerateW"), (9, "GetDeviceID"),
            (10, "DirectSoundFullDuplexCreate"), (11, "DirectSoundCreate8"), (12, "DirectSoundCaptureCreate8")])
        self.assertIn("wod32Message", [n for _, n in exports["winmm"]])

    @staticmethod
    def run_probe(*args):
        """probe_exports.c with all four builds beside it: (status, output)."""
        work = tempfile.mkdtemp(prefix="palpatch-loader-")
        try:
            for name, build in LOADERS.items():
                shutil.copy(build, os.path.join(work, name + ".dll"))
            shutil.copy(CONFIG["probe_exports"], os.path.join(work, "probe.exe"))
            env = dict(os.environ, LC_ALL="zh_CN.UTF-8", WINEDLLOVERRIDES=ALL_OVERRIDES)
            return run_wine(work, ["probe.exe"] + list(args), env, timeout=300)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_every_export_resolves_and_forwards_in_a_running_program(self):
        # All four builds at once beside one program: each stub jumps to the
        # real export, a harmless call through each answers as the real DLL
        # does, and the missing patch is reported once, not once per build.
        rc, out = self.run_probe(*[n + ".dll" for n in sorted(LOADERS)])
        self.assertEqual(rc, 0, out)
        self.assertRegex(out, r"(?m)^[1-9]\d* passed, 0 failed\r?$")
        self.assertEqual(out.count(NO_PATCH), 1, out)

    def test_a_name_the_real_dll_lacks_is_said_once_and_ends_the_game(self):
        # Wine's version.dll has no GetFileVersionInfoByHandle, Windows' has.
        # Called from two threads at once through the build.
        rc, out = self.run_probe("--call-missing", "version.dll", "GetFileVersionInfoByHandle")
        self.assertEqual(out.count(NO_FUNCTION), 1, out)
        self.assertIn("version.dll " + NO_FUNCTION + " GetFileVersionInfoByHandle", out)
        self.assertNotIn("returned", out)
        self.assertEqual(rc, ERROR_PROC_NOT_FOUND, out)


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

    def test_a_loader_loaded_after_the_start_says_so_once_unless_the_patch_is_in(self):
        # The game loads dsound.dll itself, late: the patch cannot come with
        # it. The notice comes from a thread, once the loader lock is free.
        # When the game has the patch already (here it loaded it itself, as
        # the launcher has it loaded), there is nothing to say.
        scenario = 'load_patch "%CWD%\\\\dsound.dll"\nsleep 1500\n'
        for label, patch in (("without the patch", False), ("with the patch in", True)):
            with self.subTest(label):
                with hostrun.Host(codepage=936, patch=patch, loader="dsound") as host:
                    t = host.run(scenario if not patch else 'load_patch\n' + scenario)
                self.assertTrue(all(e["ok"] for e in t.of("patch_load")))
                boxes = [b["text"] for b in t.of("message_box")]
                if patch:
                    self.assertEqual([b for b in boxes if LOADED_LATE in b], [])
                else:
                    self.assertEqual(len(boxes), 1, boxes)
                    self.assertIn(LOADED_LATE, boxes[0])
                    self.assertFalse(t.start["patch_present"])


class OtherDllsAtStart(unittest.TestCase):
    """What the game's own DLLs do at their attach, before the game's first
    instruction, against the loader build taking the entry point."""

    RUNS = 20

    def test_forwarded_calls_from_a_thread_attach_never_stop_the_start(self):
        # A DLL of the game starts a thread at its attach; the thread's
        # attach, holding the loader lock, calls timeGetTime through the
        # loader build while the main thread reaches the entry stub, which
        # loads the real winmm.dll and the patch.
        with ProbeFolder(("winmm",)) as game:
            for run in range(1, self.RUNS + 1):
                rc, out, said = game.run(timeout=60, PROBE_THREAD_CALLS="1")
                self.assertIsNotNone(rc, "run %d of %d hung before the game's main:\n%s" % (run, self.RUNS, out))
                self.assertEqual((rc, said.get("main reached")), (0, "yes"), "run %d:\n%s" % (run, out))
                self.assertEqual(said["patch at first instruction"], "yes", out)
                calls = int(said["thread attach calls"])
                self.assertGreaterEqual(calls, 1, out)
                self.assertEqual(int(said["thread attach time ok"]), calls, out)
                self.assertEqual(said["time advances"], "yes", out)

    def test_a_loader_build_loaded_by_a_dll_before_the_start_says_nothing(self):
        # winmm.dll (imported) has taken the entry point; the game's DLL loads
        # dinput8.dll at its attach, before the game's first instruction.
        with ProbeFolder(("winmm", "dinput8")) as game:
            rc, out, said = game.run(PROBE_LOAD_AT_ATTACH="dinput8.dll")
        self.assertEqual((rc, said.get("main reached")), (0, "yes"), out)
        self.assertEqual(said["loaded at attach"], "1", out)
        self.assertEqual(said["patch at first instruction"], "yes", out)
        self.assertNotIn(LOADED_LATE, out)
        self.assertNotIn(NO_PATCH, out)

    def test_each_page_of_the_entry_point_keeps_its_own_protection(self):
        # The five bytes the loader writes over the entry point cross from a
        # read-only code page into a writable one.
        with ProbeFolder(("winmm",)) as game:
            rc, out, plain = game.run(overrides=False)
            self.assertEqual((rc, plain.get("patch at first instruction")), (0, "no"), out)
            rc, out, loaded = game.run()
            self.assertEqual((rc, loaded.get("patch at first instruction")), (0, "yes"), out)
        first, second = plain["entry pages"].split()
        self.assertNotEqual(first, second, "the probe's entry pages should differ in protection")
        self.assertEqual(loaded["entry pages"], plain["entry pages"])


class WinePlayers(unittest.TestCase):
    """A player under Wine, Proton or on a Steam Deck, as the bundle's
    README tells them to start the game: Wine takes its own version.dll over
    the one beside the game unless told otherwise."""

    @staticmethod
    def launch_option(path):
        """The environment of the Steam launch option a README gives."""
        with open(path, encoding="utf-8-sig") as f:
            lines = [l for l in f.read().splitlines() if l.strip().endswith("%command%")]
        if len(lines) != 1:
            raise AssertionError("%s: %d lines with a launch option" % (path, len(lines)))
        words = shlex.split(lines[0].strip().replace("@LOADER_NAME@", "version"))
        return dict(w.split("=", 1) for w in words[:-1])

    def run_game(self, env_extra, launcher=False):
        with hostrun.Host(codepage=936, patch=True, loader="version") as host:
            host.write("scenario.txt", "answers 7\nfullscreen\n")
            if launcher:
                host.copy(CONFIG["launcher"], "belquin_tw_launcher.exe")
            args = (["belquin_tw_launcher.exe", "--no-box", "--wait"] if launcher else ["game.exe"]) + [
                "--no-patch", "--scenario", "scenario.txt", "--transcript", "transcript.jsonl"]
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE", "WINEDLLOVERRIDES")}
            env["WINEDLLOVERRIDES"] = BASE_OVERRIDES
            env.update(env_extra)
            rc, out = run_wine(host.dir, args, env, timeout=300)
            return rc, out, hostrun.Transcript(hostrun.Host._parse(host.path("transcript.jsonl")))

    def test_the_readmes_give_the_launch_option_that_brings_the_patch_in(self):
        option = self.launch_option(CONFIG["bundle_readme"])
        self.assertEqual(option, self.launch_option(CONFIG["readme"]))
        self.assertEqual(option, {"WINEDLLOVERRIDES": "version=n,b", "LC_ALL": "zh_CN.UTF-8"})
        # (label, environment, by the launcher, patch in, code page)
        cases = [
            ("plain wine game.exe: Wine's own version.dll, no patch and no word", {}, False, False, 1252),
            ("the README's launch option", option, False, True, 936),
            ("the launcher needs no override", {"LC_ALL": "zh_CN.UTF-8"}, True, True, 936),
        ]
        for label, env, launcher, patched, codepage in cases:
            with self.subTest(label):
                rc, out, t = self.run_game(env, launcher)
                self.assertEqual(rc, 0, out)
                self.assertEqual(t.start["acp"], codepage)
                self.assertEqual(t.start["patch_present"], patched, out)
                if not launcher:
                    self.assertEqual(t.start["patch_at_first_instruction"], patched)
                question = t.one("fullscreen")["result"]
                self.assertEqual(question == hostrun.HOST_FULLSCREEN_ANSWER, not patched)
                self.assertNotIn(NO_PATCH, out)


if __name__ == "__main__":
    unittest.main()
