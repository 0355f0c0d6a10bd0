"""Tests of tools/build_records.py: which packages a record names, how it reads records, what it
says of a difference."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import build_records  # noqa: E402


def dpkg_line(name, version, essential="no", pre_depends="", depends="", provides="",
              status="ii "):
    return "\t".join((name, version, essential, pre_depends, depends, provides, status))


# A machine with amd64 and arm64: a compiler, its dependencies through an alternative, a virtual
# package and an architecture qualifier, a package of both architectures, one removed, and one
# that nothing uses.
MACHINE = [
    dpkg_line("bash", "5.2-1", essential="yes", depends="base-files"),
    dpkg_line("base-files", "12.4"),
    dpkg_line("g++-12", "12.2.0-14", pre_depends="gcc-12-base (= 12.2.0-14)",
              depends="cpp-12 | cpp-any, libstdc++-12-dev (>= 12), binutils:any"),
    dpkg_line("gcc-12-base:amd64", "12.2.0-14"),
    dpkg_line("gcc-12-base:arm64", "12.2.0-14"),
    dpkg_line("cpp-12", "12.2.0-14", provides="cpp-any"),
    dpkg_line("libstdc++-12-dev", "12.2.0-14", depends="libc6-dev | libc-dev"),
    dpkg_line("libc6-dev:amd64", "2.36-9", provides="libc-dev (= 2.36)"),
    dpkg_line("libc6-dev:arm64", "2.36-9", provides="libc-dev (= 2.36)"),
    dpkg_line("binutils", "2.40-2"),
    dpkg_line("zip", "3.0-13", status="rc "),
    dpkg_line("unused", "1.0"),
]


def machine():
    return build_records.Installed(MACHINE)


class Closure(unittest.TestCase):
    def test_the_named_packages_what_they_depend_on_and_the_essential_ones(self):
        self.assertEqual(machine().closure(["g++-12"], "amd64"),
                         ["base-files", "bash", "binutils", "cpp-12", "g++-12",
                          "gcc-12-base:amd64", "libc6-dev:amd64", "libstdc++-12-dev"])

    def test_a_dependency_without_an_architecture_takes_the_depending_packages_own(self):
        packages = machine().closure(["g++-12"], "amd64")
        self.assertNotIn("gcc-12-base:arm64", packages)
        self.assertNotIn("libc6-dev:arm64", packages)

    def test_an_architecture_named_is_the_one_taken(self):
        self.assertIn("libc6-dev:arm64", machine().closure(["libc6-dev:arm64"], "amd64"))

    def test_a_package_not_installed_is_refused(self):
        for name in ("zip", "absent"):
            with self.subTest(name=name), self.assertRaises(SystemExit):
                machine().closure([name], "amd64")


RECORD = """Format: 1.0
Source: xyloq-probe
Installed-Build-Depends:
 base-files (= 12.4),
 gcc-12-base (= 12.2.0-14),
 libc6-dev:arm64 (= 2.36-9),
 g++-12 (= 12.2.0-13)
Environment:
 LC_ALL="C"
"""


class Compare(unittest.TestCase):
    def compare(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".buildinfo", delete=False) as record:
            record.write(text)
        self.addCleanup(os.unlink, record.name)
        args = type("Args", (), {"admindir": None, "records": [record.name]})
        out = io.StringIO()
        original = build_records.Installed.read
        build_records.Installed.read = classmethod(lambda cls, admindir=None: machine())
        try:
            with contextlib.redirect_stdout(out):
                status = build_records.compare(args)
        finally:
            build_records.Installed.read = original
        return status, out.getvalue()

    def test_each_version_that_differs_is_named_and_only_those(self):
        status, out = self.compare(RECORD)
        self.assertEqual(status, 1)
        lines = out.splitlines()
        self.assertEqual(len(lines), 1, out)
        self.assertIn("the release was built with g++-12 12.2.0-13; here it is 12.2.0-14",
                      lines[0])

    def test_a_package_that_is_not_here(self):
        status, out = self.compare(RECORD.replace("g++-12 (= 12.2.0-13)", "ld (= 1)"))
        self.assertEqual(status, 1)
        self.assertIn("the release was built with ld 1; here it is not installed", out)

    def test_the_same_versions(self):
        status, out = self.compare(RECORD.replace("12.2.0-13", "12.2.0-14"))
        self.assertEqual((status, out), (0, ""))

    def test_what_is_no_package_and_version_is_refused(self):
        with self.assertRaises(SystemExit):
            self.compare(RECORD.replace("g++-12 (= 12.2.0-13)", "g++-12 (>= 12)"))


class Sources(unittest.TestCase):
    def test_built_using_as_apt_takes_it(self):
        self.assertEqual(build_records.relations("libjsoncpp (= 1.9.6-3), openxr (= 1.1~ds-2)"),
                         [("libjsoncpp", "1.9.6-3"), ("openxr", "1.1~ds-2")])


if __name__ == "__main__":
    unittest.main()
