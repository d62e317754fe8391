"""Font substitution of the real patch DLL inside the substitute game, with
GDI answering: the private font from FONT.TTF (the project's own test fonts
and the fonts translators ship), the faces, sizes and character sets of the
fonts the game creates, and the raised glyph origin."""

import json
import os
import re
import subprocess
import unittest

import hostrun

GGO_METRICS, GGO_BITMAP, GGO_NATIVE, GGO_BEZIER = 0, 1, 2, 3
GGO_GRAY2, GGO_GRAY4, GGO_GRAY8 = 4, 5, 6
GGO_GLYPH_INDEX, GGO_UNHINTED = 0x80, 0x100
GDI_ERROR = 0xFFFFFFFF
SHIFTJIS_CHARSET = 128
FW_BOLD, FW_LIGHT = 700, 300
JAPANESE_FACE = "hex:826c8272208353835683628342"  # ＭＳ ゴシック in Shift-JIS
PRIVATE_FACE = "PalTest Sans"                      # tests/font/gen_fonts.py
# 中 as GetGlyphOutlineA takes it on code page 936, and its glyph index in
# Droid Sans Fallback, which Wine realizes for SimHei here.
ZHONG_GBK, ZHONG_GLYPH = 0xD6D0, 7109


def test_font(name, folder="fonts", target="font_test_files"):
    """A font made by tests/font/gen_fonts.py in the same build (or, from
    the folder "real", one fetched by scripts/fetch-fonts.sh)."""
    config = os.environ.get("PALPATCH_E2E_CONFIG") or os.path.join(
        hostrun.REPO, "build", "win32", "tests", "e2e", "e2e_config.json")
    path = os.path.join(os.path.dirname(config), "..", "font", folder, name)
    if not os.path.exists(path):
        raise AssertionError("%s is missing: build the %s target" % (path, target))
    return path


def shipped_font(name):
    return test_font(name, "real", "font_real_files")


TIME = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} ")


def font_log_line(host):
    with open(host.path("BELQUIN_TW.LOG"), encoding="utf-8") as f:
        lines = [TIME.sub("", line) for line in f.read().splitlines()]
    return next(line for line in lines if line.startswith("font: "))


def check_font(host, codepage=936):
    """`packtool check --font FONT.TTF` (the Windows tool, under Wine) over a
    small table: its exit status and output."""
    config = hostrun._config()
    host.write("STRINGS.JSON", '{"1": "中文", "2": "汉化"}')
    run = subprocess.run([config["wine_run"], config["packtool"], "check", "STRINGS.JSON", "--codepage",
                          str(codepage), "--font", "FONT.TTF"], cwd=host.dir, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=300)
    return run.returncode, run.stdout.decode("utf-8", "replace")


def run(scenario, font="basic.ttf", patch=True):
    with hostrun.Host(codepage=936, patch=patch) as host:
        if font:
            host.copy(test_font(font), "FONT.TTF")
        return host.run(scenario)


def by_var(t, kind):
    return {e["var"]: e for e in t.of(kind)}


class CreateFontA(hostrun.HostTestCase):
    SCENARIO = f"""\
        font_a h28 height=28 width=12 weight={FW_BOLD} italic=1 charset={SHIFTJIS_CHARSET} face={JAPANESE_FACE}
        font_a h14 height=14 width=7 weight={FW_BOLD} charset=1 face={JAPANESE_FACE}
        font_a minus28 height=-28 width=12 weight={FW_BOLD} charset={SHIFTJIS_CHARSET} face={JAPANESE_FACE}
        font_a h20 height=20 weight=400 charset=134
        """

    def check(self, e, height, width, weight, face, italic=0):
        self.assertEqual((e["object_height"], e["object_width"], e["object_weight"], e["object_italic"]),
                         (height, width, weight, italic))
        self.assertEqual(e["object_face"], face)
        self.assertEqual(e["object_charset"], 0)
        self.assertEqual(e["tm_charset"], 0)

    def test_registered_private_font(self):
        fonts = by_var(run(self.SCENARIO), "font_a")
        self.check(fonts["h28"], 36, 0, FW_LIGHT, PRIVATE_FACE, italic=1)
        self.check(fonts["h14"], 21, 0, FW_LIGHT, PRIVATE_FACE)
        # GDI really draws with the private font, at the new height.
        for var, height in (("h28", 36), ("h14", 21)):
            self.assertEqual(fonts[var]["dc_face"], PRIVATE_FACE, var)
            self.assertEqual(fonts[var]["tm_height"], height, var)
        self.check(fonts["minus28"], -28, 12, FW_BOLD, "SimHei")
        self.check(fonts["h20"], 20, 0, 400, "SimHei")

    def test_without_font_file_every_font_is_simhei_at_its_size(self):
        fonts = by_var(run(self.SCENARIO, font=None), "font_a")
        self.check(fonts["h28"], 28, 12, FW_BOLD, "SimHei", italic=1)
        self.check(fonts["h14"], 14, 7, FW_BOLD, "SimHei")
        self.check(fonts["minus28"], -28, 12, FW_BOLD, "SimHei")

    def test_font_without_usable_name_is_not_registered(self):
        fonts = by_var(run(self.SCENARIO, font="name_past_end.ttf"), "font_a")
        self.check(fonts["h28"], 28, 12, FW_BOLD, "SimHei", italic=1)


class CreateFontIndirectA(hostrun.HostTestCase):
    SCENARIO = f"""\
        font_indirect big height=28 width=9 weight={FW_BOLD} charset={SHIFTJIS_CHARSET} face={JAPANESE_FACE}
        font_indirect small height=14 charset=2 face=Arial
        """

    def check(self, t, face, realized):
        fonts = by_var(t, "font_indirect")
        big, small = fonts["big"], fonts["small"]
        # The caller's own structure holds the new face and character set.
        self.assertEqual((big["caller_face"], big["caller_charset"]), (face, 0))
        self.assertEqual((small["caller_face"], small["caller_charset"]), (face, 0))
        # No height rule: size and weight pass as the caller set them.
        self.assertEqual((big["caller_height"], big["caller_width"], big["caller_weight"]), (28, 9, FW_BOLD))
        self.assertEqual((big["object_height"], big["object_width"], big["object_weight"]), (28, 9, FW_BOLD))
        self.assertEqual((big["object_face"], big["object_charset"], big["tm_charset"]), (face, 0, 0))
        self.assertEqual(small["object_height"], 14)
        if realized:
            self.assertEqual(big["dc_face"], realized)
            self.assertEqual(big["tm_height"], 28)

    def test_registered(self):
        self.check(run(self.SCENARIO), PRIVATE_FACE, PRIVATE_FACE)

    def test_not_registered(self):
        self.check(run(self.SCENARIO, font=None), "SimHei", None)


class GlyphOrigin(hostrun.HostTestCase):
    # The same glyph calls with the patch (no FONT.TTF: every font is asked
    # for as SimHei) and without it (the game asks for SimHei itself), so GDI
    # realizes the same font in both runs and the run without the patch shows
    # what GDI reports.
    FORMATS = [GGO_METRICS, GGO_BITMAP, GGO_GRAY2, GGO_GRAY4, GGO_GRAY8, GGO_NATIVE,
               GGO_BEZIER, GGO_BITMAP | GGO_UNHINTED, GGO_GRAY8 | GGO_GLYPH_INDEX]
    RAISED = (GGO_BITMAP, GGO_GRAY2, GGO_GRAY4, GGO_GRAY8)
    HEIGHTS = {"h33": 33, "h34": 34, "h40": 40}

    @classmethod
    def setUpClass(cls):
        lines = ["font_indirect %s height=%d face=SimHei" % (var, h) for var, h in cls.HEIGHTS.items()]
        lines.append("font_a a34 height=34 face=SimHei")
        for var in list(cls.HEIGHTS) + ["a34"]:
            for fmt in cls.FORMATS:
                char = ZHONG_GLYPH if fmt & GGO_GLYPH_INDEX else ZHONG_GBK
                lines.append("glyph %s %d %d" % (var, char, fmt))
                lines.append("glyph %s %d %d query=1" % (var, char, fmt))
            lines.append("glyph %s %d %d" % (var, ZHONG_GBK, 0x7F))  # GDI refuses the format
            lines.append("glyph %s %d %d nometrics=1" % (var, ZHONG_GBK, GGO_GRAY8))
        scenario = "\n".join(lines) + "\n"
        cls.patched = run(scenario, font=None)
        cls.plain = run(scenario, patch=False)

    @staticmethod
    def tm_heights(t):
        return {e["var"]: e["tm_height"] for e in t.of("font_indirect") + t.of("font_a")}

    def test_fonts_straddle_the_threshold(self):
        faces = {e["dc_face"] for e in self.plain.of("font_indirect") + self.plain.of("font_a")}
        self.assertEqual(faces, {"Droid Sans Fallback"}, "ZHONG_GLYPH assumes this font (fonts-droid-fallback)")
        heights = self.tm_heights(self.plain)
        self.assertEqual(self.tm_heights(self.patched), heights)
        self.assertEqual(heights["h33"], 33)
        self.assertEqual(heights["h34"], 34)
        self.assertEqual(heights["a34"], 34)
        self.assertGreater(heights["h40"], 34)

    def test_origin_raised_by_2_only_for_plain_bitmaps_of_tall_fonts(self):
        heights = self.tm_heights(self.plain)
        pairs = list(zip(self.patched.of("glyph"), self.plain.of("glyph")))
        self.assertEqual(len(pairs), len(self.plain.of("glyph")))
        for got, want in pairs:
            raised = (want["format"] in self.RAISED and want["result"] != GDI_ERROR and "metrics" not in want
                      and heights[want["var"]] >= 34)
            with self.subTest(var=want["var"], format=want["format"], seq=want["seq"]):
                self.assertEqual((got["var"], got["format"], got["char"]), (want["var"], want["format"], want["char"]))
                expected = dict(want)
                if raised:
                    expected["origin_y"] = want["origin_y"] + 2
                for k in ("seq", "tid"):
                    expected.pop(k)
                self.assertEqual({k: v for k, v in got.items() if k not in ("seq", "tid")}, expected)

    def test_every_kind_of_call_was_made(self):
        glyphs = self.plain.of("glyph")
        failed = [g for g in glyphs if g["result"] == GDI_ERROR]
        self.assertEqual({g["format"] for g in failed}, {0x7F})
        self.assertTrue(any("metrics" in g for g in glyphs))

    def test_size_query_and_bitmap_agree(self):
        for var in self.HEIGHTS:
            for fmt in self.RAISED:
                query, fetch = [g for g in self.patched.of("glyph")
                                if g["var"] == var and g["format"] == fmt and "metrics" not in g]
                with self.subTest(var=var, format=fmt):
                    self.assertEqual(query["origin_y"], fetch["origin_y"])
                    self.assertEqual(query["result"], fetch["result"])

    def test_private_font_from_height_28_is_raised(self):
        t = run("font_a f height=28\nglyph f 65 6\nglyph f 65 0\n")
        self.assertEqual(t.one("font_a")["tm_height"], 36)
        gray8, metrics = t.of("glyph")
        # Wine reports the same origin for GGO_METRICS and GGO_GRAY8_BITMAP.
        self.assertEqual(gray8["origin_y"], metrics["origin_y"] + 2)


class Detach(hostrun.HostTestCase):
    def test_detach_removes_the_registration(self):
        t = run("""\
            font_a before height=28
            call_entry 0
            font_a after height=28
            glyph before 65 6
            """)
        fonts = by_var(t, "font_a")
        self.assertEqual(fonts["before"]["object_face"], PRIVATE_FACE)
        self.assertEqual(t.one("call_entry")["result"], 1)
        # The hooks stay, but no longer name a font that is gone.
        self.assertEqual((fonts["after"]["object_face"], fonts["after"]["object_height"]), ("SimHei", 28))
        self.assertNotEqual(t.one("glyph")["result"], GDI_ERROR)


class ChineseFaceName(hostrun.HostTestCase):
    # 17 characters, 34 bytes in GBK: more than a face name holds
    # (tests/font/gen_fonts.py).
    LONG_CHINESE = "黑体中文字体名称测试用的很长的名字"
    SCENARIO = CreateFontA.SCENARIO + CreateFontIndirectA.SCENARIO

    def test_chinese_name_in_gbk(self):
        t = run("font_a f height=28\n", font="chinese.ttf")
        f = t.one("font_a")
        self.assertEqual(t.bytes(f, "object_face"), "测试黑体".encode("gbk"))
        self.assertEqual(f["dc_face_acp"], "测试黑体")

    def test_long_chinese_name_only_leaves_the_font_unregistered(self):
        # No part of the name GDI would match fits, so the game's fonts
        # behave as without a font file: SimHei at the sizes asked for.
        t = run(self.SCENARIO, font="long_chinese.ttf")
        fonts = by_var(t, "font_a")
        for var, height, width in (("h28", 28, 12), ("h14", 14, 7)):
            f = fonts[var]
            self.assertEqual((f["object_face"], f["object_height"], f["object_width"], f["object_weight"]),
                             ("SimHei", height, width, FW_BOLD), var)
            self.assertEqual(f["tm_height"], height, var)
            self.assertNotIn(f["dc_face_acp"], self.LONG_CHINESE, var)
        big = by_var(t, "font_indirect")["big"]
        self.assertEqual(big["caller_face"], "SimHei")

    def test_long_chinese_name_gives_way_to_the_english_family(self):
        t = run(self.SCENARIO, font="long_chinese_english.ttf")
        fonts = by_var(t, "font_a")
        # GDI realises the private font itself, at the rows' sizes.
        for var, height in (("h28", 36), ("h14", 21)):
            f = fonts[var]
            self.assertEqual((f["object_face"], f["object_height"], f["object_weight"]),
                             ("PalTest Hei", height, FW_LIGHT), var)
            self.assertEqual((f["dc_face"], f["tm_height"]), ("PalTest Hei", height), var)
        big = by_var(t, "font_indirect")["big"]
        self.assertEqual(big["caller_face"], "PalTest Hei")
        self.assertEqual((big["dc_face"], big["tm_height"]), ("PalTest Hei", 28))


class ShippedFonts(hostrun.HostTestCase):
    """The fonts Chinese translation groups ship, as Debian ships them: two
    collections, and the first font of one saved alone, whose naming table
    lists its Traditional Chinese names first (GDI here does not know the
    font by them). Every request the game makes at the rows' heights, and
    every CreateFontIndirectA, is drawn in the shipped font; the log and
    `packtool check --font` name the face the module asks for."""

    WQY_NAMES = {"WenQuanYi Micro Hei", "文泉驿微米黑", "文泉驛微米黑"}
    # file -> (the face the module registers, the names GDI may report for it)
    FONTS = {
        "wqy-microhei.ttc": ("WenQuanYi Micro Hei", WQY_NAMES),
        "wqy-microhei-0.ttf": ("WenQuanYi Micro Hei", WQY_NAMES),
        "uming.ttc": ("AR PL UMing CN", {"AR PL UMing CN"}),
    }
    # A line of the game drawn in the font it asks for at height 28.
    SCENARIO = (CreateFontA.SCENARIO + CreateFontIndirectA.SCENARIO +
                "line 1 hex:%s\ndraw h28 line.bmp 1\n" % "汉化组的中文".encode("gbk").hex())

    @classmethod
    def setUpClass(cls):
        cls.runs, cls.pictures = {}, {}
        for name in cls.FONTS:
            with hostrun.Host(codepage=936) as host:
                host.copy(shipped_font(name), "FONT.TTF")
                host.write("BELQUIN_TW.LOG", b"")
                t = host.run(cls.SCENARIO)
                cls.runs[name] = (t, font_log_line(host), check_font(host))
                with open(host.path("line.bmp"), "rb") as f:
                    cls.pictures[name] = f.read()

    def test_game_fonts_are_drawn_in_the_shipped_font(self):
        for name, (face, names) in self.FONTS.items():
            t = self.runs[name][0]
            fonts = by_var(t, "font_a")
            with self.subTest(font=name):
                for var, height in (("h28", 36), ("h14", 21)):
                    f = fonts[var]
                    self.assertEqual((f["object_face"], f["object_height"], f["object_weight"], f["object_charset"]),
                                     (face, height, FW_LIGHT, 0), var)
                    self.assertIn(f["dc_face"], names, var)
                    # The cell GDI makes of a height follows the font's own
                    # metrics: AR PL UMing gives 35 for 36.
                    self.assertAlmostEqual(f["tm_height"], height, delta=1, msg=var)
                big = by_var(t, "font_indirect")["big"]
                self.assertEqual((big["caller_face"], big["caller_charset"]), (face, 0))
                self.assertIn(big["dc_face"], names)
                self.assertAlmostEqual(big["tm_height"], 28, delta=1)
                # The rules for other heights stay: SimHei at the size asked for.
                self.assertEqual((fonts["h20"]["object_face"], fonts["h20"]["object_height"]), ("SimHei", 20))

    def test_the_line_is_drawn_in_the_font(self):
        # The same font, from the collection or alone, draws the same
        # pixels; another font draws others; and something was drawn.
        wqy, alone, uming = (self.pictures[n] for n in ("wqy-microhei.ttc", "wqy-microhei-0.ttf", "uming.ttc"))
        self.assertEqual(wqy, alone)
        self.assertNotEqual(wqy, uming)
        header = 54  # BITMAPFILEHEADER and BITMAPINFOHEADER
        for name, picture in self.pictures.items():
            self.assertGreater(len(set(picture[header:])), 1, name)

    def test_log_names_the_face_gdi_realizes(self):
        for name, (face, names) in self.FONTS.items():
            t, line, _ = self.runs[name]
            realized = by_var(t, "font_a")["h28"]["dc_face"]
            with self.subTest(font=name):
                expected = 'font: FONT.TTF registered, face "%s"' % face
                if realized != face:
                    expected += ', which GDI reports as "%s"' % realized
                if name.endswith(".ttc"):
                    expected += "; font 0 of a collection of %d" % (2 if "wqy" in name else 4)
                self.assertEqual(line, expected)

    def test_check_names_the_same_face(self):
        for name, (face, _) in self.FONTS.items():
            status, out = self.runs[name][2]
            with self.subTest(font=name):
                self.assertIn('FONT.TTF: the module registers the font under the face "%s" from ' % face, out)
                self.assertEqual(status, 0, out)


class FontRefusals(hostrun.HostTestCase):
    """A font the module will not use: the log says why, with the same words
    as `packtool check --font` where the tool can know (it cannot ask GDI)."""

    def test_one_cause_one_message(self):
        # (label, file or None, the cause in the log, whether check says it too)
        cases = [
            ("no file", None, "the file is missing or cannot be read", True),
            ("not a font", b"PK\x03\x04 a zip file, not a font", "not a font file", True),
            ("damaged collection", b"ttcf\x00\x01\x00\x00\x00\x00\x00\x09",
             'a collection ("ttcf") whose list of fonts is empty or runs past the end of the file', True),
            ("no usable name", "long_chinese.ttf",
             "none of its family or full names can be asked for in code page 936", True),
            ("GDI refuses the file", "names_only.ttf", "GDI refused the file", False),
            ("GDI realizes no name", "typographic_only.ttf", "GDI does not realize the face", False),
        ]
        for label, font, cause, in_check in cases:
            with self.subTest(label), hostrun.Host(codepage=936) as host:
                if isinstance(font, bytes):
                    host.write("FONT.TTF", font)
                elif font:
                    host.copy(test_font(font), "FONT.TTF")
                host.write("BELQUIN_TW.LOG", b"")
                t = host.run("font_a h28 height=28\n")
                line = font_log_line(host)
                self.assertTrue(line.startswith("font: FONT.TTF not registered: " + cause), line)
                self.assertTrue(line.endswith("; fonts use SimHei"), line)
                self.assertEqual(t.one("font_a")["object_face"], "SimHei")
                if in_check:
                    status, out = check_font(host)
                    self.assertIn(cause, out)
                    self.assertNotEqual(status, 0, out)

    def test_log_names_each_face_gdi_did_not_realize(self):
        # The typographic family name (English, so asked for first) is one
        # GDI does not know the font by: the family name after it is taken.
        # With only such names, nothing is.
        fallback = r'"[^"]+"'  # whatever Wine maps an unknown face to
        cases = [
            ("typographic_first.ttf",
             r'font: FONT\.TTF registered, face "PalTest Trad"; GDI realized no earlier name: "PalTest Typo" gives %s$'
             % fallback),
            ("typographic_only.ttf",
             r'font: FONT\.TTF not registered: GDI does not realize the face: it draws another font for every name '
             r'asked for \("PalTest Typo" gives %s\); fonts use SimHei$' % fallback),
        ]
        for font, line in cases:
            with self.subTest(font), hostrun.Host(codepage=936) as host:
                host.copy(test_font(font), "FONT.TTF")
                host.write("BELQUIN_TW.LOG", b"")
                host.run("font_a h28 height=28\n")
                self.assertRegex(font_log_line(host), line)


if __name__ == "__main__":
    unittest.main(verbosity=2)
