"""Tests of check_build_records.py: a record as Debian's parsers read it, against its release's
files and the packages its build used. Run with Debian's Python (python3-debian)."""

import hashlib
import os
import tempfile
import unittest

import check_build_records

DOWNLOAD = b"the download's bytes\n"


def record_text():
    sums = {name: digest(DOWNLOAD).hexdigest()
            for name, digest in (("Md5", hashlib.md5), ("Sha1", hashlib.sha1),
                                 ("Sha256", hashlib.sha256))}
    size = len(DOWNLOAD)
    return f"""Format: 1.0
Source: xyloq-probe
Architecture: win64
Version: 1.0.0
Checksums-Md5:
 {sums['Md5']} {size} xyloq-probe-1.0.0-win64.zip
Checksums-Sha1:
 {sums['Sha1']} {size} xyloq-probe-1.0.0-win64.zip
Checksums-Sha256:
 {sums['Sha256']} {size} xyloq-probe-1.0.0-win64.zip
Build-Origin: Debian
Build-Architecture: amd64
Build-Date: Sun, 13 Dec 2026 12:00:00 +0000
Built-Using: libjsoncpp (= 1.9.6-3)
Installed-Build-Depends:
 binutils-mingw-w64-x86-64 (= 2.40-2+10.4),
 g++-mingw-w64-x86-64-posix (= 12.2.0-14+deb12u1+25.2+b1),
 libc6-dev:arm64 (= 2.36-9+deb12u14),
 zip (= 3.0-13)
Environment:
 LC_ALL="C"
"""


USED = [("g++-mingw-w64-x86-64-posix", "12.2.0-14+deb12u1+25.2+b1"), ("zip", "3.0-13"),
        ("libc6-dev", "2.36-9+deb12u14")]


class Record(unittest.TestCase):
    def problems(self, text, used=USED, download=DOWNLOAD, **expected):
        release = tempfile.mkdtemp()
        self.addCleanup(lambda: [os.unlink(os.path.join(release, n)) for n in os.listdir(release)]
                        and os.rmdir(release))
        with open(os.path.join(release, "xyloq-probe-1.0.0-win64.zip"), "wb") as file:
            file.write(download)
        path = os.path.join(release, "xyloq-probe-1.0.0-win64.buildinfo")
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return check_build_records.problems_of(path, release, used, **expected)

    def test_a_sound_record(self):
        self.assertEqual(self.problems(record_text()), [])

    def test_faults_a_rebuilder_meets(self):
        good = record_text()
        sha256_line = next(line for line in good.splitlines() if len(line.split()) == 3
                           and len(line.split()[0]) == 64)
        cases = [
            ("a required field missing", good.replace("Format: 1.0\n", ""), "no Format field"),
            ("another format", good.replace("Format: 1.0", "Format: 2.0"), "Format is"),
            ("a version range", good.replace("zip (= 3.0-13)", "zip (>= 3.0)"),
             "dpkg's parsers refuse it"),
            ("no version", good.replace("zip (= 3.0-13)", "zip"), "dpkg's parsers refuse it"),
            ("what is no version", good.replace("zip (= 3.0-13)", "zip (= 3.0_13)"),
             "dpkg's parsers refuse it"),
            ("a dependency list that does not parse",
             good.replace("zip (= 3.0-13)", "zip (= 3.0-13"), "dpkg's parsers refuse it"),
            ("a checksum line that does not parse",
             good.replace(sha256_line, sha256_line.rsplit(" ", 1)[0]), "dpkg's parsers refuse it"),
            ("another checksum", good.replace(sha256_line, " " + "0" * 64 + sha256_line[65:]),
             "its sha256 is not the file's"),
            ("a file the release lacks", good.replace("win64.zip", "win32.zip"),
             "which the release lacks"),
            ("the build's path", good + "Build-Path: /build/xyloq-probe\n", "the build's path"),
            ("no date", good.replace("Sun, 13 Dec 2026 12:00:00 +0000", "last Sunday"),
             "Build-Date"),
            ("no architecture's name", good.replace("Architecture: win64", "Architecture: Win 64"),
             "no architecture's name"),
            ("a package its build used, left out",
             good.replace(" zip (= 3.0-13)", " unzip (= 6.0-28)"), "does not name zip"),
            ("a package at another version than its build used",
             good.replace("zip (= 3.0-13)", "zip (= 3.0-12)"), "its build used 3.0-13"),
        ]
        for name, text, problem in cases:
            with self.subTest(name):
                found = self.problems(text)
                self.assertTrue(any(problem in p for p in found), found)

    def test_the_architecture_of_its_programs(self):
        self.assertEqual(self.problems(record_text(), architecture="win64"), [])
        found = self.problems(record_text(), architecture="arm64")
        self.assertTrue(any("Architecture is 'win64', not arm64" in p for p in found), found)

    def test_the_build_options_it_was_given_and_no_machines_count(self):
        def with_options(options):
            return record_text().replace(' LC_ALL="C"', f' DEB_BUILD_OPTIONS="{options}"')
        for recorded, given, sound in (("nocheck parallel=4", "nocheck", True),
                                       ("nocheck parallel=15", "nocheck", False),
                                       ("parallel=7 nocheck", "nocheck parallel=7", True),
                                       ("parallel=4", "nocheck", False)):
            with self.subTest(recorded=recorded, given=given):
                found = self.problems(with_options(recorded), options=given)
                self.assertEqual(not any("DEB_BUILD_OPTIONS" in p for p in found), sound, found)

    def test_another_download_than_the_record_lists(self):
        found = self.problems(record_text(), download=DOWNLOAD + b"x")
        self.assertTrue(any("size" in p for p in found), found)


class Names(unittest.TestCase):
    def test_the_build_each_record_describes(self):
        for name, key in (("xyloq-probe-1.0.0-win64.buildinfo", "win64"),
                          ("xyloq-probe-1.0.0-linux-aarch64.buildinfo", "linux-aarch64"),
                          ("xyloq-probe_1.0.0_armhf.buildinfo", "armhf"),
                          ("xyloq-probe_1.0.0_source.changes", None)):
            with self.subTest(name):
                self.assertEqual(check_build_records.record_key(name), key)


if __name__ == "__main__":
    unittest.main()
