"""The patch's presentation inside the substitute game: the product name the
game reads from its version block, the quit question, the opening movie,
and the bytes written over game.exe and PAL.DLL."""

import unittest

import hostrun
from hostrun import IDCANCEL, IDNO, IDOK, IDYES

TITLE = b"[Heronmere]Lanternfield ~Amber Tide~"
# "本当に終了しますか" in Shift-JIS, as the game passes it.
QUIT = bytes.fromhex("967b939682c98f4997b982b582dc82b782a9")
FULL_WIDTH_QUESTION_MARK = bytes.fromhex("8148")
QUIT_CHS = "要退出游戏吗？"
CAPTION_CHS = "提示"
# "終了" in Shift-JIS: the game's own caption, dropped from the Chinese box.
HOST_CAPTION = bytes.fromhex("8f4997b9")
MB_YESNO, MB_ICONQUESTION, MB_DEFBUTTON2 = 0x4, 0x20, 0x100

ENGINE_ROUTINE_OFFSET = 0x9ED0
# (image offset, bytes) written over game.exe at attach.
GAME_PATCHES = [(0x32CB1, b"\x00"), (0x32CB5, b"\xff"), (0x32CB9, b"\x00"),
                (0x32CBD, b"\xff"), (0x32CC5, b"\x00"), (0x32CCA, b"\xff"),
                (0x3E23, b"\x90" * 94)]
# Windows over game.exe that hold every patch with a margin on both sides.
GAME_WINDOWS = [(0x32CA0, 0x40), (0x3E00, 0xA0)]


def scenario_string(data):
    """A scenario string holding exactly these bytes."""
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


def started(scenario):
    """The scenario after the first full-screen question (answered by the
    host: system.dat exists) and the end of the start-up thread."""
    return "fullscreen\nwait_startup timeout=60000\n" + scenario


def video_result(name, a2, a3):
    """What the substitute engine's PalVideoPlay returns for these arguments."""
    m = 0xFFFFFFFF
    h = 0
    for b in name or b"":
        h = (h * 31 + b) & m
    return h ^ ((a2 * 3) & m) ^ ((a3 * 5) & m)


def run(scenario, codepage=936, patch=True, engine="preferred"):
    with hostrun.Host(codepage=codepage, patch=patch, engine=engine) as host:
        host.write("system.dat", b"")
        return host.run(scenario)


class ProductName(hostrun.HostTestCase):
    # (label, sub-block, options, answered with the title)
    QUERIES = [
        ("Japanese block", "\\\\StringFileInfo\\\\041104b0\\\\ProductName", "", True),
        ("same path in lower case", "\\\\stringfileinfo\\\\041104b0\\\\productname", "", True),
        ("a language the file does not have", "\\\\StringFileInfo\\\\040904b0\\\\ProductName", "", True),
        ("name alone", "\\\\ProductName", "", True),
        ("no version block", "\\\\StringFileInfo\\\\041104b0\\\\ProductName", "nullblock=1", True),
        ("no length wanted", "\\\\StringFileInfo\\\\041104b0\\\\ProductName", "nolen=1", True),
        ("product version", "\\\\StringFileInfo\\\\041104b0\\\\ProductVersion", "", False),
        ("name without backslash", "ProductName", "", False),
        ("company name", "\\\\StringFileInfo\\\\041104b0\\\\CompanyName", "", False),
        ("root", "\\\\", "", False),
        # Wine's own VerQueryValueA faults here; the game survives it (its
        # call is guarded) and the patched game must fault the same way.
        ("no place for the pointer", "\\\\StringFileInfo\\\\041104b0\\\\ProductName", "nobuffer=1", False),
        ("no place for the pointer, no block", "\\\\StringFileInfo\\\\041104b0\\\\ProductName",
         "nobuffer=1 nullblock=1", False),
    ]

    def scenario(self):
        return "".join('version_query "%s" %s\n' % (q[1], q[2]) for q in self.QUERIES)

    def test_title_for_every_product_name_query_and_the_rest_untouched(self):
        for codepage in (936, 932, 1252):
            # The unpatched game's answers, in the same code page, stand for
            # what version.dll says.
            own = run(self.scenario(), codepage=codepage, patch=False).of("version_query")
            patched = run(self.scenario(), codepage=codepage).of("version_query")
            for (label, _, options, titled), got, before in self.paired(self.QUERIES, patched, own):
                with self.subTest(codepage=codepage, query=label):
                    if not titled:
                        self.assertEqual({k: v for k, v in got.items() if k not in ("seq", "tid", "ms")},
                                         {k: v for k, v in before.items() if k not in ("seq", "tid", "ms")})
                        continue
                    self.assertEqual(got["result"], 1)
                    self.assertFalse(got["value_in_block"])
                    # The title is ASCII: its form in every ANSI code page is
                    # the same 36 bytes, counted with the zero that ends them.
                    self.assertEqual(hostrun.Transcript.bytes(got, "value"), TITLE + b"\0")
                    if "nolen" in options:
                        self.assertIsNone(got["length"])
                    else:
                        self.assertEqual(got["length"], len(TITLE) + 1)
        # The game's own name really differs, so the comparison above shows
        # the hook at work.
        self.assertEqual(own[0]["result"], 1)
        self.assertNotEqual(hostrun.Transcript.bytes(own[0], "value")[:len(TITLE)], TITLE)

    def test_title_outlives_the_modules_detach(self):
        # The hook stays after the entry point is called with
        # DLL_PROCESS_DETACH: the title filled before must still be whole
        # when the hook hands it out afterwards.
        t = run("""\
            version_query "\\\\ProductName"
            call_entry 0
            version_query "\\\\ProductName"
            version_query "\\\\ProductName" nolen=1
            """)
        self.assertEqual(t.one("call_entry")["result"], 1)
        queries = t.of("version_query")
        self.assertEqual(len(queries), 3)
        for q in queries:
            with self.subTest(seq=q["seq"]):
                self.assertEqual(q["result"], 1)
                self.assertEqual(hostrun.Transcript.bytes(q, "value"), TITLE + b"\0")

class QuitPrompt(hostrun.HostTestCase):
    def boxes(self, t):
        return [(b["api"], t.bytes(b, "text"), t.bytes(b, "caption"), b["flags"], b["answer"])
                for b in t.of("message_box")]

    def test_quit_question_asked_in_chinese(self):
        # (label, text, flags, scripted answer)
        cases = [
            ("question, yes", QUIT, MB_YESNO | MB_ICONQUESTION, IDYES),
            ("question, no", QUIT, MB_YESNO | MB_ICONQUESTION, IDNO),
            ("with full-width question mark, yes", QUIT + FULL_WIDTH_QUESTION_MARK, MB_YESNO, IDYES),
            ("with full-width question mark, no", QUIT + FULL_WIDTH_QUESTION_MARK,
             MB_YESNO | MB_DEFBUTTON2, IDNO),
            ("OK/Cancel box keeps its buttons", QUIT, 0x1, IDCANCEL),
        ]
        lines = "".join("message_box_a %s caption=%s flags=%d\n" % (
            scenario_string(text), scenario_string(HOST_CAPTION), flags) for _, text, flags, _ in cases)
        t = run(started("answers %s\n" % " ".join(str(c[3]) for c in cases) + lines))
        boxes = self.boxes(t)
        results = t.of("message_box_a_result")
        for (label, _, flags, answer), box, result in self.paired(cases, boxes, results):
            with self.subTest(label):
                self.assertEqual(box, ("W", QUIT_CHS.encode("utf-16-le"), CAPTION_CHS.encode("utf-16-le"),
                                       flags, answer))
                self.assertEqual(result["result"], answer)

    def test_any_other_text_is_the_games_own_box(self):
        # (label, text or None for a null text)
        cases = [
            ("ASCII question mark", QUIT + b"?"),
            ("line break", QUIT + b"\r\n"),
            ("full-width mark and a space", QUIT + FULL_WIDTH_QUESTION_MARK + b" "),
            ("question cut short", QUIT[:-2]),
            ("null text", None),
        ]
        lines = "".join(
            "message_box_a %s caption=%s flags=%d\n" % (
                '"" nulltext=1' if text is None else scenario_string(text),
                scenario_string(HOST_CAPTION), MB_YESNO) for _, text in cases)
        t = run(started("answers %s\n" % " ".join(["7"] * len(cases)) + lines))
        boxes = self.boxes(t)
        for (label, text), box, result in self.paired(cases, boxes, t.of("message_box_a_result")):
            with self.subTest(label):
                self.assertEqual(box, ("A", text, HOST_CAPTION, MB_YESNO, IDNO))
                self.assertEqual(result["result"], IDNO)

    def test_before_the_start_up_thread_the_question_is_the_games(self):
        # The hook comes with the start-up thread, which the first
        # full-screen question starts.
        t = run("answers 6\nmessage_box_a %s caption=%s flags=4\n" % (
            scenario_string(QUIT), scenario_string(HOST_CAPTION)))
        self.assertEqual(self.boxes(t), [("A", QUIT, HOST_CAPTION, MB_YESNO, IDYES)])


class OpeningMovie(hostrun.HostTestCase):
    def test_only_the_bare_opening_name_is_swapped(self):
        # (label, name or None, name the engine gets)
        cases = [
            ("upper case", b"OPENING.WMV", b"OPENING_CHS.WMV"),
            ("lower case", b"opening.wmv", b"OPENING_CHS.WMV"),
            ("mixed case", b"Opening.Wmv", b"OPENING_CHS.WMV"),
            ("already Chinese", b"OPENING_CHS.WMV", b"OPENING_CHS.WMV"),
            ("in a folder", b"movie\\OPENING.WMV", b"movie\\OPENING.WMV"),
            ("trailing space", b"OPENING.WMV ", b"OPENING.WMV "),
            ("another movie", b"ENDING.WMV", b"ENDING.WMV"),
            ("null name", None, None),
        ]
        lines, args = [], []
        for i, (_, name, _) in enumerate(cases):
            a2, a3 = 0x1000 + i, 0xFFFFFFF0 - i
            args.append((a2, a3))
            if name is None:
                lines.append('video "" %d %d nullname=1' % (a2, a3))
            else:
                lines.append("video %s %d %d" % (scenario_string(name), a2, a3))
        t = run(started("\n".join(lines) + "\n"))
        engine = [e for e in t.of("engine") if e["call"] == "PalVideoPlay"]
        videos = t.of("video")
        for (label, _, expected), (a2, a3), e, v in self.paired(cases, args, engine, videos):
            with self.subTest(label):
                if expected is None:
                    self.assertEqual(e["name_ptr"], 0)
                    self.assertNotIn("text", e)
                else:
                    self.assertEqual(t.bytes(e, "text"), expected)
                self.assertEqual((e["a2"], e["a3"]), (a2, a3))
                self.assertEqual(e["result"], video_result(expected, a2, a3))
                self.assertEqual(v["result"], e["result"])
                self.assertTrue(v["convention_kept"], v)

    def test_before_the_first_question_the_movie_is_the_games(self):
        t = run('video "opening.wmv" 1 2\n')
        e = [e for e in t.of("engine") if e["call"] == "PalVideoPlay"]
        self.assertEqual(len(e), 1)
        self.assertEqual(e[0]["result"], video_result(b"opening.wmv", 1, 2))


class CodePatches(hostrun.HostTestCase):
    def peeks(self):
        return "".join("peek exe %d %d\n" % w for w in GAME_WINDOWS)

    def test_game_executable_patched_at_attach_with_its_protection_kept(self):
        own = run(self.peeks(), patch=False).of("peek")
        patched = run(self.peeks()).of("peek")
        for (start, size), before, after in self.paired(GAME_WINDOWS, own, patched):
            with self.subTest(window=hex(start)):
                self.assertTrue(after["mapped"])
                self.assertEqual(after["protect"], before["protect"])
                expected = bytearray(hostrun.Transcript.bytes(before, "bytes"))
                for offset, data in GAME_PATCHES:
                    if start <= offset < start + size:
                        expected[offset - start:offset - start + len(data)] = data
                self.assertEqual(hostrun.Transcript.bytes(after, "bytes"), bytes(expected))
                # The game's own bytes there differ from the patch's, so the
                # comparison shows the writes.
                self.assertNotEqual(hostrun.Transcript.bytes(before, "bytes"), bytes(expected))

    def test_engine_routine_replaced_by_the_first_question(self):
        # At the engine's preferred base, and with the engine moved by the
        # loader: the routine reads the global of the engine actually loaded,
        # so it behaves the same in both.
        scenario = """\
            peek pal 0x9ED0 43
            pal_field
            pal_routine 9
            fullscreen
            peek pal 0x9ED0 43
            pal_field
            pal_routine 0
            pal_routine 4
            pal_routine 0xFFFFFFFF
            pal_field
            """
        outcomes = {}
        for engine in ("preferred", "moved"):
            with self.subTest(engine=engine):
                t = run(scenario, engine=engine)
                base = t.start["pal_base"]
                if engine == "preferred":
                    self.assertEqual(base, 0x10000000)
                else:
                    # Where the loader put it: not where the unrelocated
                    # address would still have worked.
                    self.assertFalse(0x10000000 <= base < 0x10200000, hex(base))
                before, after = t.of("peek")
                routine = hostrun.engine_routine(base)
                self.assertNotEqual(t.bytes(before, "bytes"), routine)
                self.assertEqual(t.bytes(after, "bytes"), routine)
                self.assertEqual(after["protect"], before["protect"])
                own, *patched = t.of("pal_routine")
                # The engine's own routine works where it was loaded: its
                # relocations were applied.
                self.assertEqual((own["result"], own["field"]), (10, 7))
                fields = [f["field"] for f in t.of("pal_field")]
                self.assertEqual(fields, [0, 7, 1])
                for r in patched:
                    self.assertEqual((r["result"], r["field"]), (1, 1), r)
                    self.assertTrue(r["convention_kept"], r)
                outcomes[engine] = [(r["arg"], r["result"], r["field"]) for r in patched]
        self.assertEqual(outcomes.get("moved"), outcomes.get("preferred"))


if __name__ == "__main__":
    unittest.main()
