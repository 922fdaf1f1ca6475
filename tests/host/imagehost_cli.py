#!/usr/bin/env python3
"""The imagehost command as people use it: safe output, standard streams, messages, listings."""
import os
import pty
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

BUILD = sys.argv.pop(1)
IMAGEHOST = os.path.join(BUILD, "host", "imagehost")
PLUGINS = os.path.join(BUILD, "plugins")


def pam(width, height, depth, maxval, samples, tupltype):
    header = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
        width, height, depth, maxval, tupltype)
    return header.encode() + bytes(samples)


def rgb_pam(width, height):
    return pam(width, height, 3, 255, [(i * 37 + (i >> 7)) & 255 for i in range(width * height * 3)], "RGB")


NOBODY = 65534


def as_nobody():
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def chown_tree(root, uid):
    for folder, dirs, files in os.walk(root):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.chown(name, uid, uid)


def run(*args, stdin=b"", **kwargs):
    return subprocess.run([IMAGEHOST, "--plugins", PLUGINS, *args], input=stdin, capture_output=True, **kwargs)


class CliTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name, content=None):
        path = os.path.join(self.dir, name)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def leftovers(self):
        return [name for name in os.listdir(self.dir) if name.startswith(".")]

    def test_output_survives_failed_and_refused_writes(self):
        source = self.path("in.pam", rgb_pam(64, 64))
        out = self.path("out.bmp", b"precious")
        # A write that fails part way (the file size limit stops it) leaves the old file.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        failed = run("convert", source, out, "--param", "BtDp=BD24", preexec_fn=limit)
        self.assertEqual(failed.returncode, 1, failed.stderr)
        self.assertIn(b"[-36]", failed.stderr)
        self.assertEqual(self.read(out), b"precious")
        self.assertEqual(self.leftovers(), [])
        # The input as output is refused, also through a link.
        os.symlink(source, self.path("link.pam"))
        for target in (source, self.path("link.pam")):
            same = run("convert", source, target)
            self.assertEqual(same.returncode, 1)
            self.assertIn(b"is the input file", same.stderr)
        self.assertEqual(self.read(source), rgb_pam(64, 64))

    def test_interrupt_stops_the_writer_and_keeps_the_old_output(self):
        source = self.path("big.pam", rgb_pam(2500, 2500))
        out = self.path("out.png", b"precious")
        for sig in (signal.SIGINT, signal.SIGTERM):
            process = subprocess.Popen([IMAGEHOST, "--plugins", PLUGINS, "convert", source, out],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            # Wait until the temporary file is there (the writer may hold the image until it has
            # compressed it whole), then interrupt.
            while process.poll() is None:
                if self.leftovers():
                    break
                time.sleep(0.01)
            process.send_signal(sig)
            process.wait()
            stderr = process.communicate()[1]
            self.assertEqual((process.returncode, stderr), (130, b"imagehost: interrupted\n"))
            self.assertEqual(self.read(out), b"precious")
            self.assertEqual(self.leftovers(), [])

    def test_interrupt_while_standard_input_is_read(self):
        # The same message and status as for a file, whether the data stops coming or not.
        out = self.path("out.png", b"precious")
        for sig in (signal.SIGINT, signal.SIGTERM):
            for more in (False, True):
                with self.subTest(signal=sig, more=more):
                    process = subprocess.Popen([IMAGEHOST, "--plugins", PLUGINS, "convert", "-", out],
                                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=self.dir))
                    process.stdin.write(rgb_pam(64, 64)[:1000])
                    process.stdin.flush()
                    time.sleep(0.3)
                    process.send_signal(sig)
                    if more:
                        try:
                            process.stdin.write(bytes(1000))
                            process.stdin.flush()
                        except BrokenPipeError:
                            pass
                    stderr = process.communicate()[1]
                    self.assertEqual((process.returncode, stderr), (130, b"imagehost: interrupted\n"))
                    self.assertEqual(self.read(out), b"precious")
                    self.assertEqual(self.leftovers(), [])

    def test_standard_input_and_output(self):
        source = rgb_pam(5, 3)
        png = run("convert", "-", "--to", "png", "-", stdin=source)
        self.assertEqual(png.returncode, 0, png.stderr)
        self.assertTrue(png.stdout.startswith(b"\x89PNG"))
        # Standard input is recognised by content, or named with --format.
        for args in (["-"], ["-", "--format", "png"]):
            back = run("convert", *args, "--to", "pam", "-", stdin=png.stdout)
            self.assertEqual(back.returncode, 0, back.stderr)
            self.assertEqual(back.stdout, source)
        self.assertEqual(run("convert", "-", "-", stdin=source).returncode, 2)

    def test_png_takes_the_indexed_form_when_it_holds_the_colours(self):
        def png_header(data):
            return data[24], data[25]  # IHDR bit depth and colour type

        few = [(x * 40, 255 - x * 40, 7) for x in range(5)]  # five colours: 4-bit indexes
        exactly_256 = [(i, i ^ 0x5A, 255 - i) for i in range(256)]
        cases = [
            # name, PAM, the PNG's bit depth and colour type
            ("five colours", pam(5, 3, 3, 255, [v for i in range(15) for v in few[i % 5]], "RGB"), (4, 3)),
            ("256 colours", pam(16, 16, 3, 255, [v for c in exactly_256 for v in c], "RGB"), (8, 3)),
            ("257 colours", pam(257, 1, 3, 255, [v for i in range(257) for v in (i & 255, i >> 8, 0)], "RGB"), (8, 2)),
            ("alpha", pam(2, 1, 4, 255, [1, 2, 3, 255, 1, 2, 3, 128], "RGB_ALPHA"), (8, 6)),
        ]
        for name, source, header in cases:
            with self.subTest(name=name):
                out = self.path("out.png")
                result = run("convert", self.path("in.pam", source), out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(png_header(self.read(out)), header)
                back = run("convert", out, "--to", "pam", "-")
                rgb = run("convert", self.path("in.pam"), "--to", "pam", "-")
                self.assertEqual(back.stdout, rgb.stdout)
                if shutil.which("pngtopnm"):
                    theirs = subprocess.run(["pngtopnm", out], capture_output=True).stdout
                    ours = run("convert", self.path("in.pam"), "--to", "ppm", "-").stdout
                    self.assertEqual(theirs, ours)

    def test_usage_and_error_messages(self):
        source = self.path("in.pam", rgb_pam(4, 4))
        out = self.path("out.bmp")
        cases = [
            # arguments, exit status, words the message must hold
            (["--help"], 0, b"convert"),
            (["--version"], 0, b"imagehost"),
            (["convert", source], 2, b"IN and OUT"),
            (["convert", source, out, "--param"], 2, b"--param"),
            (["convert", source, out, "--param", "Zzzz=1"], 2,
             b"valid keys: Pltf (format), BtDp (depth), Cmpr (compress), FlpV (topdown)"),
            (["convert", source, out, "--param", "BtDp=BD9"], 2, b"valid values: BD1 (1), BD4 (4), BD8 (8)"),
            (["convert", source, out, "--param", "depth=12"], 2, b"unknown value 12 for BtDp"),
            (["convert", source, out, "--param", "Cmpr=BD8"], 2, b"Cmpr takes true or false"),
            (["convert", source, out, "--param", "BtDp=BD8", "--param", "Cmpr=true"], 1,
             b"BMP cannot store an RGB image with BtDp=BD8"),
            (["convert", self.path("missing.bmp"), out], 1, b"no such file: nothing is there under that name [-43]"),
            (["convert", self.path("bad.bmp", b"BM" + bytes(60)), out], 1, b"BMP file"),
            (["convert", source, self.path("out.xyz")], 1, b"no plug-in writes .xyz"),
        ]
        for args, status, words in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stdout + result.stderr)
        self.assertFalse(os.path.exists(out))
        quiet = run("convert", source, out, "--param", "BtDp=BD24")
        self.assertEqual((quiet.returncode, quiet.stdout), (0, b""))
        verbose = run("convert", source, out, "--param", "BtDp=BD24", "--verbose")
        self.assertIn(b"BtDp=BD24", verbose.stderr)

    def test_to_with_in_and_out(self):
        source = self.path("one.pam", rgb_pam(4, 4))
        other = self.path("two.png")
        self.assertEqual(run("convert", source, other).returncode, 0)
        original = self.read(other)
        cases = [
            # arguments after convert, exit status, words of the message, output file and its first bytes
            (["--to", "bmp", source, other], 2, b"nothing converted", other, original[:4]),
            (["--to", "bmp", source, other, self.path("three.png")], 2, b"--to bmp -o FOLDER", None, None),
            (["--to", "pam", source, self.path("x.bmp")], 2, b"is named .bmp", self.path("x.bmp"), None),
            (["--to", "bmp", source, self.path("plain")], 0, b"", self.path("plain"), b"BM"),
            (["--to", "bmp", source, self.path("x.dib")], 0, b"", self.path("x.dib"), b"BM"),
            (["--to", "tga", source, self.path("x.dat")], 0, b"", self.path("x.dat"), None),
            (["--to", "png", source, self.path("x.PNG")], 0, b"", self.path("x.PNG"), b"\x89PNG"),
            ([source, self.path("bare")], 2, b"has no extension", self.path("bare"), None),
        ]
        for args, status, words, out, head in cases:
            with self.subTest(args=args):
                result = run("convert", *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stderr)
                if out and head is None:
                    self.assertEqual(os.path.exists(out), status == 0)
                elif out:
                    self.assertEqual(self.read(out)[:len(head)], head)
        self.assertEqual(self.read(other), original)

    def test_option_names_and_codes_that_are_digits(self):
        source = self.path("in.pam", rgb_pam(6, 5))
        # A readable name and the four-character code give the same file.
        cases = [
            ("bmp", ["depth=24"], ["BtDp=BD24"]),
            ("bmp", ["depth=r5g6b5", "topdown=true"], ["BtDp=x565", "FlpV=true"]),
            ("bmp", ["format=os2", "depth=24"], ["Pltf=OS2", "BtDp=BD24"]),
            ("png", ["interlace=adam7", "filter=paeth"], ["PGIT=PGIA", "PNGf=PGPt"]),
            ("tga", ["depth=16", "compress=true"], ["BtDp=16", "Cmpr=true"]),
        ]
        for fmt, names, codes in cases:
            with self.subTest(names=names):
                outputs = []
                for params in (names, codes):
                    out = self.path("%s.%s" % (len(outputs), fmt))
                    args = [a for p in params for a in ("--param", p)]
                    result = run("convert", source, out, *args)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    outputs.append(self.read(out))
                self.assertEqual(outputs[0], outputs[1])
        # Every layout the listing offers is accepted, and what --verbose prints replays to the
        # same file (the all-digit codes 1565 and 4444 among them).
        listing = run("options", "bmp").stdout.decode()
        self.assertIn("BtDp=1565, depth=a1r5g5b5", listing)
        self.assertIn("BtDp, depth (code)", listing)
        for code in ("1565", "4444", "x565", "BD16", "BD32"):
            with self.subTest(code=code):
                first = run("convert", source, self.path("first.bmp"), "--param", "BtDp=" + code, "--verbose")
                self.assertEqual(first.returncode, 0, first.stderr)
                recorded = first.stderr.decode().split()
                self.assertIn("BtDp=" + code, recorded)
                args = [a for p in recorded for a in ("--param", p)]
                again = run("convert", source, self.path("again.bmp"), *args)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(self.read(self.path("first.bmp")), self.read(self.path("again.bmp")))

    def converse(self, args, answers):
        """Runs imagehost on a pseudo-terminal without a display, giving one answer a prompt."""
        master, slave = pty.openpty()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        process = subprocess.Popen([IMAGEHOST, "--plugins", PLUGINS, *args], stdin=slave, stdout=slave,
                                   stderr=slave, env=env, close_fds=True)
        os.close(slave)
        answers = list(answers)
        transcript = b""
        prompts = 0
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            self.assertTrue(ready, "imagehost waits for nothing: " + transcript.decode())
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other side is closed
                break
            if not chunk:
                break
            transcript += chunk
            if transcript.count(b"q for Cancel: ") > prompts:
                prompts += 1
                os.write(master, answers.pop(0) if answers else b"\x04")  # then end of input
        process.wait()
        os.close(master)
        return process.returncode, transcript.replace(b"\r\n", b"\n"), answers

    def test_text_form_on_a_terminal(self):
        source = self.path("in.pam", rgb_pam(4, 4))
        out = self.path("out.bmp")
        cases = [
            # answers, exit status, words of the transcript, what --verbose prints
            ([b"2\n", b"\n"], 0, [b"   1  (*) Windows", b"  File Format", b"  13  <OK>  (Return)", b"(*) OS/2"],
             b"Pltf=OS2\nBtDp=BD24"),
            ([b"2\n", b"8\n", b"1\n", b"\n"], 0, [b"32 Bit is unavailable", b"8  ( ) 32 Bit  (unavailable)"],
             b"Pltf=Win \nBtDp=BD24"),
            ([b"11\n", b"3\n", b"\n"], 0, [b"BMP Advanced Modes", b"   3  (*) R5 G6 B5"], b"BtDp=x565"),
            ([b"x\n", b"12\n"], 1, [b"No control x here", b"cancelled"], None),
            ([], 1, [b"cancelled"], None),
        ]
        for answers, status, words, recorded in cases:
            with self.subTest(answers=answers):
                code, transcript, left = self.converse(["convert", source, out, "--verbose"], answers)
                self.assertEqual((code, left), (status, []), transcript.decode())
                for word in words:
                    self.assertIn(word, transcript)
                if recorded:
                    self.assertIn(recorded.replace(b"Win ", b"Win"), transcript)
        # --no-dialog and --param answer without asking, as a pipe on standard input does.
        for args in (["--no-dialog"], ["--param", "BtDp=BD24"]):
            code, transcript, _ = self.converse(["convert", source, out, *args], [])
            self.assertEqual(code, 0, transcript)
            self.assertNotIn(b"q for Cancel", transcript)
        self.assertEqual(run("convert", source, out).returncode, 0)

    def test_netpbm_in_and_out(self):
        source = rgb_pam(5, 4)
        png = self.path("in.png")
        self.assertEqual(run("convert", self.path("in.pam", source), png).returncode, 0)
        cases = [
            # output name, exit status, its first bytes or the message
            ("x.ppm", 0, b"P6\n5 4\n255\n"),
            ("x.pnm", 0, b"P6\n5 4\n255\n"),
            ("x.pam", 0, b"P7\n"),
            ("x.pgm", 1, b"PGM holds grey only"),
            ("x.pbm", 1, b"PBM holds black and white only"),
        ]
        for name, status, words in cases:
            with self.subTest(name=name):
                out = self.path(name)
                result = run("convert", png, out)
                self.assertEqual(result.returncode, status, result.stderr)
                if status:
                    self.assertIn(words, result.stderr)
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertTrue(self.read(out).startswith(words))
                # Read back by extension, and by content on standard input.
                self.assertEqual(run("convert", out, "--to", "pam", "-").stdout, source)
                self.assertEqual(run("convert", "-", "--to", "pam", "-", stdin=self.read(out)).stdout, source)
        # netpbm's own tools: their PPM piped in, ours read by them.
        if shutil.which("pngtopnm") and shutil.which("pnmtopng"):
            ppm = subprocess.run(["pngtopnm", png], capture_output=True).stdout
            bmp = run("convert", "-", "--to", "bmp", "-", stdin=ppm)
            self.assertEqual(bmp.returncode, 0, bmp.stderr)
            self.assertEqual(run("convert", "-", "--to", "pam", "-", stdin=bmp.stdout).stdout, source)
            theirs = subprocess.run(["pnmtopng", self.path("x.ppm")], capture_output=True).stdout
            self.assertEqual(run("convert", "-", "--to", "pam", "-", stdin=theirs).stdout, source)

    def test_plugin_folders_and_search_path(self):
        # A plug-in of another folder that also serves .bmp (a copy of the PNG writer).
        extra = self.path("extra")
        os.mkdir(extra)
        shutil.copy(os.path.join(PLUGINS, "png-format.so"), os.path.join(extra, "other-png.so"))
        shutil.copy(os.path.join(PLUGINS, "png-format.rsrc"), os.path.join(extra, "other-png.rsrc"))
        with open(os.path.join(extra, "other-png.extensions"), "w") as f:
            f.write("bmp\nqng\n")
        source = self.path("in.pam", rgb_pam(3, 3))
        without_path = {k: v for k, v in os.environ.items() if k != "IMAGEHOST_PLUGIN_PATH"}
        # Root does not take the search path from the environment: an ordinary user's run shows it.
        as_user = as_nobody if os.geteuid() == 0 else None
        for args, env, user in ((["--plugins", extra], without_path, None),
                                ([], dict(without_path, IMAGEHOST_PLUGIN_PATH=extra), as_user)):
            if user:
                chown_tree(self.dir, NOBODY)
            with self.subTest(args=args):
                def imagehost(*more):
                    return subprocess.run([IMAGEHOST, *args, *more], capture_output=True, env=env, preexec_fn=user)
                formats = imagehost("formats").stdout.decode()
                self.assertIn("other-png: .bmp .qng  (%s)  [takes .bmp from the built-in bmp-format]" % extra, formats)
                self.assertIn("bmp-format: .dib  [.bmp goes to %s instead]" % os.path.join(extra, "other-png.so"),
                              formats)
                self.assertIn("png-format: .png\n", formats)
                # Used, and said so.
                taken = imagehost("convert", source, self.path("x.bmp"))
                self.assertEqual(taken.returncode, 0, taken.stderr)
                self.assertIn(b"not to the built-in bmp-format", taken.stderr)
                self.assertTrue(self.read(self.path("x.bmp")).startswith(b"\x89PNG"))
                # The built-in ones and the other folder's in one command.
                for name, head in (("y.qng", b"\x89PNG"), ("y.tga", None), ("y.dib", b"BM")):
                    result = imagehost("convert", source, self.path(name))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, b"")
                    if head:
                        self.assertTrue(self.read(self.path(name)).startswith(head))
        if as_user:
            chown_tree(self.dir, 0)
        # Repeated --plugins: each folder is searched, in order.
        second = self.path("second")
        os.mkdir(second)
        result = subprocess.run([IMAGEHOST, "--plugins", second, "formats", "--plugins", extra], capture_output=True,
                                env=without_path)
        self.assertIn(b"other-png: .bmp .qng", result.stdout)

    def test_plugins_only_from_folders_nobody_else_can_change(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to give files to another user")
        source = self.path("in.pam", rgb_pam(3, 3))
        case = self.path("case")
        folder = os.path.join(case, "plugins")
        library = os.path.join(folder, "other-png.so")
        # (what is wrong, the search path from the environment, what to do, what stderr says)
        cases = (
            ("a user's folder in the environment", True, lambda: chown_tree(folder, 4321),
             "IMAGEHOST_PLUGIN_PATH is ignored"),
            ("a user's folder", False, lambda: chown_tree(folder, 4321), folder + " is owned by user 4321"),
            ("a folder above is a user's", False, lambda: os.chown(case, 4321, 4321), case + " is owned by user 4321"),
            ("a folder open to others", False, lambda: os.chmod(folder, 0o777), folder + " is writable by others"),
            ("a plug-in its group may write", False, lambda: os.chmod(library, 0o775),
             library + " is writable by its group"),
            ("nothing: root's own folder", False, lambda: None, None),
        )
        for name, from_environment, spoil, said in cases:
            with self.subTest(name):
                os.makedirs(folder)
                for ext in ("so", "rsrc"):
                    shutil.copy(os.path.join(PLUGINS, "png-format." + ext), os.path.join(folder, "other-png." + ext))
                with open(os.path.join(folder, "other-png.extensions"), "w") as f:
                    f.write("qng\n")
                spoil()
                env = {k: v for k, v in os.environ.items() if k != "IMAGEHOST_PLUGIN_PATH"}
                args = ["--plugins", folder]
                if from_environment:
                    env["IMAGEHOST_PLUGIN_PATH"], args = folder, []
                out = self.path("out.qng")
                result = subprocess.run([IMAGEHOST, *args, "convert", source, out], capture_output=True, env=env)
                if said is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(self.read(out).startswith(b"\x89PNG"))
                    os.unlink(out)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(said.encode(), result.stderr)
                    self.assertFalse(os.path.exists(out))
                shutil.rmtree(case)

    def test_sixteen_bit_png_saved_as_bmp_and_targa(self):
        wide = pam(3, 2, 3, 65535, [v for i in range(18) for v in (i * 14, i * 3)], "RGB")
        png = self.path("wide.png")
        self.assertEqual(run("convert", self.path("wide.pam", wide), png).returncode, 0)
        for extension in ("bmp", "tga"):
            with self.subTest(extension=extension):
                out = self.path("wide." + extension)
                result = run("convert", png, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"16 to 8 bits per sample", result.stderr)
                back = run("convert", out, "--to", "pam", "-").stdout
                self.assertEqual(back[back.index(b"ENDHDR\n") + 7:], bytes(((i * 14 * 256 + i * 3) * 255 + 32767) // 65535
                                                                            for i in range(18)))

    def test_alpha_a_format_cannot_keep_is_said_dropped(self):
        rgba = pam(2, 2, 4, 255, [10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 1, 2, 3, 200], "RGB_ALPHA")
        grey_alpha = pam(2, 2, 2, 255, [10, 0, 80, 128, 160, 255, 255, 7], "GRAYSCALE_ALPHA")
        sources = {
            "rgba": rgba,
            "rgba-opaque": pam(2, 2, 4, 255, [10, 20, 30, 255] * 4, "RGB_ALPHA"),
            "la": grey_alpha,
            "la-opaque": pam(2, 2, 2, 255, [10, 255, 80, 255, 160, 255, 255, 255], "GRAYSCALE_ALPHA"),
        }
        dropped = b"keeps no transparency for this image: the alpha channel was dropped"
        cases = [
            # source, output, parameters, whether the alpha is dropped
            ("rgba", "bmp", ["BtDp=BD24"], True),
            ("rgba", "bmp", ["BtDp=BD16"], True),
            ("rgba", "bmp", ["BtDp=x565"], True),
            ("rgba", "tga", ["BtDp=24"], True),
            ("la", "bmp", ["BtDp=BD8"], True),
            ("la", "bmp", ["BtDp=BD24"], True),

            ("rgba", "bmp", ["BtDp=BD32"], False),
            ("rgba", "bmp", ["BtDp=1565"], False),
            ("rgba", "tga", ["BtDp=32"], False),
            ("la", "bmp", ["BtDp=BD32"], False),
            ("la", "bmp", [], False),  # the dialog opens on 32 bits for grey with alpha
            ("la", "tga", [], False),  # as 32-bit colour, whatever depth is asked
            ("la", "tga", ["BtDp=16"], False),
            ("la", "png", [], False),
            ("rgba-opaque", "bmp", ["BtDp=BD24"], False),
            ("la-opaque", "bmp", ["BtDp=BD8"], False),
            ("la-opaque", "tga", ["BtDp=24"], False),
        ]
        for name, extension, params, lost in cases:
            with self.subTest(source=name, extension=extension, params=params):
                out = self.path("out." + extension)
                args = [arg for param in params for arg in ("--param", param)] or ["--no-dialog"]
                result = run("convert", self.path(name + ".pam", sources[name]), out, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(dropped in result.stderr, lost, result.stderr)
                if lost:
                    chosen = b" with " + params[0].encode() if params else b" as written"
                    self.assertIn(b"imagehost: " + out.encode() + b": " + extension.upper().encode() + chosen,
                                  result.stderr)
                elif name in ("rgba", "la"):
                    back = run("convert", out, "--to", "pam", "-").stdout
                    self.assertIn(b"_ALPHA\n", back)
                    if params != ["BtDp=1565"]:  # 5 bits a colour and 1 of alpha; the others keep every sample
                        self.assertEqual(back[-8:] if name == "rgba" else back[-2:],
                                         bytes(rgba[-8:]) if name == "rgba" else bytes(grey_alpha[-2:]))

    def test_the_os2_form_alone_takes_the_depth_that_holds_the_image(self):
        bitmap = pam(3, 2, 1, 1, [0, 1, 1, 0, 0, 1], "BLACKANDWHITE")
        grey = pam(2, 1, 1, 255, [7, 200], "GRAYSCALE")
        for name, source, bits in [("rgb", rgb_pam(3, 2), 24), ("bits", bitmap, 1), ("grey", grey, 8)]:
            with self.subTest(source=name):
                source_path = self.path(name + ".pam", source)
                out = self.path(name + ".bmp")
                result = run("convert", source_path, out, "--param", "Pltf=OS2", "--verbose")
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(out, "rb") as f:
                    header = f.read(26)
                self.assertEqual(struct.unpack("<IHHHH", header[14:26])[0], 12)  # the OS/2 header
                self.assertEqual(struct.unpack("<H", header[24:26])[0], bits)
                self.assertEqual(run("convert", out, "--to", "ppm", "-").stdout,
                                 run("convert", source_path, "--to", "ppm", "-").stdout)

    def test_a_transparent_palette_entry_is_kept_or_said_dropped(self):
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        # 2 x 1, indices 0 and 1; entry 1 is fully transparent.
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 3, 0, 0, 0)) +
               chunk(b"PLTE", bytes([200, 10, 20, 30, 40, 50])) + chunk(b"tRNS", b"\xff\x00") +
               chunk(b"IDAT", zlib.compress(b"\x00\x00\x01")) + chunk(b"IEND", b""))
        source = self.path("keyed.png", png)
        said = b"keeps no transparency for this image: its transparent palette entry was written opaque"
        for extension, params, lost in [("bmp", [], True), ("bmp", ["BtDp=BD32"], False), ("tga", [], False),
                                        ("pam", [], False)]:
            with self.subTest(extension=extension, params=params):
                out = self.path("keyed." + extension)
                args = [arg for param in params for arg in ("--param", param)] or ["--no-dialog"]
                result = run("convert", source, out, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(said in result.stderr, lost, result.stderr)
                back = run("convert", out, "--to", "pam", "-").stdout
                self.assertEqual(back.endswith(bytes([200, 10, 20, 255, 30, 40, 50, 0])), not lost, back)

    def test_a_wider_depth_takes_a_narrower_image(self):
        bitmap = self.path("bits.pam", pam(3, 2, 1, 1, [0, 1, 1, 0, 0, 1], "BLACKANDWHITE"))
        pixels = run("convert", bitmap, "--to", "ppm", "-").stdout
        cases = [
            # source, output, parameters, exit status, conversions said or the refusal
            (bitmap, "bmp", ["BtDp=BD1"], 0, []),
            (bitmap, "bmp", ["BtDp=BD8"], 0, [b"converted bitmap to grey for BMP"]),
            (bitmap, "bmp", ["BtDp=BD24"], 0, [b"converted bitmap to grey"]),
            (bitmap, "bmp", ["BtDp=BD4"], 0, [b"converted bitmap to grey"]),
            (bitmap, "bmp", ["BtDp=1565"], 0, [b"converted bitmap to grey", b"converted grey to RGB"]),
            (bitmap, "tga", ["BtDp=24"], 0, [b"converted bitmap to grey for TGA"]),
            (self.path("in.pam", rgb_pam(3, 2)), "bmp", ["BtDp=BD8"], 1,
             [b"BMP cannot store an RGB image with BtDp=BD8"]),
        ]
        for source, extension, params, status, words in cases:
            with self.subTest(source=source, extension=extension, params=params):
                out = self.path("out." + extension)
                result = run("convert", source, out, *[arg for param in params for arg in ("--param", param)])
                self.assertEqual(result.returncode, status, result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                if status == 0:
                    self.assertEqual(run("convert", out, "--to", "ppm", "-").stdout, pixels)
                    os.remove(out)

    def test_batch_into_a_folder(self):
        inputs = [self.path(name, rgb_pam(3, 3)) for name in ("a.pam", "b.pam")]
        folder = self.path("out")
        os.mkdir(folder)
        result = run("convert", "--to", "tga", "-o", folder, *inputs)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["a.tga", "b.tga"])

    def test_batch_refuses_inputs_that_would_share_an_output(self):
        # Like cp, which will not overwrite a file it has just made with another of the same
        # name: nothing is converted and what the folder holds stays.
        for sub in ("a", "b"):
            os.mkdir(self.path(sub))
        inputs = [self.path("a/x.pam", rgb_pam(3, 3)), self.path("b/x.pam", rgb_pam(4, 4)),
                  self.path("a/y.pam", rgb_pam(3, 3)), self.path("b/y.png")]
        folder = self.path("out")
        os.mkdir(folder)
        self.path("out/x.tga", b"precious")
        result = run("convert", "--to", "tga", "-o", folder, *inputs)
        self.assertEqual(result.returncode, 2)
        for pair in ((inputs[0], inputs[1], "x.tga"), (inputs[2], inputs[3], "y.tga")):
            self.assertIn(("%s and %s would both be written to %s" % (pair[0], pair[1], os.path.join(folder, pair[2])))
                          .encode(), result.stderr)
        self.assertIn(b"nothing converted", result.stderr)
        self.assertEqual(os.listdir(folder), ["x.tga"])
        self.assertEqual(self.read(self.path("out/x.tga")), b"precious")

    def test_formats_and_options(self):
        formats = run("formats").stdout
        for line in (b"bmp-format: .bmp .dib", b"png-format: .png", b"targa-format: .tga"):
            self.assertIn(line, formats)
        for fmt, words in (("bmp", b"BtDp=BD24"), ("png", b"PGIT=PGIA"), ("tga", b"BtDp=32")):
            listing = run("options", fmt)
            self.assertEqual(listing.returncode, 0)
            self.assertIn(words, listing.stdout)
        self.assertEqual(run("options", "xyz").returncode, 2)


if __name__ == "__main__":
    unittest.main()
