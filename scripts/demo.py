#!/usr/bin/env python3
"""Runs the substitute game twice under Wine, once on its own and once with
the patch (its demo pack embedded), and prints what the patch changed."""

import json
import os
import shutil
import struct
import sys
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import hostrun  # noqa: E402

DEMO = os.path.join(REPO, "build", "demo")
LINES = {
    1001: "おはようございます。今日もいい天気ですね。",
    1002: "この先は危険だ。引き返せ。",
    1003: "ありがとう。",
    1004: "また明日会おう。",  # not in the demo table: the harvest shows it untranslated
}
QUIT_QUESTION = bytes.fromhex("967b939682c98f4997b982b582dc82b782a9") + b"\x81\x48"


def scenario():
    out = ['note "the game defines its Japanese lines (Shift-JIS)"']
    for i, text in LINES.items():
        out.append("line %d hex:%s" % (i, text.encode("cp932").hex()))
    out += [
        "fullscreen",
        "wait_startup",
    ]
    out += ["script_text %d 0 0" % i for i in LINES]
    out += [
        'open img "data\\\\image\\\\title.pgd"',
        "read img 64",
        "close img",
        'version_query "\\\\StringFileInfo\\\\041104b0\\\\ProductName"',
        "message_box_a hex:%s flags=0x24" % QUIT_QUESTION.hex(),
        'video "opening.wmv"',
        'font_a f height=28 weight=700 charset=128 face="MS Gothic"',
        "draw f lines.bmp " + " ".join(str(i) for i in LINES),
    ]
    return "\n".join(out) + "\n"


SWITCHES = ("BELQUIN_TW.LOG", "BELQUIN_TW.HARVEST")
FONT = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"


def run(patch):
    with hostrun.Host(codepage=936, patch=patch) as host:
        host.write("data/image/TITLE.PGD", b"the game's own title image on disk")
        if patch and os.path.exists(FONT):
            host.copy(FONT, "FONT.TTF")
        if patch:
            # The translator's switches: empty files beside the game.
            for name in SWITCHES:
                host.write(name, b"")
        t = host.run(scenario())
        with open(host.path("lines.bmp"), "rb") as f:
            t.picture = f.read()
        if patch:
            for name in SWITCHES:
                shutil.copy(host.path(name), os.path.join(DEMO, name))
        return t


def live(patch):
    """The translator's loop with BELQUIN_TW.LIVE: the game fetches a line,
    the translator saves a changed STRINGS.JSON beside the game, the next
    fetch shows the new text."""
    with open(os.path.join(REPO, "demo", "pack", "STRINGS.JSON"), "rb") as f:
        table = json.loads(f.read().decode("utf-8"))
    changed = dict(table, **{"1002": "前面很危险，快回去！"})
    saved = json.dumps(changed, ensure_ascii=False, indent=2).encode("utf-8")
    with hostrun.Host(codepage=936, patch=patch) as host:
        for name in ("BELQUIN_TW.LOG", "BELQUIN_TW.LIVE"):
            host.write(name, b"")
        host.write("STRINGS.JSON", json.dumps(table, ensure_ascii=False, indent=2).encode("utf-8"))
        t = host.run("line 1002 hex:%s\nfullscreen\nwait_startup lasting=1\nscript_text 1002\n"
                     "save STRINGS.JSON hex:%s how=rename\nfetch_until 1002 hex:%s\nscript_text 1002\n"
                     % (LINES[1002].encode("cp932").hex(), saved.hex(), changed["1002"].encode("gbk").hex()))
        with open(host.path("BELQUIN_TW.LOG"), encoding="utf-8") as f:
            log = [l for l in f.read().splitlines() if " table: " in l]
    return t, log


def read_bmp(data):
    """Rows of (r, g, b) from a bottom-up 24-bit BMP."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = data[offset + y * stride: offset + y * stride + width * 3]
        rgb = bytearray(row)
        rgb[0::3], rgb[2::3] = row[2::3], row[0::3]
        rows.append(bytes(rgb))
    return width, rows


def write_png(path, width, rows):
    raw = b"".join(b"\0" + r for r in rows)
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def side_by_side(left, right, path):
    (w1, r1), (w2, r2) = read_bmp(left), read_bmp(right)
    gap = bytes((90, 90, 90)) * 4
    rows = [a + gap + b for a, b in zip(r1, r2)]
    write_png(path, w1 + 4 + w2, rows)


def text_of(event, key, codepage):
    raw = hostrun.Transcript.bytes(event, key)
    return raw.decode("cp%d" % codepage, "replace") if raw is not None else "(null)"


def main():
    dll = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build", "win32", "bin", "demo", "belquin_tw.dll")
    os.makedirs(DEMO, exist_ok=True)
    before = run(False)
    after = run(dll)
    for name, t in (("without-patch", before), ("with-patch", after)):
        with open(os.path.join(DEMO, name + ".jsonl"), "w", encoding="utf-8") as f:
            for e in t:
                f.write(json.dumps(e, ensure_ascii=False) + "\n")

    def row(what, old, new):
        print("  %-22s %s\n  %-22s -> %s" % (what, old, "", new))

    print("The substitute game, code page 936, without and with the patch:\n")
    boxes = after.of("message_box")
    q = [b for b in boxes if b["api"] == "W" and "全屏" in (b["text"] or "")]
    row("full-screen question", "the game's own routine (answer 0x%X)" % before.one("fullscreen")["result"],
        "box \"%s\" / \"%s\" flags 0x%X" % (q[0]["text"], q[0]["caption"], q[0]["flags"]) if q else "(no box)")
    for b, a in zip(before.of("script_text"), after.of("script_text")):
        row("script line %d" % a["edx"], text_of(b, "text", 932), text_of(a, "text", 936))
    rb, ra = before.one("read"), after.one("read")
    row("data\\image\\title.pgd", repr(hostrun.Transcript.bytes(rb, "data")),
        repr(hostrun.Transcript.bytes(ra, "data")) + "  (from the pack)")
    vb, va = before.one("version_query"), after.one("version_query")
    row("product name", (vb.get("value_acp") or "").rstrip("\0") + "  (the game's own)",
        (va.get("value_acp") or "").rstrip("\0"))
    qb = [b for b in before.of("message_box") if b["api"] == "A"]
    qa = [b for b in boxes if b["text"] and "退出" in b["text"]]
    row("quit question", "A box \"%s\"  (Shift-JIS bytes read as GBK)" % qb[0]["text"] if qb else "-",
        "%s box \"%s\" / \"%s\"" % (qa[0]["api"], qa[0]["text"], qa[0]["caption"]) if qa else "-")
    mb = [e for e in before.of("engine") if e["call"] == "PalVideoPlay"]
    ma = [e for e in after.of("engine") if e["call"] == "PalVideoPlay"]
    row("movie asked of engine", mb[0]["text"] if mb else "-", ma[0]["text"] if ma else "-")
    fb, fa = before.one("font_a"), after.one("font_a")
    row("font height 28, bold", "%s, height %s, charset %s" % (fb.get("dc_face_acp"), fb.get("tm_height"), fb.get("tm_charset")),
        "%s, height %s, charset %s" % (fa.get("dc_face_acp"), fa.get("tm_height"), fa.get("tm_charset")))
    picture = os.path.join(DEMO, "host-lines.png")
    side_by_side(before.picture, after.picture, picture)
    print("\nThe game's own TextOutA of those lines in its font, without | with the patch: %s"
          % os.path.relpath(picture, REPO))
    print("Transcripts: %s/without-patch.jsonl and with-patch.jsonl" % os.path.relpath(DEMO, REPO))
    print("The translator's log of the patched run: %s/BELQUIN_TW.LOG" % os.path.relpath(DEMO, REPO))

    t, log = live(dll)
    fetches = t.of("script_text")
    wait = t.one("fetch_until")
    print("\nLive translation (BELQUIN_TW.LIVE, STRINGS.JSON beside the game), the game still running:")
    row("line 1002, loaded", text_of(fetches[0], "text", 936), "the demo saves STRINGS.JSON with line 1002 changed")
    row("next fetch", "served %s ms after the save" % wait["ms"] if wait["matched"] else "NOT served",
        text_of(fetches[1], "text", 936))
    for line in log:
        print("  log: " + line)


if __name__ == "__main__":
    main()
