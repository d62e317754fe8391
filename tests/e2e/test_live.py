"""The live switch (BELQUIN_TW.LIVE) and the ids switch (BELQUIN_TW.IDS) in
the substitute game, code page 936: STRINGS.JSON beside the game is the
table and each save is served while the game runs; lines shown with their
ids."""

import json
import os
import re
import sys
import unittest

import hostrun

sys.path.insert(0, os.path.join(hostrun.REPO, "tests", "support"))
import packwriter  # noqa: E402

TIME = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} ")
HOST_LINES = {i: ("原文%d" % i).encode("cp932") for i in range(1, 13)}
PACK_TABLE = {"1": "包里的一", "3": "包里的三"}


def gbk(text):
    return text.encode("gbk")


def table(members):
    return json.dumps(members, ensure_ascii=False).encode("utf-8")


def pack(strings=PACK_TABLE):
    return packwriter.build([(b"SCENE01.PGD", b"scene one", 1), (b"STRINGS.JSON", table(strings), 1)])


def lines():
    return "".join("line %d hex:%s\n" % (i, b.hex()) for i, b in HOST_LINES.items())


def save(data, how="place", pieces=1, gap=0):
    return "save STRINGS.JSON hex:%s how=%s pieces=%d gap=%d\n" % (data.hex(), how, pieces, gap)


def fetch_until(i, text, timeout=15000):
    return "fetch_until %d hex:%s timeout=%d\n" % (i, gbk(text).hex(), timeout)


def log_lines(host):
    with open(host.path("BELQUIN_TW.LOG"), encoding="utf-8") as f:
        return [TIME.sub("", line) for line in f.read().splitlines()]


def play(scenario, live=True, ids=False, loose=None, harvest=False):
    with hostrun.Host(codepage=936) as host:
        host.write("system.dat", b"")
        host.write("BELQUIN_TW.PCK", pack())
        host.write("BELQUIN_TW.LOG", b"")
        if live:
            host.write("BELQUIN_TW.LIVE", b"")
        if ids:
            host.write("BELQUIN_TW.IDS", b"")
        if harvest:
            host.write("BELQUIN_TW.HARVEST", b"")
        if loose is not None:
            host.write("STRINGS.JSON", loose)
        # The watcher may start while the full-screen call still runs; it
        # never ends.
        t = host.run(lines() + "fullscreen\nwait_startup%s\n" % (" lasting=1" if live else "") + scenario)
        log = log_lines(host)
        harvested = None
        if harvest:
            with open(host.path("BELQUIN_TW.HARVEST"), encoding="utf-8") as f:
                harvested = [json.loads(l) for l in f]
    return t, log, harvested


class SavesAreServed(hostrun.HostTestCase):
    """A loose table, then a save by rename, a save in place in three
    writes, a save with a slip, the file deleted and written again."""

    @classmethod
    def setUpClass(cls):
        broken = b'{"1": "\xe5\x9d\x8f"\n "2": "x"}'  # a comma missing after line 1
        cls.t, cls.log, cls.harvest = play(
            "script_text 1\nscript_text 3\n"
            + save(table({"1": "第二版", "5": "五"}), how="rename") + fetch_until(1, "第二版")
            + "script_text 5\n"
            + save(table({"1": "第三版", "2": "二"}), how="place", pieces=3, gap=80) + fetch_until(1, "第三版")
            + save(broken) + "sleep 2500\nscript_text 1\n"
            + "delete STRINGS.JSON\nsleep 2500\nscript_text 1\n"
            + save(table({"1": "第四版"})) + fetch_until(1, "第四版"),
            loose=table({"1": "第一版"}), harvest=True)

    def test_the_loose_table_is_served_in_place_of_the_packs(self):
        texts = [self.t.bytes(e, "text") for e in self.t.of("script_text")]
        self.assertEqual(texts[0], gbk("第一版"))
        self.assertEqual(texts[1], HOST_LINES[3], "the pack's table is not the table any more")
        self.assertIn("live translation: on; STRINGS.JSON beside the game is the table, reloaded when it is saved",
                      self.log)
        self.assertIn("table: STRINGS.JSON beside the game: 1 member, 1 text loaded; nothing dropped", self.log)

    def test_each_save_is_served_within_seconds(self):
        waits = self.t.of("fetch_until")
        self.assertEqual([w["matched"] for w in waits], [True, True, True])
        for w in waits:
            self.assertLess(w["ms"], 5000)
        self.assertTrue(all(s["ok"] for s in self.t.of("save")))
        self.assertEqual(self.t.bytes(self.t.of("script_text")[2], "text"), gbk("五"))

    def test_a_slip_keeps_the_table_and_is_logged_with_its_place(self):
        self.assertEqual(self.t.bytes(self.t.of("script_text")[3], "text"), gbk("第三版"))
        self.assertIn("table: STRINGS.JSON:2:2: not valid JSON, nothing is loaded: expected ',' or '}' after the "
                      "member on line 1 (is a comma missing?), found '\"'; the table in force stays", self.log)

    def test_a_deleted_file_keeps_the_table_until_written_again(self):
        self.assertEqual(self.t.bytes(self.t.of("script_text")[4], "text"), gbk("第三版"))
        self.assertIn("table: STRINGS.JSON beside the game is gone; the table in force stays until it is saved again",
                      self.log)

    def test_one_log_line_per_reload(self):
        reloads = [l for l in self.log if l.startswith("table: STRINGS.JSON reloaded: ")]
        self.assertEqual(len(reloads), 3, self.log)
        self.assertRegex(reloads[0], r"^table: STRINGS\.JSON reloaded: 2 members, 2 texts, \d+ ms$")

    def test_the_harvest_follows_the_table_in_force(self):
        self.assertEqual([(h["id"], h["translated"]) for h in self.harvest], [(1, True), (3, False), (5, True)])


class EditorHoldsTheFile(hostrun.HostTestCase):
    def test_a_save_is_served_while_the_editor_keeps_a_handle_for_writing(self):
        t, log, _ = play("keep_open STRINGS.JSON\n" + save(table({"1": "编辑器开着"})) + fetch_until(1, "编辑器开着"),
                         loose=table({"1": "第一版"}))
        self.assertTrue(t.one("keep_open")["ok"])
        wait = t.one("fetch_until")
        self.assertTrue(wait["matched"], log)
        self.assertLess(wait["ms"], 10000)


class FetchesDuringSaves(hostrun.HostTestCase):
    def test_a_thread_fetching_in_a_loop_sees_only_whole_versions(self):
        def version(k):
            # Long lines in a table large enough that a reload takes a while.
            members = {str(i): ("版本%02d" % k) * 40 for i in range(1, 2001)}
            return members
        scenario = "fetch_loop_start 1 2 1500\n"
        for k in range(1, 21):
            scenario += save(table(version(k)), how="rename" if k % 2 else "place", pieces=1 + k % 3,
                             gap=20) + "sleep 350\n"
        scenario += fetch_until(1, version(20)["1"]) + "fetch_loop_stop\n"
        t, log, _ = play(scenario, loose=table(version(0)))
        self.assertTrue(t.one("fetch_until")["matched"])
        loop = t.one("fetch_loop")
        self.assertGreater(loop["fetches"], 100)
        whole = {gbk(("版本%02d" % k) * 40).hex() for k in range(0, 21)}
        seen = loop["texts_hex"]
        for i in ("1", "2", "1500"):
            self.assertTrue(set(seen[i]) <= whole, "id %s: a text that is no whole version" % i)
        self.assertGreater(len(set(seen["1"])), 3, "the loop saw the saves land")
        reloads = [l for l in log if l.startswith("table: STRINGS.JSON reloaded: 2000 members, 2000 texts")]
        self.assertGreaterEqual(len(reloads), 10)


class IdsShown(hostrun.HostTestCase):
    def test_each_fetched_line_has_its_id_in_front_within_the_area(self):
        capacity = hostrun.script_text_capacity()
        long_text = "汉" * (capacity // 2)  # more than the area holds
        loose = table({"1": "你好", "12": long_text})
        t, log, _ = play("script_text 1\nscript_text 3\nscript_text 12\nscript_text 1 0x10000000\n"
                         "script_text 99\n", ids=True, loose=loose)
        texts = [t.bytes(e, "text") for e in t.of("script_text")]
        self.assertEqual(texts[0], b"#1 " + gbk("你好"))
        self.assertEqual(texts[1], b"#3 " + HOST_LINES[3], "the game's own text where the table has none")
        # "#12 " is four bytes: cut at a character boundary, never half of one.
        room = capacity - 1 - 4
        self.assertEqual(texts[2], b"#12 " + gbk("汉" * (room // 2)))
        self.assertEqual(texts[3], HOST_LINES[1], "a fetch that skips translation is untouched")
        self.assertEqual(texts[4], b"#99 ")
        self.assertIn("ids: on; each line the game fetches by id is shown with its id in front", log)

    def test_ids_without_the_live_switch_show_the_packs_table(self):
        t, _, _ = play("script_text 1\nscript_text 2\n", live=False, ids=True, loose=table({"1": "不用"}))
        texts = [t.bytes(e, "text") for e in t.of("script_text")]
        self.assertEqual(texts, [b"#1 " + gbk("包里的一"), b"#2 " + HOST_LINES[2]])


class SwitchOff(hostrun.HostTestCase):
    def test_the_loose_file_is_ignored_and_nothing_watches(self):
        t, log, _ = play("script_text 1\n" + save(table({"1": "新的"})) + "sleep 2500\nscript_text 1\n",
                         live=False, loose=table({"1": "不用"}))
        texts = [t.bytes(e, "text") for e in t.of("script_text")]
        self.assertEqual(texts, [gbk("包里的一"), gbk("包里的一")])
        self.assertFalse([l for l in log if "live" in l or "beside the game:" in l or "reloaded" in l], log)
        self.assertIn("table: 2 members, 2 texts loaded; nothing dropped", log)
        # The start-up thread is the only thread the patch started, and it ended.
        self.assertTrue(t.one("wait_startup")["all_ended"])


if __name__ == "__main__":
    unittest.main()
