"""The host build guard: the patch built with the substitute game's own
signature, in that game and in copies of it whose bytes differ at one place
the patch hooks or writes."""

import json
import os
import shutil
import struct
import subprocess
import sys
import unittest

import hostrun
import test_font

sys.path.insert(0, os.path.join(hostrun.REPO, "tests", "support"))
import packwriter  # noqa: E402

FULLSCREEN_ROUTINE = 0x3EEF0
SCRIPT_TEXT_ROUTINE = 0x3E8B0
ENGINE_ROUTINE = 0x9ED0
GAME_PATCHES = [(0x32CB1, 1), (0x32CB5, 1), (0x32CB9, 1), (0x32CBD, 1), (0x32CC5, 1), (0x32CCA, 1),
                (0x3E23, 94)]
HOOK_HEAD = 19
# Every fixed place: (module, image offset, length).
PLACES = ([("exe", SCRIPT_TEXT_ROUTINE, HOOK_HEAD), ("exe", FULLSCREEN_ROUTINE, HOOK_HEAD)] +
          [("exe", off, n) for off, n in GAME_PATCHES] + [("pal", ENGINE_ROUTINE, 43)])

WRONG_BUILD_TEXT = "本补丁是为另一个版本的游戏制作的"
CAPTION = "提示"
QUESTION = "是否使用全屏模式进行游戏？"
TITLE = b"[Heronmere]Lanternfield ~Amber Tide~"
QUIT = bytes.fromhex("967b939682c98f4997b982b582dc82b782a9")
QUIT_CHS = "要退出游戏吗？"
LINE_JA = bytes.fromhex("82b182f182c982bf82cd")  # こんにちは in Shift-JIS
LINE_CHS = "你好"


def scenario_string(data):
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


def file_offset(image, rva):
    """The file offset of an image offset, through the section table."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(count):
        vsize, va, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if va <= rva < va + min(vsize or raw_size, raw_size):
            return raw + rva - va
    raise AssertionError("image offset 0x%X has no bytes in the file" % rva)


def changed_game(rva, find, replace):
    """game.exe with the bytes `find`, looked for in the 19 bytes at `rva`,
    replaced by `replace` (same length)."""
    with open(hostrun._config()["game_exe"], "rb") as f:
        image = bytearray(f.read())
    at = file_offset(image, rva)
    where = bytes(image[at:at + HOOK_HEAD]).find(find)
    if where < 0:
        raise AssertionError("0x%X: %s not among %s" % (rva, find.hex(), image[at:at + HOOK_HEAD].hex()))
    image[at + where:at + where + len(find)] = replace
    return bytes(image)


# The scenario: everything the patch does, then every fixed place read back.
SCENARIO = "\n".join([
    "line 1 hex:" + LINE_JA.hex(),
    "fullscreen",
    "wait_startup timeout=60000",
    'open p "scene01.pgd"',
    "read p 100",
    "close p",
    'font_a f height=28 width=12 weight=700 face="MS Gothic"',
    'version_query "\\\\StringFileInfo\\\\041104b0\\\\ProductName"',
    "script_text 1",
    "answers 6",
    "message_box_a %s flags=4" % scenario_string(QUIT),
    'video "OPENING.WMV" 1 2',
    "pal_routine 5",
] + ["peek %s 0x%X %d" % place for place in PLACES]) + "\n"


def run(game=None, patch="signed", then="", log=None):
    """The scenario, then the lines `then`; with `log` a list, the
    translator's log is switched on and its lines appended to the list."""
    config = hostrun._config()
    dll = {"signed": config["patch_dll_signed"], "none": False}[patch]
    with hostrun.Host(codepage=936, patch=dll) as host:
        if game is not None:
            host.write("game.exe", game)
        host.write("system.dat", b"")
        if log is not None:
            host.write("BELQUIN_TW.LOG", b"")
        host.copy(test_font.test_font("basic.ttf"), "FONT.TTF")
        strings = json.dumps({"1": LINE_CHS}, ensure_ascii=False).encode("utf-8")
        host.write("BELQUIN_TW.PCK", packwriter.stored({"SCENE01.PGD": "from the pack", "STRINGS.JSON": strings}))
        t = host.run(SCENARIO + then)
        if log is not None:
            with open(host.path("BELQUIN_TW.LOG"), encoding="utf-8") as f:
                log.extend(f.read().splitlines())
        return t


def relinked_game():
    with open(hostrun._config()["game_exe_relinked"], "rb") as f:
        return f.read()


def peeks(t):
    return [e["bytes_hex"] for e in t.of("peek")]


class Guard(hostrun.HostTestCase):
    def check_served(self, t):
        """What works through exported and system functions: files, font, title, quit prompt, movie."""
        self.assertEqual(t.bytes(t.one("read"), "data"), b"from the pack")
        font = t.one("font_a")
        self.assertEqual((font["dc_face"], font["tm_height"]), (test_font.PRIVATE_FACE, 36))
        self.assertEqual(t.bytes(t.one("version_query"), "value"), TITLE + b"\0")
        quit_boxes = [b for b in t.of("message_box") if b["text"] == QUIT_CHS]
        self.assertEqual(len(quit_boxes), 1)
        movie = [e for e in t.of("engine") if e["call"] == "PalVideoPlay"]
        self.assertEqual(t.bytes(movie[0], "text"), b"OPENING_CHS.WMV")

    def guard_boxes(self, t):
        return [b for b in t.of("message_box") if WRONG_BUILD_TEXT in b["text"]]

    def test_signed_patch_in_its_own_game_and_a_relinked_one_patches_as_without_a_signature(self):
        # (label, game.exe): the game the signature was made from, and the
        # same objects linked again, whose header has another time stamp.
        for label, game in (("its own game", None), ("relinked game", relinked_game())):
            with self.subTest(label):
                log = []
                t = run(game, log=log)
                self.check_served(t)
                self.assertEqual(self.guard_boxes(t), [])
                self.assertEqual([b["text"] for b in t.of("message_box") if b["text"] == QUESTION], [])  # system.dat
                self.assertEqual(t.bytes(t.one("script_text"), "text"), LINE_CHS.encode("gbk"))
                self.assertEqual(t.one("pal_routine")["result"], 1)  # the engine routine is the patch's
                got = peeks(t)
                self.assertEqual(got[0][:2], "e9")  # script text hook
                self.assertEqual(got[1][:2], "e9")  # full-screen hook
                self.assertEqual(got[2:9], ["00", "ff", "00", "ff", "00", "ff", "90" * 94])
                # Another time stamp is for the translator's log only.
                noted = [l for l in log if "game build guard: game: time stamp 0x00000000, the signature's" in l]
                self.assertEqual(len(noted), 1 if game else 0, log)
                self.assertTrue(any("the game executable matches the signature at every place" in l for l in log),
                                log)

    def test_changed_game_gets_no_fixed_place_write_and_one_box(self):
        # (label, game.exe changed at one place; the change keeps the game working)
        cases = [
            # sub esp, 8 -> sub esp, 12 inside the full-screen routine's head:
            # the frame is dropped by mov esp, ebp either way.
            ("hooked routine head", changed_game(FULLSCREEN_ROUTINE, b"\x83\xec\x08", b"\x83\xec\x0c")),
            # a byte inside a range the patch fills, never run by the game
            ("patched range", changed_game(0x32CB5, b"\xcc", b"\xcd")),
        ]
        for label, game in cases:
            with self.subTest(label):
                unpatched = run(game, patch="none")
                # The quit question's box, then the player is told, from a
                # thread of the patch's own once the loader lock is free.
                t = run(game, then="wait_boxes 2\n")
                self.check_served(t)
                boxes = self.guard_boxes(t)
                self.assertEqual(len(boxes), 1, t.of("message_box"))
                self.assertEqual((boxes[0]["api"], boxes[0]["caption"]), ("W", CAPTION))
                self.assertFalse(boxes[0]["loader_lock_held"])
                self.assertFalse(boxes[0]["main_thread"])
                self.assertEqual(t.last("end")["ok"], True)
                # Not one fixed place written: each reads as in the game without the patch.
                self.assertEqual(peeks(t), peeks(unpatched))
                self.assertNotEqual(peeks(t)[2], "00")
                # The game's own routines answer: its full-screen answer, its
                # Japanese line, its engine routine.
                fullscreen = t.one("fullscreen")
                self.assertTrue(fullscreen["host_routine_called"])
                self.assertEqual(fullscreen["result"], hostrun.HOST_FULLSCREEN_ANSWER)
                self.assertEqual(t.bytes(t.one("script_text"), "text"), LINE_JA)
                self.assertEqual(t.one("pal_routine")["result"], unpatched.one("pal_routine")["result"])


class Check(unittest.TestCase):
    def test_the_windows_tool_names_the_place_a_players_game_differs_at(self):
        config = hostrun._config()
        work = hostrun.Host(patch=False)
        try:
            shutil.copy(config["host_signature"], work.path("game.sig"))
            # (label, game.exe, exit status, what the tool says)
            cases = [
                ("the game the signature was made from", None, 0, "every place matches"),
                ("changed inside a patched range", changed_game(0x32CB5, b"\xcc", b"\xcd"), 1,
                 "game.game_patch_32CB5: byte at 0x00032CB5 is CD, expected CC"),
                ("relinked: another time stamp only", relinked_game(), 0,
                 "game: time stamp 0x00000000, the signature's 0x"),
            ]
            for label, game, status, said in cases:
                with self.subTest(label):
                    if game is not None:
                        work.write("game.exe", game)
                    run = subprocess.run([config["wine_run"], config["packtool"], "host-signature", "--check",
                                          "game.sig", "game.exe", "PAL.DLL"], cwd=work.dir,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
                    out = run.stdout.decode("utf-8", "replace")
                    self.assertIn(said, out)
                    self.assertEqual(run.returncode, status, out)
        finally:
            work.close()


if __name__ == "__main__":
    unittest.main()
