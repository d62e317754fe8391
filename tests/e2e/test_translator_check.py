"""`packtool check` and `coverage` on a translator's machine: the Windows
tool under Wine at code page 936, in a folder with a Chinese name, and the
native tool, over a 3,000-line Chinese table saved each way Windows editors
save it, and over small tables with a translator's slips."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import hostrun

sys.path.insert(0, os.path.join(hostrun.REPO, "tests", "support"))
import translator_tables  # noqa: E402

NATIVE = os.path.join(hostrun.REPO, "build", "native", "bin", "packtool")
FOLDER = "汉化组"
TABLE = "译文.json"


def locale_dir():
    run = subprocess.run([os.path.join(hostrun.REPO, "scripts", "make-locale.sh")], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=120)
    return run.stdout.decode().strip() if run.returncode == 0 else None


class Tools:
    """Runs a packtool command with both tools, in a Chinese-named folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="palpatch_check_%d_" % os.getpid())
        self.work = os.path.join(self.dir, FOLDER)
        os.makedirs(self.work)
        self.config = hostrun._config()
        self.locpath = locale_dir()

    def write(self, name, data):
        with open(os.path.join(self.work, name), "wb") as f:
            f.write(data)

    def kinds(self):
        yield "windows"
        if os.path.exists(NATIVE):
            yield "native"

    def run(self, kind, *args):
        if kind == "native":
            cmd, env = [NATIVE] + list(args), dict(os.environ)
        else:
            cmd, env = [self.config["wine_run"], self.config["packtool"]] + list(args), dict(os.environ, LC_ALL="zh_CN.UTF-8")
            if self.locpath:
                env["LOCPATH"] = self.locpath
        run = subprocess.run(cmd, cwd=self.work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=600)
        # The Windows tool's line ends are CR LF; wine-run.sh gives its
        # standard error on standard output.
        return run.returncode, run.stdout.replace(b"\r\n", b"\n"), run.stderr.replace(b"\r\n", b"\n")


class SavesOfARealisticTable(unittest.TestCase):
    """Each save gives one clear finding or none, and `--json` is JSON."""

    @classmethod
    def setUpClass(cls):
        cls.tools = Tools()
        if not cls.tools.locpath:
            raise unittest.SkipTest("no zh_CN.UTF-8 locale could be made for Wine's command line")

    def test_each_save(self):
        expected = {
            "UTF-8": None, "UTF-8 with BOM": None, "CRLF": None,
            "UTF-16 LE": 'the file is UTF-16 LE (Notepad calls it "Unicode"), not UTF-8',
            "UTF-16 BE": "the file is UTF-16 BE",
            "GBK": 'it looks like GBK (code page 936; Notepad calls it "ANSI"): 3000 of 3000 texts would show as '
                   "garbage",
        }
        saves = translator_tables.saves(translator_tables.table(3000))
        figures = []
        for label, data in saves.items():
            self.tools.write(TABLE, data)
            for kind in self.tools.kinds():
                with self.subTest(save=label, tool=kind):
                    status, out, err = self.tools.run(kind, "check", TABLE)
                    text = out.decode("utf-8")  # raises if the report is not UTF-8
                    lines = text.splitlines()
                    status_json, out_json, _ = self.tools.run(kind, "check", "--json", TABLE)
                    report = json.loads(out_json.decode("utf-8"))
                    figures.append("%s/%s: %d B text, %d B json" % (label, kind, len(out), len(out_json)))
                    self.assertEqual(lines[-1], "%s: %s in code page 936; %s" % (
                        TABLE, "3000 members, 3000 texts loaded" if "UTF-16" not in label else
                        "0 members, 0 texts loaded",
                        "nothing would be lost" if expected[label] is None else "something would be lost"), text)
                    if expected[label] is None:
                        self.assertEqual((status, status_json, len(lines)), (0, 0, 1), text + err.decode())
                        self.assertEqual(report["findings"], [])
                        continue
                    self.assertEqual((status, status_json, len(lines)), (1, 1, 2), text + err.decode())
                    self.assertIn(expected[label], lines[0])
                    self.assertIn("save it as UTF-8", lines[0])
                    self.assertEqual([f["kind"] for f in report["findings"]], ["encoding"])
                    self.assertLess(len(out) + len(out_json), 2048)
        print("\n".join(figures))


class TranslatorsSlips(unittest.TestCase):
    """Small tables, each with one slip, and what both tools say of it."""

    @classmethod
    def setUpClass(cls):
        cls.tools = Tools()

    CASES = [
        ("a trailing comma", '{\n"1": "一",\n"2": "二",\n}',
         "%s:3:9: not valid JSON, nothing is loaded: a comma after the last member: JSON allows none before the "
         "'}' on line 4; remove the ','"),
        ("a comment", '{\n// 第一章\n"1": "一"\n}', "%s:2:1: not valid JSON, nothing is loaded: found a comment "
                                                    "('//'): JSON has no comments; remove it"),
        ("a bad \\u escape", '{"1": "一\\uZZZZ二"}',
         '%s:1: id 1: "\\uZZZZ" is not a \\u escape (\\u and four hexadecimal digits); the reader takes it as '
         "U+0000, which ends the text: 1 character before it is kept, the rest is dropped"),
        ("half a surrogate pair", '{"1": "\\ud83dx"}',
         "%s:1:14: not valid JSON, nothing is loaded: expected a second \\u escape (\\uDC00 to \\uDFFF) after "
         "\\ud83d, the first half of a surrogate pair, found 'x'"),
        ("empty cells of a spreadsheet", '{\n"1": "一",\n"2": "",\n"3": "",\n"4": ""\n}',
         "%s:3: id 2: warning: empty translations, ids 2–4: members 2–4 (3 members, lines 3–5) are empty; the game "
         "shows a blank line for each, and coverage counts them untranslated"),
        ("a null stops the load", '{\n"1": "一",\n"2": null,\n"3": "三",\n"4": "四"\n}',
         "%s:3: id 2: the value is not a string, so the load stops here: members 2–4 (3 members, lines 3–5) are "
         "dropped"),
        ("a name with a byte that is not UTF-8", b'{"1\xff": "x"}',
         '%s:1: id 1 (name "1\\xFF"): warning: the name is not a plain decimal id'),
    ]

    def test_each_slip(self):
        for label, table, says in self.CASES:
            self.tools.write(TABLE, table if isinstance(table, bytes) else table.encode("utf-8"))
            for kind in self.tools.kinds():
                with self.subTest(slip=label, tool=kind):
                    _, out, err = self.tools.run(kind, "check", TABLE)
                    self.assertIn(says % TABLE, out.decode("utf-8"), err.decode("utf-8", "replace"))
                    _, out_json, _ = self.tools.run(kind, "check", "--json", TABLE)
                    json.loads(out_json.decode("utf-8"))

    def test_coverage_of_a_utf16_harvest_with_empty_texts(self):
        harvest = "".join('{"id": %d, "text": "台词%d", "translated": false}\n' % (i, i) for i in (1, 2))
        table = {"1": "一", "2": ""}
        table.update({str(i): "x" for i in range(10, 400, 3)})
        self.tools.write("all.harvest", b"\xff\xfe" + harvest.encode("utf-16-le"))
        self.tools.write(TABLE, json.dumps(table, ensure_ascii=False).encode("utf-8"))
        for kind in self.tools.kinds():
            with self.subTest(tool=kind):
                status, out, err = self.tools.run(kind, "coverage", "all.harvest", TABLE)
                text, note = out.decode("utf-8"), err.decode("utf-8")
                if kind == "windows":
                    note = text
                self.assertEqual(status, 0, text + note)
                self.assertIn("the harvest is UTF-16 LE", note)
                self.assertNotIn("cut short", note)
                self.assertIn("translated:   1\n  untranslated: 1 (1 of them empty in the table: shown as blank "
                              "lines)\n    2  台词2\n", text)
                unseen = text[text.index("does not have)\n") + 15:].splitlines()
                unseen = [line for line in unseen if line.startswith("    ")]
                self.assertGreater(len(unseen), 3)
                self.assertTrue(all(len(line) <= 79 for line in unseen), unseen)


if __name__ == "__main__":
    unittest.main()
