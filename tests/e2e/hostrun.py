"""Runs the substitute game (subhost/) with a patch DLL under Wine and reads
its transcript. Every end-to-end test uses this module.

    import hostrun

    class Startup(hostrun.HostTestCase):          # unittest.TestCase + helpers
        def test_no_warning_on_936(self):
            with hostrun.Host(codepage=936) as host:   # fresh temp work folder
                host.write("system.dat", b"")          # extra files, relative
                t = host.run('''
                    answers 6
                    fullscreen
                ''')
            self.assertEqual(t.of("message_box"), [])
            self.assertEqual(t.one("fullscreen")["result"], 0x46554C4C)

Host(codepage=936, patch=True, engine="preferred")
    A work folder holding game.exe, PAL.DLL and the patch under test
    (belquin_tw.dll). `patch` is True (the DLL under test), a path of another
    DLL to copy in as belquin_tw.dll, or False (the game runs with
    --no-patch). `engine` "moved" puts in the PAL.DLL that the loader must
    load away from its preferred base (and away from 0x10000000). The folder is removed on exit unless PALPATCH_KEEP_WORK=1.
  .dir                      the work folder (Linux path); the game runs in it
  .write(name, data)        writes bytes (or str, as UTF-8) to a file in it
  .copy(src, name=None)     copies a file in
  .path(name)               Linux path of a file in it
  .run(scenario, timeout=180, args=())  -> Transcript
      Writes the scenario (see subhost/README.md for its commands), runs
      `scripts/wine-run.sh game.exe --scenario ... --transcript ...` with
      LC_ALL for the code page, and parses the transcript. Raises
      HostFailure when the game did not finish its scenario (no "end" event,
      an "error" event, or a bad exit status), when an exception was raised
      in code of a module from the game's folder (Wine's +seh trace, at any
      time, the process's end included) or anywhere after the transcript's
      end, when PAL.DLL's detach never
      reported (the process ended inside or before the patch's detach) or
      the game hung for EXIT_GRACE seconds after its transcript ended; and
      CodePageUnavailable (a unittest.SkipTest) when Wine did not give the
      code page asked for and that code page is marked optional.
      One ending only is run once more: status 137 or 139 after a complete,
      passing transcript with no such exception, which is what Wine's
      teardown under qemu now and then does by itself; it is said on stderr
      and in the file PALPATCH_TEARDOWN_LOG names. end_under_test=True (tests
      of the game's end) runs nothing again.

Transcript (a list of dicts, one per event, in transcript order)
  .of(kind)                 every event of that kind
  .one(kind)                the only event of that kind (fails otherwise)
  .first(kind) / .last(kind)
  .result(line)             the event(s) written by the command on that
                            scenario line (list), from "command" markers
  .bytes(event, key)        bytes of a field written with a _hex twin
  .start                    the "start" event (acp, cwd, bases, ...)

Ending(rc, output, events).problem()
                            the same judgement of how the game ended, for a
                            game started some other way (by the launcher):
                            None, or what is wrong. Give that run
                            WINEDEBUG=seh_trace_setting(...) so the output
                            holds the exception trace.

script_text_capacity()      the build's PALPATCH_SCRIPT_TEXT_CAPACITY
engine_routine(base)        the bytes the patch writes over PAL.DLL +0x9ED0
Host(loader="winmm") (or PALPATCH_E2E_LOADER=winmm for every Host that has a
patch) also puts that proxy loader build beside the game, from the config's
"loaders", and lets Wine take it from there: the loader brings the patch in
before the game's first instruction, and the game's own load of it finds it
already loaded.

Code pages: LOCALES maps 936, 932, 1252 and 65001 to LC_ALL values; 65001 is
optional (a test is skipped when Wine does not give it): set
PALPATCH_LOCALE_65001 (CMake passes its own choice) to override the
LC_ALL value that gives it. A test can ask codepage_available(cp).

Paths of the binaries come from a JSON file written by CMake
(tests/e2e/e2e_config.json in the build folder), named by the environment
variable PALPATCH_E2E_CONFIG, or found under build/win32 of the checkout.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

LOCALES = {
    936: "zh_CN.UTF-8",
    932: "ja_JP.UTF-8",
    1252: "en_US.UTF-8",
    65001: "hi_IN.UTF-8",  # Wine 8 gives 65001 for a locale without an ANSI code page
}
OPTIONAL_CODEPAGES = {65001}

# Answers of MessageBox.
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
# What the game's own full-screen routine answers.
HOST_FULLSCREEN_ANSWER = 0x46554C4C



def _note_teardown_retry(what):
    """The suite's runner lists every process run twice this way, so a
    teardown fault of the module's own cannot hide behind the retry."""
    log = os.environ.get("PALPATCH_TEARDOWN_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write("%s: %s\n" % (os.path.basename(sys.argv[0]), what))

class HostFailure(AssertionError):
    pass


class CodePageUnavailable(unittest.SkipTest):
    pass


def _config():
    path = os.environ.get("PALPATCH_E2E_CONFIG")
    if not path:
        path = os.path.join(REPO, "build", "win32", "tests", "e2e", "e2e_config.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def script_text_capacity():
    """Bytes of the host's script record after the id, NUL included, as the
    DLL and the substitute game were built (PALPATCH_SCRIPT_TEXT_CAPACITY)."""
    return _config()["script_text_capacity"]


def locale_for(codepage):
    override = os.environ.get("PALPATCH_LOCALE_%d" % codepage)
    if override:
        return override
    return LOCALES.get(codepage)


def codepage_available(codepage):
    return locale_for(codepage) is not None


def engine_routine(engine_base):
    """The 43 bytes the patch writes over PAL.DLL +0x9ED0 when PAL.DLL is
    loaded at engine_base: its operand is the engine global's address,
    engine_base + 0x125E1C."""
    operand = (engine_base + 0x125E1C) & 0xFFFFFFFF
    return (bytes.fromhex("558bec8b4d08a1") + operand.to_bytes(4, "little") +
            bytes.fromhex("83f90466c780c80100000100b8010000005dc3") + b"\x90" * 13)


def script_text_result(record, edx, selector, arg4):
    """What the game's script text routine returns for these inputs."""
    m = 0xFFFFFFFF
    rotl = lambda v, n: ((v << n) | (v >> (32 - n))) & m
    return (record ^ ((edx * 0x9E3779B1) & m) ^ rotl(selector, 11) ^ rotl(arg4, 23)) & m


class Transcript(list):
    @property
    def start(self):
        return self.one("start")

    def of(self, kind):
        return [e for e in self if e["event"] == kind]

    def one(self, kind):
        found = self.of(kind)
        if len(found) != 1:
            raise AssertionError("expected one %r event, found %d" % (kind, len(found)))
        return found[0]

    def first(self, kind):
        found = self.of(kind)
        if not found:
            raise AssertionError("no %r event" % kind)
        return found[0]

    def last(self, kind):
        found = self.of(kind)
        if not found:
            raise AssertionError("no %r event" % kind)
        return found[-1]

    def result(self, line):
        """Events written on the scenario thread by the command on `line`
        (1-based, counted in the scenario text as passed to run())."""
        out, inside, tid = [], False, None
        for e in self:
            if e["event"] == "command":
                inside = e["line"] == line
                tid = e["tid"]
                continue
            if e["event"] == "end":
                break
            if inside and e["tid"] == tid:
                out.append(e)
        return out

    @staticmethod
    def bytes(event, key):
        h = event.get(key + "_hex")
        return None if h is None else bytes.fromhex(h)


class Host:
    def __init__(self, codepage=936, patch=True, engine="preferred", loader=None):
        self.codepage = codepage
        self.config = _config()
        self.dir = tempfile.mkdtemp(prefix="palpatch-e2e-")
        shutil.copy(self.config["game_exe"], os.path.join(self.dir, "game.exe"))
        pal = {"preferred": "pal_dll", "moved": "pal_dll_moved"}[engine]
        shutil.copy(self.config[pal], os.path.join(self.dir, "PAL.DLL"))
        self.patch = patch
        if patch is True:
            shutil.copy(self.config["patch_dll"], os.path.join(self.dir, "belquin_tw.dll"))
        elif patch:
            shutil.copy(patch, os.path.join(self.dir, "belquin_tw.dll"))
        self.loader = loader or (os.environ.get("PALPATCH_E2E_LOADER") if patch else None)
        if self.loader:
            build = [p for p in self.config["loaders"] if os.path.basename(p).lower() == self.loader + ".dll"]
            if not build:
                raise HostFailure("no loader build %s.dll in the config" % self.loader)
            shutil.copy(build[0], os.path.join(self.dir, self.loader + ".dll"))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if os.environ.get("PALPATCH_KEEP_WORK") == "1":
            sys.stderr.write("hostrun: work folder kept: %s\n" % self.dir)
            return
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def copy(self, src, name=None):
        dst = self.path(name or os.path.basename(src))
        shutil.copy(src, dst)
        return dst

    def run(self, scenario, timeout=180, args=(), end_under_test=False):
        """end_under_test=True: the test is about how the game ends, so any
        death or hang after the transcript fails it at once."""
        if isinstance(scenario, str):
            scenario = textwrap.dedent(scenario).lstrip("\n").encode("utf-8")
        locale = locale_for(self.codepage)
        if locale is None:
            raise CodePageUnavailable("no locale known for code page %d" % self.codepage)
        with open(self.path("scenario.txt"), "wb") as f:
            f.write(scenario)
        cmd = [self.config["wine_run"], "game.exe", "--scenario", "scenario.txt",
               "--transcript", "transcript.jsonl"]
        if self.patch is False:
            cmd.append("--no-patch")
        cmd += list(args)
        env = dict(os.environ, LC_ALL=locale, PALPATCH_CODEPAGE=str(self.codepage),
                   WINEDEBUG=seh_trace_setting(os.environ.get("WINEDEBUG")))
        if self.loader:
            # Wine prefers its own builtin DLLs; Windows takes a DLL that is
            # not a known DLL from the program's folder first.
            env["WINEDLLOVERRIDES"] = "%s=n,b;mscoree,mshtml=;winemenubuilder.exe=d" % self.loader

        for attempt in (1, 2):
            rc, output, events = self._run_once(cmd, env, timeout)
            ending = Ending(rc, output, events)
            if attempt == 1 and not end_under_test and ending.killed_in_teardown():
                sys.stderr.write("hostrun: game.exe died with status %s after a complete transcript, "
                                 "with no exception in the game's modules or its teardown; "
                                 "running it once more\n" % rc)
                _note_teardown_retry("game.exe died with status %s after a complete transcript (%s)"
                                     % (rc, ending.detach_note()))
                continue
            break
        t = Transcript(events)
        self._check(t, ending, output)
        return t

    # How long the game may take to exit once its transcript has ended.
    EXIT_GRACE = 30
    HUNG_AFTER_END = "hung after end"

    def _run_once(self, cmd, env, timeout):
        import time
        transcript = self.path("transcript.jsonl")
        if os.path.exists(transcript):
            os.remove(transcript)
        proc = subprocess.Popen(cmd, cwd=self.dir, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        started = time.monotonic()
        ended_at = None
        chunks = []
        while True:
            try:
                out, _ = proc.communicate(timeout=2)
                chunks.append(out)
                break
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic()
            if ended_at is None and any(e["event"] == "end" for e in self._parse(transcript)):
                ended_at = now
            hung = ended_at is not None and now - ended_at > self.EXIT_GRACE
            if hung or now - started > timeout:
                os.killpg(proc.pid, 9)
                out, _ = proc.communicate()
                chunks.append(out)
                text = b"".join(c for c in chunks if c).decode("utf-8", "replace")
                events = self._parse(transcript)
                if hung:
                    return self.HUNG_AFTER_END, text, events
                raise HostFailure("game.exe did not finish within %d s\n%s" % (
                    timeout, self._describe(events, text)))
        text = b"".join(c for c in chunks if c).decode("utf-8", "replace")
        return proc.returncode, text, self._parse(transcript)

    @staticmethod
    def _parse(path):
        events = []
        if not os.path.exists(path):
            return events
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        events.append(json.loads(line))
                    except ValueError:
                        break  # a line cut by a crash: the transcript ends here
        return events

    @staticmethod
    def _describe(events, output):
        tail = "\n".join(json.dumps(e, ensure_ascii=False)[:300] for e in events[-12:])
        # Of the exception trace, only the line naming each exception.
        rest = "\n".join(l for l in output.splitlines() if not l.startswith("{") and
                         (SEH_DISPATCH.match(l) or not SEH_NOISE.match(l)))
        return "last events:\n%s\nother output:\n%s" % (tail, rest[-3000:])

    def _check(self, t, ending, output):
        errors = t.of("error")
        if errors:
            raise HostFailure("scenario error: %s\n%s" % (errors[0], self._describe(t, output)))
        problem = ending.problem()
        if problem:
            raise HostFailure("%s\n%s" % (problem, self._describe(t, output)))
        acp = t.start["acp"]
        if acp != self.codepage:
            if self.codepage in OPTIONAL_CODEPAGES:
                raise CodePageUnavailable("LC_ALL=%s gave code page %d, not %d" % (
                    locale_for(self.codepage), acp, self.codepage))
            raise HostFailure("asked for code page %d, Wine gave %d" % (self.codepage, acp))


def seh_trace_setting(winedebug):
    """WINEDEBUG with Wine's exception trace on, each line prefixed with the
    process id (the first Wine process of a session also starts Wine's
    services, which write to the same output)."""
    return (winedebug or "-all") + ",+seh,+pid"


# "PID:TID:trace:seh:dispatch_exception code=C flags=F addr=A ..."
SEH_DISPATCH = re.compile(r"^([0-9a-f]+):([0-9a-f]+):trace:seh:dispatch_exception "
                          r"code=([0-9a-f]+) flags=[0-9a-f]+ addr=([0-9a-fA-F]+)")
SEH_NOISE = re.compile(r"^[0-9a-f]+:[0-9a-f]+:[a-z]+:seh:")


class Ending:
    """How a run of the game ended, read from its status, its transcript and
    the +seh trace in its output.

    faults: exceptions raised in the game's process at an address inside a
    module loaded from the game's folder (game.exe, PAL.DLL, the patch, a
    loader), at any time, and any exception raised there after the
    transcript's end, wherever its address: then only the C runtime's exit
    and the DLLs' detaches run, a detach's fault may lie in a system
    function it called, and Wine's own teardown raised none in a whole run
    of the suite. Nothing the game runs raises one in those modules on
    purpose, and Wine swallows one raised in a DLL's detach, so only the
    trace shows it.
    detached: PAL.DLL's detach reported. The engine is in the process before
    the patch, so at the process's end the loader detaches it after the
    patch: the report shows the loader got past the patch's detach."""

    def __init__(self, rc, output, events):
        self.rc = rc
        self.complete = any(e["event"] == "end" for e in events)
        self.passing = self.complete and not any(e["event"] == "error" for e in events)
        self.detached = any(e["event"] == "pal_detach" for e in events)
        self.faults = []
        start = next((e for e in events if e["event"] == "start"), None)
        end = next((e for e in events if e["event"] == "end"), None)
        if start is None or end is None:
            return  # an incomplete run fails anyway; its output shows the trace
        modules = end.get("folder_modules") or []
        after_end = False
        for line in output.splitlines():
            if line.startswith('{"event":"end"'):
                after_end = True
            m = SEH_DISPATCH.match(line)
            if not m or int(m.group(1), 16) != start["pid"]:
                continue
            addr = int(m.group(4), 16)
            where = ["%s+0x%x" % (mod["name"], addr - mod["base"]) for mod in modules
                     if mod["base"] <= addr < mod["base"] + mod["size"]]
            if where or after_end:
                self.faults.append("exception %s at %s in thread 0x%s%s" % (
                    m.group(3), where[0] if where else "0x%x" % addr, m.group(2),
                    ", after the transcript's end" if after_end else ""))

    def killed_in_teardown(self):
        """What Wine's teardown under qemu does by itself now and then: the
        process killed (137) or dead of a fault of its own (139) after a
        complete, passing transcript, with no exception in the game's
        modules and none after the transcript's end."""
        return self.rc in (137, 139) and self.passing and not self.faults

    def problem(self):
        """What is wrong with this ending, or None."""
        if self.faults:
            return ("an exception was raised in code of the game's folder or in the game's teardown:\n" +
                    "\n".join(self.faults))
        if self.rc == Host.HUNG_AFTER_END:
            return "game.exe hung for %d s after its transcript ended (%s)" % (Host.EXIT_GRACE, self.detach_note())
        if not self.complete or self.rc != 0:
            return "game.exe ended with status %s, transcript %s (%s)" % (
                self.rc, "complete" if self.complete else "incomplete", self.detach_note())
        if not self.detached:
            return "game.exe ended with status 0 but " + self.detach_note()
        return None

    def detach_note(self):
        return ("PAL.DLL's detach reported, so the loader had got past the patch's" if self.detached
                else "PAL.DLL's detach never reported: the process stopped inside or before the patch's detach")


class HostTestCase(unittest.TestCase):
    """TestCase with a few assertions that read transcripts."""

    maxDiff = None

    def paired(self, cases, *results):
        """zip(cases, *results) once each list of results is shown to hold
        one item per case: a missing result fails the test instead of
        shortening the loop."""
        for i, got in enumerate(results):
            self.assertEqual(len(got), len(cases), "results in list %d: one per case" % i)
        return zip(cases, *results)

    def assertBoxes(self, transcript, expected):
        """Compares message boxes as (api, text, caption, flags) tuples."""
        got = [(b["api"], b["text"], b["caption"], b["flags"]) for b in transcript.of("message_box")]
        self.assertEqual(got, expected)
