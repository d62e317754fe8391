"""Start-up of the real patch DLL inside the substitute game: the code-page
warning, a repeated attach, the exported marker, and the full-screen
question hook that sets off the late start-up."""

import os
import unittest

import hostrun
from hostrun import IDCANCEL, IDNO, IDOK, IDYES, HOST_FULLSCREEN_ANSWER

CAPTION = "提示"
WARNING = ("本程序只能在简体中文环境下运行。\n"
           "如果您的设备使用的是其他语言设置，软件可能无法正常启动或运行。\n"
           "\n"
           "您可以选择以下任一方法解决：\n"
           "1. 将系统的“非Unicode程序的语言”设置为“简体中文（中国）”，然后重启设备。\n"
           "2. 使用 Locale Emulator 等工具以简体中文环境启动本软件。")
QUESTION = "是否使用全屏模式进行游戏？"
MB_OK_ICONWARNING = 0x30
MB_YESNO_ICONQUESTION_DEFBUTTON2 = 0x124

# The routine the patch writes over PAL.DLL's own at image offset 0x9ED0.
ENGINE_ROUTINE = bytes.fromhex(
    "558bec8b4d08a11c5e121083f90466c780c801000001" "00b8010000005dc3" + "90" * 13)
ENGINE_ROUTINE_OFFSET = 0x9ED0

# With a proxy loader (hostrun's PALPATCH_E2E_LOADER) the patch attaches
# before the game's first instruction, so before the game has put its
# message-box recorder in place: the warning is shown but not recorded.
WARNING_UNRECORDED = (bool(os.environ.get("PALPATCH_E2E_LOADER")),
                      "the patch attaches before the game's message-box recorder exists")


class CodePageWarning(hostrun.HostTestCase):
    # The same start follows whatever the code page: a host with system.dat
    # gets its own answer and PAL.DLL is patched by the first question.
    SCENARIO = """\
        peek pal 0x9ED0 43
        fullscreen
        peek pal 0x9ED0 43
        """

    def run_start(self, codepage):
        with hostrun.Host(codepage=codepage) as host:
            host.write("system.dat", b"")
            return host.run(self.SCENARIO)

    def check_same_start(self, t):
        self.assertTrue(t.one("patch_load")["ok"])
        before, after = t.of("peek")
        self.assertNotEqual(t.bytes(before, "bytes"), ENGINE_ROUTINE)
        self.assertEqual(t.bytes(after, "bytes"), ENGINE_ROUTINE)
        full = t.one("fullscreen")
        self.assertEqual(full["result"], HOST_FULLSCREEN_ANSWER)
        self.assertTrue(full["host_routine_called"])

    def test_no_warning_on_936(self):
        t = self.run_start(936)
        self.assertEqual(t.of("message_box"), [])
        self.check_same_start(t)

    @unittest.skipIf(*WARNING_UNRECORDED)
    def test_warning_once_on_other_code_pages(self):
        for codepage in (932, 1252, 65001):
            with self.subTest(codepage=codepage):
                try:
                    t = self.run_start(codepage)
                except hostrun.CodePageUnavailable as e:
                    self.skipTest(str(e))
                self.assertBoxes(t, [("W", WARNING, CAPTION, MB_OK_ICONWARNING)])
                box = t.one("message_box")
                # Shown from the loading thread, inside LoadLibrary (under
                # the loader lock), before anything of the scenario ran.
                self.assertTrue(box["main_thread"])
                self.assertTrue(box["loader_lock_held"])
                self.assertLess(box["seq"], t.one("patch_load")["seq"])
                self.assertEqual(t.bytes(box, "text"), WARNING.encode("utf-16-le"))
                self.check_same_start(t)


class RepeatedAttachAndExport(hostrun.HostTestCase):
    @unittest.skipIf(*WARNING_UNRECORDED)
    def test_second_process_attach_changes_nothing(self):
        # Code page 932, so a second attach sequence would show a second
        # warning; the entries the attach sequence hooks are read before and
        # after to show that nothing is hooked again.
        entries = [("exe", "0x3EEF0"), ("exe", "0x3E8B0"), ("gdi32.dll", "CreateFontA"),
                   ("gdi32.dll", "CreateFontIndirectA"), ("gdi32.dll", "GetGlyphOutlineA"),
                   ("version.dll", "VerQueryValueA"), ("exe", "0x32CB0")]
        peeks = "".join("peek %s %s 16\n" % e for e in entries)
        # A byte patch writes the same bytes again, so rewriting would not
        # show in them: one patched byte (0x32CB1, written 0x00) is changed
        # after the real attach, and must still be changed after the rest.
        scenario = peeks + "poke exe 0x32CB1 0x5A\n" + \
            "call_entry 1\ncall_entry 2\ncall_entry 3\n" + peeks + \
            "answers 7\nfullscreen\n"
        with hostrun.Host(codepage=932) as host:
            t = host.run(scenario)
        calls = t.of("call_entry")
        self.assertEqual([(c["reason"], c["result"]) for c in calls], [(1, 1), (2, 1), (3, 1)])
        self.assertTrue(t.one("poke")["ok"])
        before, after = t.of("peek")[:len(entries)], t.of("peek")[len(entries):]
        for entry, b, a in self.paired(entries, before, after):
            with self.subTest(entry=entry):
                expected = bytearray(t.bytes(b, "bytes"))
                if entry == ("exe", "0x32CB0"):
                    self.assertEqual(expected[1], 0x00, "the attach did not patch 0x32CB1")
                    expected[1] = 0x5A
                self.assertEqual(t.bytes(a, "bytes"), bytes(expected))
                self.assertEqual(a["protect"], b["protect"])
        # One warning (from the real attach) and then the question: the
        # repeated attach showed nothing and the question hook answers once.
        self.assertBoxes(t, [("W", WARNING, CAPTION, MB_OK_ICONWARNING),
                             ("W", QUESTION, CAPTION, MB_YESNO_ICONQUESTION_DEFBUTTON2)])
        self.assertEqual(t.one("fullscreen")["result"], 0)

    def test_marker_export_by_ordinal_and_decorated_name(self):
        with hostrun.Host(codepage=936) as host:
            t = host.run("fuckms\n")
        f = t.one("fuckms")
        self.assertTrue(f["ordinal1_found"])
        self.assertTrue(f["decorated_found"])
        self.assertEqual(f["ordinal1_result"], 1131796)
        self.assertEqual(f["decorated_result"], 1131796)
        self.assertTrue(f["decorated_same"], "ordinal 1 is not the decorated export")
        self.assertFalse(f["plain_found"], "the export must carry the decorated name only")


class FullScreenQuestion(hostrun.HostTestCase):
    def test_answers_without_system_dat(self):
        # (label, scripted answer, what the hook returns)
        cases = [("yes", IDYES, 1), ("no", IDNO, 0), ("cancel counts as no", IDCANCEL, 0),
                 ("ok counts as no", IDOK, 0)]
        for label, answer, expected in cases:
            with self.subTest(label):
                with hostrun.Host(codepage=936) as host:
                    t = host.run("""\
                        answers %d
                        fullscreen object=0x12345678
                        wait_startup timeout=60000
                        """ % answer)
                self.assertBoxes(t, [("W", QUESTION, CAPTION, MB_YESNO_ICONQUESTION_DEFBUTTON2)])
                box = t.one("message_box")
                self.assertEqual(box["answer"], answer)
                self.assertTrue(box["scripted"])
                self.assertEqual(t.bytes(box, "text"), QUESTION.encode("utf-16-le"))
                full = t.one("fullscreen")
                self.assertEqual(full["result"], expected)
                self.assertFalse(full["host_routine_called"])
                self.assertEqual(t.of("host_fullscreen"), [])
                self.assertTrue(full["convention_kept"], full)
                # The start-up thread (one thread started in the patch) was
                # created before the box opened.
                started = [tid for tid, module in
                           zip(box["new_threads"], box["new_thread_modules"])
                           if module.lower() == "belquin_tw.dll"]
                self.assertEqual(len(started), 1, box)
                self.assertIn(started[0], full["new_threads"])
                wait = t.one("wait_startup")
                self.assertIn(started[0], wait["threads"])
                self.assertTrue(wait["all_ended"], wait)

    def test_system_dat_present_leaves_the_question_to_the_host(self):
        with hostrun.Host(codepage=936) as host:
            host.write("system.dat", b"")
            t = host.run("""\
                folder_text "%CWD%"
                fullscreen object=0x0BADC0DE
                """)
        self.assertEqual(t.of("message_box"), [])
        full = t.one("fullscreen")
        self.assertEqual(full["result"], HOST_FULLSCREEN_ANSWER)
        self.assertTrue(full["host_routine_called"])
        self.assertEqual(t.one("host_fullscreen")["object"], 0x0BADC0DE)
        self.assertTrue(full["convention_kept"], full)

    def test_long_folder_text_tests_the_cut_path(self):
        # "<folder>\system.dat" is cut to 259 characters, so the name tested
        # loses its last characters once the folder passes 248 characters.
        # Each folder (relative to the work folder, 2 + len(name) characters)
        # holds one file; the host answers only when that file is the one the
        # cut path names. One process, one question per folder: the hook
        # tests the file on every call.
        # (label, folder length, file present, host answers)
        cases = [
            ("248: nothing cut, system.dat", 248, "system.dat", True),
            ("249: cut to system.da", 249, "system.da", True),
            ("249: system.dat is not looked for", 249, "system.dat", False),
            ("250: cut to system.d", 250, "system.d", True),
            ("250: system.dat is not looked for", 250, "system.dat", False),
            ("250: system.da is not looked for", 250, "system.da", False),
        ]
        lines = []
        with hostrun.Host(codepage=936) as host:
            for i, (label, length, present, _) in enumerate(cases):
                folder = chr(ord("a") + i) * (length - 2)
                host.write(os.path.join(folder, present), b"")
                lines.append('folder_text ".\\\\%s"' % folder)
                lines.append("fullscreen")
            t = host.run("answers " + " ".join(["7"] * len(cases)) + "\n" + "\n".join(lines) + "\n")
        texts = t.of("folder_text")
        fulls = t.of("fullscreen")
        for (label, length, _, host_answers), text, full in self.paired(cases, texts, fulls):
            with self.subTest(label):
                self.assertEqual(text["length"], length)
                if host_answers:
                    self.assertEqual(full["result"], HOST_FULLSCREEN_ANSWER)
                    self.assertTrue(full["host_routine_called"])
                else:
                    self.assertEqual(full["result"], 0)
                    self.assertFalse(full["host_routine_called"])
        self.assertEqual(len(t.of("message_box")), sum(1 for c in cases if not c[3]))


class LateStartup(hostrun.HostTestCase):
    def test_engine_patched_before_the_hook_returns(self):
        # On both paths of the hook. The engine routine is the host's own
        # until the question (nothing at attach touches PAL.DLL), and the
        # patch's right after it.
        for label, present in (("box", False), ("host routine", True)):
            with self.subTest(label):
                with hostrun.Host(codepage=936) as host:
                    if present:
                        host.write("system.dat", b"")
                    t = host.run("""\
                        pal_field
                        peek pal 0x9ED0 43
                        answers 6
                        fullscreen
                        peek pal 0x9ED0 43
                        pal_routine 5
                        """)
                self.assertEqual(t.one("pal_field")["field"], 0)
                before, after = t.of("peek")
                self.assertEqual(before["protect_name"], "rx")
                self.assertNotEqual(t.bytes(before, "bytes"), ENGINE_ROUTINE)
                self.assertEqual(t.bytes(after, "bytes"), ENGINE_ROUTINE)
                self.assertEqual(after["protect"], before["protect"])
                routine = t.one("pal_routine")
                self.assertEqual((routine["result"], routine["field"]), (1, 1))
                self.assertTrue(routine["convention_kept"])

    def test_second_question_leaves_the_first_start_up(self):
        with hostrun.Host(codepage=936) as host:
            t = host.run("""\
                answers 6 7
                fullscreen
                wait_startup timeout=60000
                fullscreen
                wait_startup timeout=60000
                peek pal 0x9ED0 43
                """)
        first, second = t.of("fullscreen")
        self.assertEqual((first["result"], second["result"]), (1, 0))
        # The question is asked each time, the start-up only once.
        self.assertEqual(len(t.of("message_box")), 2)
        self.assertEqual(len(first["new_threads"]), 1)
        self.assertEqual(second["new_threads"], [])
        waits = t.of("wait_startup")
        self.assertTrue(all(w["all_ended"] for w in waits))
        self.assertEqual(t.bytes(t.one("peek"), "bytes"), ENGINE_ROUTINE)

    def test_a_second_caller_waits_until_the_first_start_up_has_run(self):
        # The first caller is held inside the late start-up (the game holds
        # the loader lock it needs) when a second thread asks the question.
        # The second must not return before the engine is patched; the work
        # still runs once.
        with hostrun.Host(codepage=936) as host:
            host.write("system.dat", b"")
            t = host.run("""\
                fullscreen_race hold=3000
                wait_startup timeout=60000
                peek pal 0x9ED0 43
                pal_routine 5
                """)
        race = t.one("fullscreen_race")
        self.assertTrue(race["lock_taken"], race)
        self.assertTrue(race["waiter_seen"], race)
        self.assertFalse(race["second_returned_while_first_held"], race)
        self.assertTrue(race["engine_changed_when_second_returned"], race)
        self.assertEqual((race["first_result"], race["second_result"]),
                         (HOST_FULLSCREEN_ANSWER, HOST_FULLSCREEN_ANSWER))
        self.assertTrue(race["first_convention_kept"] and race["second_convention_kept"], race)
        self.assertEqual(len(race["new_threads"]), 1, race)
        self.assertEqual(t.bytes(t.one("peek"), "bytes"), ENGINE_ROUTINE)
        self.assertEqual(t.one("pal_routine")["field"], 1)

    def test_game_ends_while_the_start_up_thread_still_runs(self):
        # A player who quits at once ends the process with the start-up
        # thread stopped mid-step; with no pack to serve, that step is often
        # its first exception, under the unwinder's lock. The game must still
        # end by itself, cleanly, every time: no ending is run again, neither
        # a hang nor a death.
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                with hostrun.Host(codepage=936) as host:
                    host.write("system.dat", b"")
                    t = host.run("fullscreen\n", end_under_test=True)
                self.assertEqual(len(t.one("fullscreen")["new_threads"]), 1)

    def test_start_up_thread_leaves_no_handle_behind(self):
        with hostrun.Host(codepage=936) as host:
            t = host.run("""\
                answers 6
                fullscreen
                wait_startup timeout=60000
                """)
        wait = t.one("wait_startup")
        self.assertEqual(len(wait["threads"]), 1, wait)
        self.assertTrue(wait["all_ended"], wait)
        self.assertEqual(wait["foreign_handles"], [], wait)


if __name__ == "__main__":
    unittest.main(verbosity=2)
