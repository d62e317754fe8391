#!/usr/bin/env python3
"""Checks a player bundle: the zip holds exactly the files its manifest
lists, with those sums, and the bundled launcher puts the bundled DLL into
the substitute game, where the DLL answers the full-screen question and
serves a file from the pack embedded in it. Run by scripts/bundle.sh."""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import hostrun  # noqa: E402

QUESTION = "是否使用全屏模式进行游戏？"
WRONG_BUILD = "本补丁是为另一个版本的游戏制作的"
failures = []
passed = 0


def check(ok, what):
    global passed
    if ok:
        passed += 1
        print("ok   " + what)
    else:
        failures.append(what)
        print("FAIL " + what)


def read_manifest(data):
    sums = {}
    for line in data.decode("utf-8").splitlines():
        digest, name = line.split(None, 1)
        sums[name.lstrip("*")] = digest
    return sums


def main():
    ap = argparse.ArgumentParser()
    for name in ("zip", "manifest", "build", "packtool", "pack", "wine-run"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--loader", default="none")
    # The same build with the substitute game's own signature, when the
    # bundled DLL carries a real game's: the runs below need a DLL that
    # accepts the substitute game.
    ap.add_argument("--check-dll")
    a = ap.parse_args()

    with open(a.manifest, "rb") as f:
        beside = f.read()
    sums = read_manifest(beside)
    work = tempfile.mkdtemp(prefix="palpatch-bundle-")
    try:
        with zipfile.ZipFile(a.zip) as z:
            names = sorted(i.filename for i in z.infolist())
            check(names == sorted(list(sums) + ["MANIFEST.sha256"]),
                  "the zip holds exactly the manifest's files: %s" % names)
            check(z.read("MANIFEST.sha256") == beside, "the manifest in the zip is the one beside it")
            for name, digest in sorted(sums.items()):
                got = hashlib.sha256(z.read(name)).hexdigest()
                check(got == digest, "sha256 of %s matches the manifest" % name)
            z.extractall(work)

        built = os.path.join(a.build, "bin", "belquin_tw.dll")
        with open(built, "rb") as f:
            check(hashlib.sha256(f.read()).hexdigest() == sums.get("belquin_tw.dll"),
                  "the bundled DLL is the one this build made")

        if a.loader != "none":
            with open(os.path.join(a.build, "bin", "loader", a.loader + ".dll"), "rb") as f:
                check(hashlib.sha256(f.read()).hexdigest() == sums.get(a.loader + ".dll"),
                      "the bundled %s.dll is the loader this build made" % a.loader)
            with open(os.path.join(work, "README.txt"), encoding="utf-8-sig") as f:
                readme = f.read()
            check(a.loader + ".dll" in readme and "belquin_tw_launcher.exe" in readme and "@" not in readme,
                  "README.txt tells both ways to start, naming %s.dll" % a.loader)

        # What the player reads in Notepad, and takes away again.
        for text in ("README.txt", "FONT.TTF.txt"):
            if text in names:
                with open(os.path.join(work, text), "rb") as f:
                    data = f.read()
                check(b"\n" not in data.replace(b"\r\n", b""), "%s has CR LF line ends" % text)
        with open(os.path.join(work, "README.txt"), encoding="utf-8-sig") as f:
            uninstall = f.read().split("卸载", 1)[-1]
        left = [n for n in names if n not in uninstall]
        check(not left, "README.txt's uninstall list names every file of the bundle (not: %s)" % left)

        # A file of the embedded pack, as packtool extracts it.
        extracted = os.path.join(work, "_pack")
        subprocess.run([a.packtool, "extract", a.pack, extracted], check=True, stdout=subprocess.DEVNULL)
        entry = sorted(n for n in os.listdir(extracted) if n != "STRINGS.JSON" and not n.startswith("packtool."))[0]
        with open(os.path.join(extracted, entry), "rb") as f:
            content = f.read()
        shutil.rmtree(extracted)

        # The game beside the bundle's files, started by the bundle's launcher;
        # the game itself is told not to load the patch.
        shutil.copy(os.path.join(a.build, "bin", "subhost", "game.exe"), work)
        shutil.copy(os.path.join(a.build, "bin", "subhost", "PAL.DLL"), work)
        env = dict(os.environ, LC_ALL="zh_CN.UTF-8", WINEDEBUG=hostrun.seh_trace_setting(os.environ.get("WINEDEBUG")))
        if a.check_dll:
            # The signature embedded is the given one: the substitute game
            # differs from it, so the bundled DLL keeps out of its code and
            # says so once. The game loads the DLL itself, after its
            # message-box recorder is in place.
            with open(os.path.join(work, "scenario.txt"), "w", encoding="utf-8") as f:
                f.write("answers 6\nfullscreen\nwait_boxes 1\n")
            p = subprocess.run([a.wine_run, "game.exe", "--scenario", "scenario.txt", "--transcript", "transcript.jsonl"],
                               cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            t = hostrun.Transcript(hostrun.Host._parse(os.path.join(work, "transcript.jsonl")))
            boxes = [b["text"] for b in t.of("message_box")]
            check(p.returncode == 0 and t and t.last("fullscreen")["result"] == hostrun.HOST_FULLSCREEN_ANSWER and
                  len([b for b in boxes if WRONG_BUILD in b]) == 1,
                  "the bundled DLL carries the given signature: it leaves the substitute game's code alone, "
                  "with one box (%s)" % boxes)
            print("note the runs below use %s, this build with the substitute game's own signature" % a.check_dll)
            shutil.copy(a.check_dll, os.path.join(work, "belquin_tw.dll"))
        with open(os.path.join(work, "scenario.txt"), "w", encoding="utf-8") as f:
            f.write('answers 6\nfullscreen\nwait_startup\nopen p "%s"\nread p %d\nclose p\n' % (entry, len(content)))
        p = subprocess.run([a.wine_run, "belquin_tw_launcher.exe", "--no-box", "--wait", "--no-patch",
                            "--scenario", "scenario.txt", "--transcript", "transcript.jsonl"],
                           cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        out = p.stdout.decode("utf-8", "replace")
        t = hostrun.Transcript(hostrun.Host._parse(os.path.join(work, "transcript.jsonl")))
        problem = hostrun.Ending(p.returncode, out, t).problem()
        check(problem is None, "the game ran its scenario to the end and ended cleanly%s" % (
            "" if problem is None else ": " + problem + "\n" + out))
        if t:
            start = t.start
            check(start["patch_present"] and not start["will_load_patch"], "the launcher put the bundled DLL in")
            check([b["text"] for b in t.of("message_box")] == [QUESTION], "the full-screen question is asked in Chinese")
            reads = t.of("read")
            data = t.bytes(reads[0], "data") if reads else b""
            check(data == content, "%s is served from the pack embedded in the bundled DLL" % entry)

        if a.loader != "none":
            # The player starts the game itself; the bundled loader brings the
            # bundled DLL in before the game's first instruction.
            env = dict(os.environ, LC_ALL="zh_CN.UTF-8",
                       WINEDEBUG=hostrun.seh_trace_setting(os.environ.get("WINEDEBUG")),
                       WINEDLLOVERRIDES="%s=n,b;mscoree,mshtml=;winemenubuilder.exe=d" % a.loader)
            p = subprocess.run([a.wine_run, "game.exe", "--no-patch", "--scenario", "scenario.txt",
                                "--transcript", "transcript.jsonl"],
                               cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            out = p.stdout.decode("utf-8", "replace")
            t = hostrun.Transcript(hostrun.Host._parse(os.path.join(work, "transcript.jsonl")))
            problem = hostrun.Ending(p.returncode, out, t).problem()
            check(problem is None, "the game started directly ran its scenario to the end and ended cleanly%s" % (
                "" if problem is None else ": " + problem + "\n" + out))
            if t:
                check(t.start["patch_at_first_instruction"], "the bundled loader put the DLL in before the game's code")
                check([b["text"] for b in t.of("message_box")] == [QUESTION],
                      "started directly, the full-screen question is asked in Chinese")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("bundle check: %d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
