"""Script lines translated by the real patch DLL in the substitute game, with
STRINGS.JSON packed by the pack tool into BELQUIN_TW.PCK beside the game, in
the ANSI code pages 936 and 65001."""

import json
import os
import subprocess
import unittest

import hostrun

CAPACITY = hostrun.script_text_capacity()  # text bytes after the id, NUL included
LONG_HAN = "中" * 1500
TRANSLATIONS = {
    "1": "你好，世界",
    "2": LONG_HAN,
    "3": "short",
    "0268": "leading zero",   # filed under 268
    "-7": "负数的编号",
}
# The game's own lines: ANSI bytes the routine writes (any bytes will do).
HOST_LINES = {
    1: b"\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd host line one",
    2: b"host line two",
    3: b"ORIGINAL HOST LINE THREE, LONGER THAN ITS TRANSLATION",
    4: b"host line four, no translation",
    266: b"host line 266",
    268: b"host line 268",
    -7: b"host line minus seven",
}
NOT_TRANSLATED = {0x0FFFFFFF, 0x10000000, 0x1FFFFFFF, 0x30000000, 0xFFFFFFFF, 0x10000001}
# (id, selector); every fetch after the table has loaded.
FETCHES = [
    (1, 0), (1, 0x0FFFFFFE), (1, 0x00000001), (1, 0x20000000), (1, 0x0FFFFFFF),
    (1, 0x10000000), (1, 0x1FFFFFFF), (1, 0x30000000), (1, 0xFFFFFFFF), (1, 0x10000001),
    (2, 0), (3, 0), (4, 0), (5, 0), (266, 0), (266, 0x0FFFFFFF), (268, 0), (-7, 0),
]
ARG4 = 0x0BADF00D


def encode(text, codepage):
    return text.encode("utf-8" if codepage == 65001 else "gbk")


def scenario():
    lines = ["folder_text \"C:\\\\game\""]
    for id_, text in HOST_LINES.items():
        lines.append("line %d hex:%s" % (id_, text.hex()))
    # Before the start-up thread has loaded the table: nothing is translated.
    lines.append("script_text 1 0 0x%X" % ARG4)
    lines += ["fullscreen", "wait_startup"]
    for id_, selector in FETCHES:
        lines.append("script_text %d 0x%X 0x%X" % (id_, selector, ARG4))
    return "\n".join(lines) + "\n"


def build_pack(host):
    """STRINGS.JSON through `packtool build` (the Windows tool, under Wine)."""
    config = hostrun._config()
    os.makedirs(host.path("packsrc"))
    with open(host.path("packsrc/STRINGS.JSON"), "w", encoding="utf-8") as f:
        json.dump(TRANSLATIONS, f, ensure_ascii=False)
    # --no-check: the over-long line is there on purpose.
    subprocess.run([config["wine_run"], config["packtool"], "build", "packsrc", "-o", "BELQUIN_TW.PCK",
                    "--no-check"], cwd=host.dir, check=True, stdout=subprocess.DEVNULL, timeout=300)


class ScriptText(hostrun.HostTestCase):
    @classmethod
    def setUpClass(cls):
        # The game without the patch: what the routine itself produces.
        with hostrun.Host(patch=False) as host:
            host.write("system.dat", b"")
            cls.plain = host.run(scenario()).of("script_text")

    def run_patched(self, codepage):
        if not hostrun.codepage_available(codepage):
            self.skipTest("no locale for code page %d" % codepage)
        with hostrun.Host(codepage=codepage) as host:
            host.write("system.dat", b"")
            build_pack(host)
            t = host.run(scenario())
        self.assertEqual(t.start["acp"], codepage)
        return t.of("script_text")

    def expected_text(self, id_, codepage):
        """The translation as the record should hold it, or None."""
        by_id = {268 if k == "0268" else int(k): v for k, v in TRANSLATIONS.items()}
        by_id.setdefault(266, "FUCK_VANTILE")
        if id_ not in by_id:
            return None
        text = encode(by_id[id_], codepage)
        if len(text) >= CAPACITY:
            step = 3 if codepage == 65001 else 2
            text = text[:((CAPACITY - 1) // step) * step]
        return text

    def check_code_page(self, codepage):
        fetched = self.run_patched(codepage)
        cases = [(1, 0, "before the table is loaded")] + [
            (i, s, "id %d selector 0x%08X" % (i, s)) for i, s in FETCHES]
        for (id_, selector, label), got, plain in self.paired(cases, fetched, self.plain):
            with self.subTest(label):
                self.assertEqual(got["result"], hostrun.script_text_result(got["record"], got["edx"] & 0xFFFFFFFF,
                                                                            selector, ARG4))
                self.assertTrue(got["convention_kept"])
                self.assertEqual(got["text_id"], id_)
                area = bytes.fromhex(got["area_hex"])
                before = bytes.fromhex(plain["area_hex"])
                text = None if label.startswith("before") or selector in NOT_TRANSLATED \
                    else self.expected_text(id_, codepage)
                if text is None:
                    self.assertEqual(area, before, "untouched, byte for byte")
                    continue
                want = text + b"\0" + before[len(text) + 1:]
                self.assertEqual(area, want)
                self.assertEqual(len(area), CAPACITY)

    def test_code_page_936(self):
        self.check_code_page(936)

    def test_code_page_65001(self):
        self.check_code_page(65001)

    def test_short_translation_keeps_the_old_tail(self):
        fetched = self.run_patched(936)
        got = next(e for e in fetched if e["text_id"] == 3)
        area = bytes.fromhex(got["area_hex"])
        self.assertEqual(area[:6], b"short\0")
        self.assertEqual(area[6:len(HOST_LINES[3]) + 1], HOST_LINES[3][6:] + b"\0")


if __name__ == "__main__":
    unittest.main()
