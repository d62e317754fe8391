"""The translator's switches in the substitute game, code page 936: the
start-up log (BELQUIN_TW.LOG) and the harvest of fetched script lines
(BELQUIN_TW.HARVEST), files the player puts beside the game executable."""

import json
import os
import re
import stat
import struct
import sys
import unittest

import hostrun

sys.path.insert(0, os.path.join(hostrun.REPO, "tests", "support"))
import packwriter  # noqa: E402

TABLE = '{"1": "你好", "2": "世界", "2": "repeated", "9": 5, "10": "after the stop"}'
# The game's own lines, in its Shift-JIS: decoded as code page 936 they
# would come out as other characters, so the harvest shows which was used.
HOST_LINES = {
    1: "こんにちは".encode("cp932"),
    2: "さようなら".encode("cp932"),
    3: "ｶﾀｶﾅと漢字".encode("cp932"),
    4: b'say "hi" \\ back',
}
HOST_TEXT = {i: b.decode("cp932") for i, b in HOST_LINES.items()}
BROKEN_ZSTD = struct.pack("<I", 100) + b"not a zstd frame"
PACK = packwriter.build([
    (b"SCENE01.PGD", b"scene one", 1),
    (b"BROKEN.PGD", BROKEN_ZSTD, 3),
    (b"STRINGS.JSON", TABLE.encode("utf-8"), 1),
])
SCENARIO = "".join("line %d hex:%s\n" % (i, b.hex()) for i, b in HOST_LINES.items()) + """\
script_text 1
fullscreen
wait_startup
script_text 1
script_text 2
script_text 3
script_text 2
script_text 8 0x10000000
script_text 4
open b "BROKEN.PGD"
script_text 3
"""
TIME = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} ")
STOP_LINE = "log stopped: it reached its 1 MiB limit"


def test_font(name):
    config = os.environ.get("PALPATCH_E2E_CONFIG") or os.path.join(
        hostrun.REPO, "build", "win32", "tests", "e2e", "e2e_config.json")
    path = os.path.join(os.path.dirname(config), "..", "font", "fonts", name)
    if not os.path.exists(path):
        raise AssertionError("%s is missing: build the font_test_files target" % path)
    return path


def log_lines(host):
    with open(host.path("BELQUIN_TW.LOG"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "the log ends with a whole line"
    for line in lines[:-1]:
        assert TIME.match(line), line
    return [TIME.sub("", line) for line in lines[:-1]]


def harvest(host):
    with open(host.path("BELQUIN_TW.HARVEST"), "rb") as f:
        data = f.read()
    return [json.loads(line) for line in data.decode("utf-8").splitlines()]


def switch_files(host):
    return sorted(n for n in os.listdir(host.dir) if n.upper() in ("BELQUIN_TW.LOG", "BELQUIN_TW.HARVEST"))


class BothSwitchesOn(hostrun.HostTestCase):
    @classmethod
    def setUpClass(cls):
        with hostrun.Host(codepage=936) as host:
            host.write("system.dat", b"")
            host.write("BELQUIN_TW.PCK", PACK)
            host.copy(test_font("basic.ttf"), "FONT.TTF")
            host.write("BELQUIN_TW.LOG", b"")
            host.write("BELQUIN_TW.HARVEST", b"")
            cls.t = host.run(SCENARIO)
            cls.log = log_lines(host)
            cls.harvest = harvest(host)

    def test_log_has_every_step_in_order(self):
        expected = [
            "harvest: on, to BELQUIN_TW.HARVEST",
            "code page 936: no warning",
            'font: FONT.TTF registered, face "PalTest Sans"',
            "title hook: attached",
            "full-screen question hook: attached",
            "game byte patches: all 7 written",
            "font hooks: attached (3 hooks)",
            "script text hook: attached",
            "engine routine: written at PAL.DLL +0x9ED0 (43 bytes)",
            "movie hook: attached",
            "quit prompt hook: attached",
            "pack: BELQUIN_TW.PCK in the current folder, 3 entries",
            "file hooks: attached (4 hooks)",
            'table: 5 members, 2 texts loaded; dropped: 2 from member 4 ("9") on: its value is not '
            "a string, so the load stops there; 1 repeating an id already loaded (2): the first one wins",
            "run time: pack entry BROKEN.PGD does not open (zstd: the payload is not a sequence of complete "
            "frames (rawSize 100)); the engine opens the file itself",
        ]
        self.assertEqual(self.log[1:], expected)

    def test_header_names_version_code_page_and_bases(self):
        header = self.log[0]
        self.assertRegex(header, r"^belquin_tw \d+\.\d+\.\d+ log, started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d; ")
        self.assertIn("code page 936", header)
        bases = self.t.start
        self.assertIn("game.exe at 0x00400000 (its preferred base)", header)
        self.assertIn("PAL.DLL at 0x10000000 (its preferred base)", header)
        self.assertEqual(bases["acp"], 936)

    def test_harvest_has_each_fetched_id_once_decoded_from_shift_jis(self):
        # Id 1 was first fetched before the table loaded, so it was shown
        # untranslated; the fetch with a selector that leaves lines alone
        # (id 8) is no fetch by id.
        expected = [
            {"id": 1, "text": HOST_TEXT[1], "translated": False},
            {"id": 2, "text": HOST_TEXT[2], "translated": True},
            {"id": 3, "text": HOST_TEXT[3], "translated": False},
            {"id": 4, "text": HOST_TEXT[4], "translated": False},
        ]
        self.assertEqual(self.harvest, expected)

    def test_the_game_still_gets_its_translations(self):
        texts = [self.t.bytes(e, "text") for e in self.t.of("script_text")]
        self.assertEqual(texts[1], "你好".encode("gbk"))
        self.assertEqual(texts[2], "世界".encode("gbk"))


class FullHarvest(hostrun.HostTestCase):
    def test_the_harvest_stops_at_its_limit_and_says_so_once(self):
        limit = 64 << 20
        with hostrun.Host(codepage=936) as host:
            host.write("system.dat", b"")
            host.write("BELQUIN_TW.PCK", PACK)
            host.write("BELQUIN_TW.LOG", b"")
            # A harvest of earlier sessions just short of the limit (sparse:
            # it costs no disk), ending with a whole line.
            path = host.write("BELQUIN_TW.HARVEST", b"")
            with open(path, "r+b") as f:
                f.truncate(limit - 80)
                f.seek(limit - 81)
                f.write(b"\n")
            host.run("".join("line %d hex:%s\n" % (i, b.hex()) for i, b in HOST_LINES.items()) +
                     "fullscreen\nwait_startup\n" + "".join("script_text %d\nsleep 300\n" % i for i in (1, 2, 3, 4)))
            size = os.path.getsize(path)
            with open(path, "rb") as f:
                f.seek(limit - 80)
                tail = f.read()
            log = log_lines(host)
        self.assertLessEqual(size, limit)
        self.assertEqual([json.loads(l)["id"] for l in tail.decode("utf-8").splitlines()], [1],
                         "the line that fits is written, none after it")
        stops = [l for l in log if "BELQUIN_TW.HARVEST reached" in l]
        self.assertEqual(stops, ["run time: BELQUIN_TW.HARVEST reached its 64 MiB limit; no more lines are harvested"])


class RefusedPackAndNamelessFont(hostrun.HostTestCase):
    def test_log_says_why(self):
        damaged = bytearray(packwriter.stored([("SCENE01.PGD", b"scene one")]))
        damaged[20:24] = (0xFFFFFF00).to_bytes(4, "little")  # a data offset past the end
        with hostrun.Host(codepage=936) as host:
            host.write("system.dat", b"")
            host.write("BELQUIN_TW.PCK", bytes(damaged))
            host.copy(test_font("name_past_end.ttf"), "FONT.TTF")
            host.write("BELQUIN_TW.LOG", b"")
            host.run("fullscreen\nwait_startup\n")
            log = log_lines(host)
        self.assertEqual(log[3], "font: FONT.TTF not registered: the naming table runs past the end of the file; "
                                 "fonts use SimHei")
        self.assertEqual(log[1], "harvest: off")
        pack_line = next(l for l in log if l.startswith("pack: "))
        self.assertRegex(pack_line, r"^pack: BELQUIN_TW\.PCK in the current folder refused: record 0: .* not inside the pack; "
                                    r"the game reads its own files$")
        self.assertEqual(log[log.index(pack_line) + 1:], [
            "file hooks: not installed: no pack to serve files from",
            "table: no pack, so no STRINGS.JSON; only the built-in text is loaded",
        ])


def zstd_raw_frame(content):
    """A zstd frame holding `content` (under 256 bytes) as one raw block."""
    n = len(content)
    return b"\x28\xb5\x2f\xfd" + bytes([0x20, n]) + (1 | n << 3).to_bytes(3, "little") + content


class TablesTranslatorsMake(hostrun.HostTestCase):
    """What the log says of a table that is damaged in the pack, saved as
    GBK, or holding empty texts (a spreadsheet's untranslated cells)."""

    def play(self, table_region, method=1, scenario="fullscreen\nwait_startup\n", extra=()):
        with hostrun.Host(codepage=936) as host:
            host.write("system.dat", b"")
            host.write("BELQUIN_TW.PCK", packwriter.build([(b"STRINGS.JSON", table_region, method)] + list(extra)))
            host.write("BELQUIN_TW.LOG", b"")
            host.write("BELQUIN_TW.HARVEST", b"")
            t = host.run(SCENARIO.split("script_text 1")[0] + scenario)
            return t, log_lines(host), harvest(host)

    def test_a_damaged_table_is_named_damaged_not_missing(self):
        table = '{"1": "你好"}'.encode("utf-8")
        cut = struct.pack("<I", len(table)) + zstd_raw_frame(table)[:-4]
        _, log, _ = self.play(cut, 3, 'fullscreen\nwait_startup\nopen b "BROKEN.PGD"\n',
                              extra=[(b"BROKEN.PGD", BROKEN_ZSTD, 3)])
        # The damage as `packtool verify` names it: a frame cut short.
        self.assertIn("table: STRINGS.JSON is in the pack but does not open (zstd: the payload is not a sequence "
                      "of complete frames (rawSize %d)); only the built-in text is loaded" % len(table), log)
        self.assertEqual(log[-1], "run time: pack entry BROKEN.PGD does not open (zstd: the payload is not a "
                                  "sequence of complete frames (rawSize 100)); the engine opens the file itself")

    def test_empty_texts_are_counted_and_harvested_as_untranslated(self):
        table = '{"1": "你好", "2": "", "3": ""}'.encode("utf-8")
        t, log, lines = self.play(table, scenario="fullscreen\nwait_startup\nscript_text 1\nscript_text 2\n")
        self.assertIn("table: 3 members, 3 texts loaded; nothing dropped; 2 empty texts (ids 2, 3): "
                      "the game shows blank lines", log)
        self.assertEqual([(l["id"], l["translated"]) for l in lines], [(1, True), (2, False)])

    def test_a_gbk_table_is_named_gbk(self):
        _, log, _ = self.play('{"1": "你好", "2": "世界"}'.encode("gbk"))
        self.assertIn("table: 2 members, 2 texts loaded; nothing dropped; 2 texts show as garbage "
                      "(the file is GBK, not UTF-8: save it as UTF-8)", log)
        _, log, _ = self.play(b"\xff\xfe" + '{"1": "你好"}'.encode("utf-16-le"))
        self.assertIn("table: STRINGS.JSON is not valid JSON (the file is UTF-16 LE, not UTF-8: save it as UTF-8); "
                      "nothing of it is loaded (packtool check names the place)", log)


class SwitchesOff(hostrun.HostTestCase):
    RUN = "fullscreen\nwait_startup\nscript_text 1\nscript_text 2\nopen s \"SCENE01.PGD\"\nread s 9\n"

    def play(self, log=None, read_only=False, codepage=936):
        with hostrun.Host(codepage=codepage) as host:
            host.write("system.dat", b"")
            host.write("BELQUIN_TW.PCK", PACK)
            if log is not None:
                path = host.write("BELQUIN_TW.LOG", log)
                if read_only:
                    os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
            t = host.run("".join("line %d hex:%s\n" % (i, b.hex()) for i, b in HOST_LINES.items()) + self.RUN)
            files = switch_files(host)
            content = None
            if log is not None:
                with open(host.path("BELQUIN_TW.LOG"), "rb") as f:
                    content = f.read()
            if read_only:
                os.chmod(host.path("BELQUIN_TW.LOG"), stat.S_IRUSR | stat.S_IWUSR)
        return t, files, content

    @staticmethod
    def behaviour(t):
        keep = ("script_text", "fullscreen", "open", "read", "message_box")
        drop = ("seq", "tid", "record", "result", "handle", "new_threads", "new_thread_modules", "ms")
        return [{k: v for k, v in e.items() if k not in drop} for e in t if e["event"] in keep]

    def test_no_file_no_log_and_a_read_only_log_changes_nothing(self):
        plain, files, _ = self.play()
        self.assertEqual(files, [], "nothing created without the switch files")
        texts = [plain.bytes(e, "text") for e in plain.of("script_text")]
        self.assertEqual(texts, ["你好".encode("gbk"), "世界".encode("gbk")])
        self.assertEqual(plain.bytes(plain.one("read"), "data"), b"scene one")

        old = b"an earlier session's line\n"
        locked, files, content = self.play(log=old, read_only=True)
        self.assertEqual(content, old)
        self.assertEqual(files, ["BELQUIN_TW.LOG"])
        self.assertEqual(self.behaviour(locked), self.behaviour(plain))

    def test_a_full_log_stops_at_one_mebibyte(self):
        limit = 1 << 20
        filler = (b"x" * 99 + b"\n") * ((limit - 300) // 100)
        _, _, content = self.play(log=filler)
        self.assertLessEqual(len(content), limit)
        self.assertTrue(content.startswith(filler))
        lines = content[len(filler):].decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(TIME.sub("", lines[-2]), STOP_LINE)
        self.assertGreater(len(lines), 2, "lines were written up to the limit")

    def test_warning_code_page_is_logged(self):
        # Under Wine (where these tests run) the warning's remedies are
        # Windows settings: the line says how to start the game at 936.
        _, _, content = self.play(log=b"", codepage=1252)
        lines = [TIME.sub("", l) for l in content.decode("utf-8").splitlines()]
        self.assertRegex(lines[2], r"^code page 1252 is not 936: the warning was shown; "
                                   r"Chinese text will come out wrong; under Wine \S+ the warning's remedies do not "
                                   r"apply: start the game with LC_ALL=zh_CN\.UTF-8 ")
        self.assertIn('Launch options: WINEDLLOVERRIDES="version=n,b" LC_ALL=zh_CN.UTF-8 %command%', lines[2])
        self.assertIn("code page 1252", lines[0])


if __name__ == "__main__":
    unittest.main()
