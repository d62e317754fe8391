"""Files served from the pack: the real patch DLL in the substitute game,
with the pack as a file beside the game and embedded in the DLL."""

import os
import sys
import unittest

import hostrun

sys.path.insert(0, os.path.join(hostrun.REPO, "tests", "support"))
import packwriter  # noqa: E402

BIG = bytes((i * 7 + 3) & 0xFF for i in range(70000))
FILES = [
    ("SCENE01.PGD", b"scene one from the pack"),
    ("BIG.PGD", BIG),
    ("EMPTY.PGD", b""),
    ("lower.pgd", b"a pack name with lower case"),
    ("LAST.PGD", b"last entry"),
]
START = """\
    fullscreen
    wait_startup
    """
INVALID_HANDLE = 0xFFFFFFFF
MARK = 0xDEADBEEF


def is_virtual(handle):
    return handle & 0x5B391C15 == 0x5B391C15 and 0x5B391C15 <= handle <= 0x5B397FFF and handle & 1


class PackFileBesideTheGame(hostrun.HostTestCase):
    def host(self, pack=None, **kw):
        host = hostrun.Host(**kw)
        host.write("system.dat", b"")
        host.write("BELQUIN_TW.PCK", packwriter.stored(FILES) if pack is None else pack)
        return host

    def test_names_the_pack_holds_come_from_the_pack(self):
        cases = [
            ("bare", "SCENE01.PGD"),
            ("lower case", "scene01.pgd"),
            ("backslash folder", "data\\image\\Scene01.pgd"),
            ("slash folder", "data/image/scene01.PGD"),
            ("absolute", "%CWD%\\nowhere\\SCENE01.PGD"),
        ]
        scenario = START + "".join('open f%d "%s"\nread f%d 100\nclose f%d\n' % (i, p.replace("\\", "\\\\"), i, i)
                                   for i, (_, p) in enumerate(cases))
        with self.host() as host:
            t = host.run(scenario)
        opens, reads, closes = t.of("open"), t.of("read"), t.of("close")
        for (label, _), o, r, c in self.paired(cases, opens, reads, closes):
            with self.subTest(label):
                self.assertTrue(is_virtual(o["handle"]), hex(o["handle"]))
                self.assertEqual(o["info"], [0, 23, 23])
                self.assertEqual(o["last_error"], MARK)
                self.assertTrue(o["convention_kept"])
                self.assertEqual(t.bytes(r, "data"), b"scene one from the pack")
                self.assertEqual((r["result"], r["count"], r["last_error"]), (1, 23, MARK))
                self.assertEqual((c["result"], c["last_error"]), (1, MARK))
        self.assertEqual([e for e in t.of("engine") if e["call"] == "PalFileCreateEx"], [])

    def test_other_names_reach_the_engine_unchanged(self):
        with self.host() as host:
            host.write("ondisk.txt", b"from the disk")
            host.write("lower.pgd", b"lower-case file on disk")
            t = host.run(START + """\
                open a "ondisk.txt" 0x80000000 1 3 0x80
                read a 100
                close a
                open b "LOWER.PGD"
                read b 100
                close b
                open c "missing.pgd" 0x80000000 1 3 0x80
                """)
        engine = [e for e in t.of("engine") if e["call"] == "PalFileCreateEx"]
        self.assertEqual([t.bytes(e, "text") for e in engine], [b"ondisk.txt", b"LOWER.PGD", b"missing.pgd"])
        opens = t.of("open")
        for e, o in self.paired(engine, opens):
            self.assertEqual([e["a2"], e["a3"], e["a4"], e["a5"]], o["args"])
            self.assertEqual(e["result"], o["handle"], "the engine's result comes back unchanged")
            self.assertFalse(is_virtual(o["handle"]))
        self.assertEqual(opens[0]["args"], [0x80000000, 1, 3, 0x80])
        self.assertEqual(opens[0]["info"], [0, 13, 13])
        reads = t.of("read")
        self.assertEqual(t.bytes(reads[0], "data"), b"from the disk")
        self.assertEqual(t.bytes(reads[1], "data"), b"lower-case file on disk")
        self.assertEqual(opens[2]["handle"], INVALID_HANDLE)
        self.assertEqual(opens[2]["info"][0], 2, "ERROR_FILE_NOT_FOUND from the engine")

    def test_reads_seeks_and_closes_of_a_virtual_file(self):
        with self.host() as host:
            t = host.run(START + """\
                open f "big.pgd"
                read f 1000
                read f 100000
                seek f 5 0 2
                read f 16
                seek f 0 0 0
                seek f 0 0 1
                seek f 0 0 3
                read f 0
                read f 8 nocount=1
                open e "EMPTY.PGD"
                read e 10
                open g "BIG.PGD"
                close f
                close f
                read g 4
                close g
                close e
                """)
        o = t.first("open")
        self.assertTrue(is_virtual(o["handle"]))
        self.assertEqual(o["info"], [0, len(BIG), len(BIG)])
        r = t.of("read")
        self.assertEqual(t.bytes(r[0], "data"), BIG[:1000])
        self.assertEqual(r[1]["count"], len(BIG))
        self.assertEqual(t.bytes(r[1], "data"), BIG)
        self.assertEqual(t.bytes(r[2], "data"), BIG[:16], "a seek moves nothing")
        self.assertEqual(r[3]["count"], 0)
        self.assertEqual(t.bytes(r[4], "data"), BIG[:8])
        self.assertEqual([s["result"] for s in t.of("seek")], [1, 1, 1, 0])
        self.assertTrue(all(s["last_error"] == MARK for s in t.of("seek")))
        self.assertEqual([e for e in t.of("engine") if e["call"] == "PalFileSetFilePointer"], [])
        empty = t.of("open")[1]
        self.assertEqual(empty["info"], [0, 0, 0])
        self.assertEqual((r[5]["result"], r[5]["count"]), (1, 0))
        handles = [x["handle"] for x in t.of("open")]
        self.assertEqual(len(set(handles)), 3, "files open at once never share a value")
        closes = t.of("close")
        self.assertEqual((closes[0]["result"], closes[0]["last_error"]), (1, MARK))
        self.assertEqual(closes[1]["result"], 0, "a second close reaches the system")
        self.assertEqual(closes[1]["last_error"], 6, "ERROR_INVALID_HANDLE")
        self.assertEqual(t.bytes(r[6], "data"), BIG[:4])
        self.assertEqual([c["result"] for c in closes[2:]], [1, 1])

    def test_the_513th_open_file_comes_from_the_disk(self):
        lines = "".join('open h%d "last.pgd"\n' % i for i in range(513))
        with self.host() as host:
            host.write("LAST.PGD", b"the disk's own copy")
            t = host.run(START + lines + "read h512 100\nread h0 100\n")
        opens = t.of("open")
        self.assertTrue(all(is_virtual(o["handle"]) for o in opens[:512]))
        self.assertEqual(len({o["handle"] for o in opens[:512]}), 512)
        self.assertFalse(is_virtual(opens[512]["handle"]))
        reads = t.of("read")
        self.assertEqual(t.bytes(reads[0], "data"), b"the disk's own copy")
        self.assertEqual(t.bytes(reads[1], "data"), b"last entry")

    def test_no_pack_or_a_damaged_one_leaves_the_game_on_its_own_files(self):
        damaged = bytearray(packwriter.stored(FILES))
        damaged[20:24] = (0xFFFFFF00).to_bytes(4, "little")  # a data offset past the end
        for label, pack in [("no pack", None), ("damaged", bytes(damaged)), ("empty file", b"")]:
            with self.subTest(label):
                with hostrun.Host() as host:
                    host.write("system.dat", b"")
                    host.write("SCENE01.PGD", b"disk copy")
                    if pack is not None:
                        host.write("BELQUIN_TW.PCK", pack)
                    before = sorted(os.listdir(host.dir))
                    t = host.run(START + 'open f "scene01.pgd"\nread f 100\nclose f\n')
                    after = sorted(os.listdir(host.dir))
                self.assertEqual(t.of("message_box"), [])
                self.assertEqual(t.bytes(t.one("read"), "data"), b"disk copy")
                self.assertFalse(is_virtual(t.one("open")["handle"]))
                self.assertEqual(set(after) - set(before), {"scenario.txt", "transcript.jsonl"})


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


class ManyThreads(hostrun.HostTestCase):
    def test_threads_opening_reading_and_closing_pack_and_disk_files(self):
        import subprocess
        config = hostrun._config()
        packed = {"ZSTD1.PGD": bytes(range(256)) * 300, "ZSTD2.PGD": b"second " * 5000,
                  "SMALL.PGD": b"small"}
        on_disk = {"disk1.bin": bytes(reversed(range(256))) * 200, "disk2.bin": b"disk two"}
        with hostrun.Host() as host:
            for name, data in packed.items():
                host.write(os.path.join("packsrc", name), data)
            subprocess.run([config["wine_run"], config["packtool"], "build", "packsrc",
                            "-o", "BELQUIN_TW.PCK"], cwd=host.dir, check=True,
                           stdout=subprocess.DEVNULL)
            for name, data in on_disk.items():
                host.write(name, data)
            names = list(packed) + list(on_disk)
            again = "".join('open v%d "small.pgd"\n' % i for i in range(512))
            t = host.run(START + "file_threads 6 40 " + " ".join(n.lower() for n in names) + "\n" + again)
        event = t.one("file_threads")
        expected = dict(packed, **on_disk)
        for entry in event["files"]:
            name = entry["name"].upper() if entry["name"].upper() in packed else entry["name"]
            data = expected[name]
            with self.subTest(name):
                self.assertEqual(entry["versions"], [[len(data), fnv1a(data), 6 * 40]])
                self.assertEqual((entry["open_failures"], entry["read_failures"],
                                  entry["close_failures"]), (0, 0, 0))
        self.assertEqual(event["handles_after"], event["handles_before"], "no system handle leaked")
        # Every virtual file was closed: all 512 handle values are free again.
        self.assertTrue(all(is_virtual(o["handle"]) for o in t.of("open")))


class EmbeddedPack(hostrun.HostTestCase):
    def test_the_embedded_pack_wins_over_the_file(self):
        with hostrun.Host(patch=hostrun._config()["patch_dll_embedded_pack"]) as host:
            host.write("system.dat", b"")
            host.write("BELQUIN_TW.PCK", packwriter.stored(FILES))
            t = host.run(START + """\
                open a "data\\\\scene01.pgd"
                read a 100
                open b "Embedded.pgd"
                read b 100
                open c "big.pgd"
                close a
                close b
                """)
        a, b, c = t.of("open")
        self.assertTrue(is_virtual(a["handle"]) and is_virtual(b["handle"]))
        reads = t.of("read")
        self.assertEqual(t.bytes(reads[0], "data"), b"embedded scene one")
        self.assertEqual(t.bytes(reads[1], "data"), b"only in the embedded pack")
        self.assertFalse(is_virtual(c["handle"]), "the file beside the game is not read")
        self.assertEqual([x["result"] for x in t.of("close")], [1, 1])


if __name__ == "__main__":
    unittest.main()
