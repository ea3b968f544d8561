"""The release archives' writer, cmake/write_zip.py, run as the package
targets run it: the entries' order, names, modes and time stamps, and the
same bytes from files of other times and modes.

  WRITE_ZIP=cmake/write_zip.py python3 tests/release/write_zip_test.py
"""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

WRITE_ZIP = os.environ["WRITE_ZIP"]
EARLIEST = (1980, 1, 1, 0, 0, 0)


class WriteZip(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="oza-write-zip-")
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        self.source = os.path.join(self.scratch, "source")  # no git checkout
        os.mkdir(self.source)

    def folder(self, name="Top", mode=0o644, mtime=1_000_000_000):
        """A folder of files made out of order, of the given mode and time."""
        top = os.path.join(self.scratch, name)
        os.makedirs(os.path.join(top, "a"))
        for file, text in [("b", "b\n"), ("a/z", "z\n"), ("B", "big B\n"), ("a-x", "x\n"),
                           ("\u00e9", "e\n")]:
            path = os.path.join(top, file)
            with open(path, "w") as out:
                out.write(text)
            os.chmod(path, mode)
            os.utime(path, (mtime, mtime))
        return top

    def write(self, folder, epoch=None, source=None, out="out.zip"):
        environment = dict(os.environ)
        environment.pop("SOURCE_DATE_EPOCH", None)
        environment["TZ"] = "XYZ-9"  # nine hours east of UTC, which the stamps ignore
        if epoch is not None:
            environment["SOURCE_DATE_EPOCH"] = epoch
        out = os.path.join(self.scratch, out)
        run = subprocess.run([sys.executable, WRITE_ZIP, "--source-dir", source or self.source,
                              "--out", out, folder], env=environment, capture_output=True,
                             text=True)
        return run, out

    def entries(self, folder, **options):
        run, out = self.write(folder, **options)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        with zipfile.ZipFile(out) as archive:
            return archive.infolist()

    def test_entries_in_byte_order_each_folder_before_what_it_holds(self):
        names = [entry.filename for entry in self.entries(self.folder(), epoch="0")]
        self.assertEqual(names, ["Top/", "Top/B", "Top/a-x", "Top/a/", "Top/a/z", "Top/b",
                                 "Top/\u00e9"])

    def test_files_0644_folders_0755_whatever_their_modes(self):
        for mode in [0o600, 0o755, 0o640]:
            with self.subTest(mode=oct(mode)):
                modes = {entry.filename: (entry.external_attr, entry.create_system)
                         for entry in self.entries(self.folder(f"Top{mode:o}", mode),
                                                   epoch="0")}
                top = f"Top{mode:o}"
                self.assertEqual(modes[f"{top}/"], ((0o40755 << 16) | 0x10, 3))
                self.assertEqual(modes[f"{top}/a/"], ((0o40755 << 16) | 0x10, 3))
                self.assertEqual(modes[f"{top}/a/z"], (0o100644 << 16, 3))
                self.assertEqual(modes[f"{top}/b"], (0o100644 << 16, 3))

    def test_every_time_stamp_is_source_date_epoch_as_utc(self):
        # Zip entries hold even seconds from 1980 on: earlier epochs are 1980.
        rows = [("1798761600", (2027, 1, 1, 0, 0, 0)), ("1798779723", (2027, 1, 1, 5, 2, 2)),
                ("315532802", (1980, 1, 1, 0, 0, 2)), ("315532800", EARLIEST),
                ("315532799", EARLIEST), ("0", EARLIEST)]
        for epoch, stamp in rows:
            with self.subTest(epoch=epoch):
                for entry in self.entries(self.folder(f"Top{epoch}"), epoch=epoch):
                    self.assertEqual(entry.date_time, stamp, entry.filename)

    def test_without_source_date_epoch_the_last_commits_time(self):
        checkout = os.path.join(self.scratch, "checkout")
        os.mkdir(checkout)
        # The commit's time, not its author's, and the last commit's.
        subprocess.run(["git", "init", "-q"], cwd=checkout, check=True)
        for author, committer in [(1798000000, 1798500000), (1798000000, 1798779723)]:
            when = {"GIT_AUTHOR_DATE": f"@{author} +0100",
                    "GIT_COMMITTER_DATE": f"@{committer} +0100"}
            subprocess.run(["git", "-c", "user.name=A", "-c", "user.email=a@example.org",
                            "commit", "-q", "--allow-empty", "-m", "a commit"], cwd=checkout,
                           check=True, env=dict(os.environ, **when))
        for entry in self.entries(self.folder(), source=checkout):
            self.assertEqual(entry.date_time, (2027, 1, 1, 5, 2, 2), entry.filename)

    def test_without_source_date_epoch_or_a_checkout_1980(self):
        for entry in self.entries(self.folder()):
            self.assertEqual(entry.date_time, EARLIEST, entry.filename)

    def test_a_source_date_epoch_that_is_no_number_is_refused(self):
        for epoch in ["soon", "-1", ""]:
            with self.subTest(epoch=epoch):
                run, out = self.write(self.folder(f"Top{epoch}"), epoch=epoch)
                self.assertEqual((run.returncode, run.stderr),
                                 (1, f"write_zip: SOURCE_DATE_EPOCH is '{epoch}', "
                                  "not a number of seconds\n"))

    def test_the_files_bytes_deflated_with_no_extra_fields(self):
        top = self.folder()
        run, out = self.write(top, epoch="0")
        with zipfile.ZipFile(out) as archive:
            for entry in archive.infolist():
                self.assertEqual(entry.extra, b"", entry.filename)
                if entry.is_dir():
                    continue
                self.assertEqual(entry.compress_type, zipfile.ZIP_DEFLATED, entry.filename)
                with open(os.path.join(self.scratch, entry.filename), "rb") as file:
                    self.assertEqual(archive.read(entry), file.read(), entry.filename)

    def test_files_of_other_times_and_modes_give_the_same_bytes(self):
        _, first = self.write(self.folder("One/Top"), epoch="1798761600", out="first.zip")
        _, second = self.write(self.folder("Two/Top", 0o755, 1_500_000_000), epoch="1798761600",
                               out="second.zip")
        with open(first, "rb") as one, open(second, "rb") as two:
            self.assertEqual(one.read(), two.read())


if __name__ == "__main__":
    unittest.main()
