"""The patch's hooks stay in place for the life of the process, so a
FreeLibrary of the patch by the host must not take their code away."""

import os
import sys
import unittest

import hostrun

sys.path.insert(0, os.path.join(hostrun.REPO, "tests", "support"))
import packwriter  # noqa: E402


class FreeLibrary(hostrun.HostTestCase):
    def test_hooks_keep_working_after_the_host_frees_the_patch(self):
        with hostrun.Host() as host:
            host.write("system.dat", b"")
            host.write("BELQUIN_TW.PCK", packwriter.stored({"SCENE01.PGD": "from the pack"}))
            host.write("plain.txt", b"from the disk")
            t = host.run("""\
                fullscreen
                wait_startup
                free_patch
                open p "scene01.pgd"
                read p 100
                close p
                open d "plain.txt"
                read d 100
                close d
                font_a f height=28 weight=400 face="MS Gothic"
                fullscreen
                """)
        freed = t.one("free_patch")
        self.assertTrue(freed["ok"])
        self.assertTrue(freed["still_loaded"], "the module stays mapped")
        reads = t.of("read")
        self.assertEqual(t.bytes(reads[0], "data"), b"from the pack")
        self.assertEqual(t.bytes(reads[1], "data"), b"from the disk")
        self.assertEqual([c["result"] for c in t.of("close")], [1, 1])
        self.assertNotEqual(t.one("font_a")["font"], 0)
        self.assertEqual(len(t.of("fullscreen")), 2)


class DetachByTheHost(hostrun.HostTestCase):
    def test_start_up_after_the_entry_was_called_to_detach_still_catches_its_exceptions(self):
        # A host may call the entry point with DLL_PROCESS_DETACH itself; the
        # module stays and its first full-screen question afterwards runs the
        # start-up thread, whose pack reader throws and catches when the pack
        # is missing or damaged. The catch needs the unwind tables the
        # runtime's exit list would have deregistered.
        cases = [
            ("no pack", None),
            ("damaged pack", b"RPCK" + b"\xff" * 8),
        ]
        for label, pack in cases:
            with self.subTest(label):
                with hostrun.Host() as host:
                    host.write("system.dat", b"")
                    host.write("BELQUIN_TW.LOG", b"")
                    if pack is not None:
                        host.write("BELQUIN_TW.PCK", pack)
                    t = host.run("""\
                        call_entry 0
                        fullscreen
                        wait_startup timeout=60000
                        """)
                    with open(host.path("BELQUIN_TW.LOG"), encoding="utf-8") as f:
                        log = f.read()
                self.assertEqual(t.one("call_entry")["result"], 1)
                self.assertTrue(t.one("wait_startup")["all_ended"])
                self.assertIn("file hooks: not installed: no pack to serve files from", log)
                self.assertIn("table: ", log)


if __name__ == "__main__":
    unittest.main()
