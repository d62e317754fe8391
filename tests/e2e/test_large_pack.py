"""A pack beside the game far larger than the game's address space could
hold whole: served byte for byte through windows, with at most 64 MB of
the pack file still mapped once every handle is closed. Sparse files: the
100 MB fillers cost no disk."""

import os
import subprocess
import sys
import unittest

import hostrun

sys.path.insert(0, os.path.join(hostrun.REPO, "tests", "support"))
import packwriter  # noqa: E402

MB = 1000 * 1000
MIB = 1 << 20
START = """\
    fullscreen
    wait_startup
    """


def pattern(n, seed):
    return bytes(((i * 131 + seed * 7) ^ (i >> 9)) & 0xFF for i in range(n))


def fillers(count):
    return [(b"FILL%03d.BIN" % i, None, 1, 100 * MB) for i in range(count)]


class LargePackBesideTheGame(hostrun.HostTestCase):
    def test_entries_past_1_5_gb_are_served_and_windows_given_back(self):
        real = [
            ("SMALL.PGD", pattern(300000, 1)),
            ("CROSS.PGD", pattern(900001, 2)),   # likely to cross a window boundary
            ("BIG.PGD", pattern(3 * MIB + 12345, 3)),
            ("LAST.PGD", pattern(70001, 4)),      # ends at the pack's end
        ]
        with hostrun.Host() as host:
            host.write("system.dat", b"")
            path = host.path("BELQUIN_TW.PCK")
            offsets = packwriter.write_sparse(
                path, fillers(16) + [(n.encode(), c, 1, 0) for n, c in real])
            self.assertGreater(offsets[16], 1500 * MB)
            self.assertGreater(os.path.getsize(path), 1600 * MB)
            names = " ".join(n for n, _ in real)
            t = host.run(START + """\
                mapped_views BELQUIN_TW.PCK
                file_threads 4 3 %s FILL009.BIN
                open f "last.pgd"
                read f 70001
                mapped_views BELQUIN_TW.PCK
                close f
                mapped_views BELQUIN_TW.PCK
                """ % names, timeout=600)
        fresh, holding, after = t.of("mapped_views")
        sys.stderr.write("mapped of the pack: %d bytes after start-up, %d with one entry open, %d after every "
                         "handle closed (%d views)\n" % (fresh["bytes"], holding["bytes"], after["bytes"],
                                                        after["views"]))
        self.assertLess(fresh["bytes"], MIB, "only the index is mapped at start")
        self.assertGreaterEqual(holding["bytes"], 70001)
        self.assertLessEqual(after["bytes"], 64 * MIB)
        expected = dict(real, **{"FILL009.BIN": None})
        for entry in t.one("file_threads")["files"]:
            with self.subTest(entry["name"]):
                content = expected[entry["name"]]
                size = 100 * MB if content is None else len(content)
                self.assertEqual((entry["open_failures"], entry["read_failures"], entry["close_failures"]), (0, 0, 0))
                if content is not None:
                    self.assertEqual(entry["versions"], [[size, packwriter.fnv1a(content), 12]])
                else:
                    self.assertEqual([v[0] for v in entry["versions"]], [size])
        read = t.one("read")
        self.assertEqual(t.bytes(read, "data"), real[-1][1])

    def test_packtool_exe_verifies_a_3_9_gb_pack(self):
        config = hostrun._config()
        with hostrun.Host(patch=False) as host:
            path = host.path("big.pck")
            packwriter.write_sparse(path, fillers(39) + [(b"TAIL.PGD", pattern(150000, 5), 1, 0)])
            self.assertGreater(os.path.getsize(path), 3900 * MB)
            run = subprocess.run([config["wine_run"], config["packtool"], "verify", "big.pck"], cwd=host.dir,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            out = run.stdout.decode(errors="replace")
            self.assertEqual(run.returncode, 0, out)
            self.assertIn("ok: 40 entries", out)
            listed = subprocess.run([config["wine_run"], config["packtool"], "list", "big.pck"], cwd=host.dir,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            self.assertEqual(listed.returncode, 0, listed.stdout)
            self.assertIn(b"TAIL.PGD", listed.stdout)


if __name__ == "__main__":
    unittest.main()
