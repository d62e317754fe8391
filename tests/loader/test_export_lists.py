"""How a loader build's export list is made from Windows' list and Wine's
DLL: where the two disagree on ordinals, and what cannot be merged."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "loader"))
import export_lists  # noqa: E402


class Wine:
    def __init__(self, ordinal, name):
        self.ordinal, self.name = ordinal, name


def wine(*pairs):
    return [Wine(o, n) for o, n in pairs]


class Merge(unittest.TestCase):
    def test_cases(self):
        # (label, Windows' list, Wine's exports, merged)
        cases = [
            ("the same names and ordinals", [("A", 1), ("B", 2)], wine((1, "A"), (2, "B")), [(1, "A"), (2, "B")]),
            # Windows' version.dll: a name Wine lacks in the middle shifts
            # Wine's ordinals; Windows' win.
            ("Windows' ordinals over Wine's", [("A", 1), ("ByHandle", 2), ("C", 3)], wine((1, "A"), (2, "C")),
             [(1, "A"), (2, "ByHandle"), (3, "C")]),
            ("a name only Wine has keeps its free ordinal", [("A", 1)], wine((1, "A"), (5, "WineOnly")),
             [(1, "A"), (5, "WineOnly")]),
            ("a name only Wine has whose ordinal Windows uses moves past the highest",
             [("A", 1), ("B", 2)], wine((1, "A"), (2, "WineOnly"), (3, "B")),
             [(1, "A"), (2, "B"), (3, "WineOnly")]),
            ("a Windows name without a fixed ordinal takes Wine's", [("A", None)], wine((7, "A")), [(7, "A")]),
            ("a Windows name Wine lacks goes after the highest", [("A", None), ("Joystick", None)],
             wine((1, "A"), (2, "B")), [(1, "A"), (2, "B"), (3, "Joystick")]),
            ("exports by ordinal only keep their ordinal", [("A", None)], wine((2, None), (3, "A")),
             [(2, None), (3, "A")]),
            ("nothing from Windows: Wine's as they are", [], wine((2, None), (5, "X"), (9, "Y")),
             [(2, None), (5, "X"), (9, "Y")]),
        ]
        for label, windows, wine_exports, merged in cases:
            with self.subTest(label):
                self.assertEqual(export_lists.merge(windows, wine_exports), merged)

    def test_what_cannot_be_merged_is_refused(self):
        cases = [
            ("an export by ordinal only at a Windows ordinal", [("A", 2)], wine((2, None)), "ordinal 2 only"),
            ("a name twice in Windows' list", [("A", 1), ("A", 2)], [], "twice"),
            ("an ordinal twice in Windows' list", [("A", 1), ("B", 1)], [], "twice"),
        ]
        for label, windows, wine_exports, said in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(export_lists.MergeError, said):
                    export_lists.merge(windows, wine_exports)

    def test_windows_lists_are_well_formed(self):
        for dll, exports in export_lists.WINDOWS_EXPORTS.items():
            with self.subTest(dll):
                export_lists.merge(exports, [])
        version = export_lists.WINDOWS_EXPORTS["version"]
        self.assertEqual(version, [(n, i) for i, n in enumerate(sorted(n for n, _ in version), 1)])


if __name__ == "__main__":
    unittest.main()
