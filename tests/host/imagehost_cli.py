#!/usr/bin/env python3
"""The imagehost command as people use it: safe output, standard streams, messages, listings."""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = sys.argv.pop(1)
IMAGEHOST = os.path.join(BUILD, "host", "imagehost")
PLUGINS = os.path.join(BUILD, "plugins")


def pam(width, height, depth, maxval, samples, tupltype):
    header = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
        width, height, depth, maxval, tupltype)
    return header.encode() + bytes(samples)


def rgb_pam(width, height):
    return pam(width, height, 3, 255, [(i * 37 + (i >> 7)) & 255 for i in range(width * height * 3)], "RGB")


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
            # Wait until the writer has started filling the temporary file, then interrupt.
            while process.poll() is None:
                names = self.leftovers()
                if names and os.path.getsize(self.path(names[0])) > 0:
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

    def test_usage_and_error_messages(self):
        source = self.path("in.pam", rgb_pam(4, 4))
        out = self.path("out.bmp")
        cases = [
            # arguments, exit status, words the message must hold
            (["--help"], 0, b"convert"),
            (["--version"], 0, b"imagehost"),
            (["convert", source], 2, b"IN and OUT"),
            (["convert", source, out, "--param"], 2, b"--param"),
            (["convert", source, out, "--param", "Zzzz=1"], 2, b"valid keys: Pltf, BtDp, Cmpr, FlpV"),
            (["convert", source, out, "--param", "BtDp=BD9"], 2, b"valid values: BD1, BD4, BD8"),
            (["convert", source, out, "--param", "Cmpr=BD8"], 2, b"Cmpr takes true or false"),
            (["convert", source, out, "--param", "BtDp=BD8", "--param", "Cmpr=true"], 1,
             b"BMP cannot store an RGB image with BtDp=BD8"),
            (["convert", self.path("missing.bmp"), out], 1, b"no such file [-43]"),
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
