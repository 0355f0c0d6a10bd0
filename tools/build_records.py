#!/usr/bin/env python3
"""The records of what a release's downloads were built with, in Debian's .buildinfo format.

  record   writes the record of one download that Debian's own .buildinfo does not describe
           (the Windows zip, a portable tarball): the download's checksums, the machine's
           architecture, the exact version of every package installed where it was built that
           its build uses, the packages named and all they depend on, Essential packages among
           them, as dpkg-genbuildinfo does; the source packages it carries (Built-Using); the
           variables of the environment that change its bytes, when set.
  compare  reads records (dpkg's .buildinfo too) and names each package whose version differs
           from what the machine, or the root whose dpkg database is given, holds: "the release
           was built with PACKAGE VERSION; here it is OTHER". Exits 1 when any differs.
  sources  prints the Built-Using source packages of records as PACKAGE=VERSION, one a line.
  extend   adds to a .buildinfo that dpkg wrote the packages named and all they depend on: dpkg
           names a cross build's native toolchain, not the cross compiler that built it.

Python's standard library alone: it runs before anything is installed.
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys

# What can change the bytes of the builds that these records describe, as dpkg-genbuildinfo keeps
# its own list: the compilers and their flags (CMake reads them on its first run) and the clock
# and locale that tools may take.
ENVIRONMENT = ("CC", "CXX", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "SOURCE_DATE_EPOCH",
               "LANG", "LC_ALL")

DPKG_FIELDS = "\t".join(("${binary:Package}", "${Version}", "${Essential}", "${Pre-Depends}",
                         "${Depends}", "${Provides}", "${db:Status-Abbrev}")) + "\n"


class Installed:
    """The packages that a dpkg database holds installed."""

    def __init__(self, lines):
        self.versions = {}  # name (with :arch where dpkg gives it) -> version
        self.depends = {}
        self.essential = []
        self.providers = {}  # a name, its own or provided, -> the packages that answer to it
        for line in lines:
            if not line:
                continue
            name, version, essential, pre_depends, depends, provides, status = line.split("\t")
            if not status.startswith("ii"):
                continue
            self.versions[name] = version
            self.depends[name] = ", ".join(f for f in (pre_depends, depends) if f)
            if essential == "yes":
                self.essential.append(name)
            for answer in [name] + [p.split()[0] for p in provides.split(",") if p.strip()]:
                self.providers.setdefault(plain(answer), []).append(name)

    @classmethod
    def read(cls, admindir=None):
        command = ["dpkg-query", "-W", "-f", DPKG_FIELDS]
        if admindir:
            command.insert(1, "--admindir=" + admindir)
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        return cls(out.split("\n"))

    def versions_of(self, package):
        """The versions installed of a package as a record names it: with its architecture, or
        by name alone, as dpkg names it where the machine has one architecture, and as
        dpkg-genbuildinfo names every package."""
        if package in self.versions:
            return {self.versions[package]}
        if ":" in package:
            return {self.versions[plain(package)]} if plain(package) in self.versions else set()
        return {v for name, v in self.versions.items() if plain(name) == package}

    def answering(self, relation, depender_arch, native):
        """The installed packages that answer to one relation ("a:any (>= 1)") of a package of
        DEPENDER_ARCH, by name alone: of its architecture where there are several, as dpkg
        resolves a dependency without an architecture, else of the native one, else any."""
        name, _, arch = relation.split()[0].partition(":")
        found = self.providers.get(name, [])
        if arch and arch not in ("any", "native"):
            return [p for p in found if arch_of(p, native) == arch]
        for wanted in (depender_arch, native):
            same = [p for p in found if arch_of(p, native) == wanted]
            if same:
                return same
        return found

    def closure(self, names, native):
        """The packages named, the Essential ones, and all they depend on, installed."""
        seen = set()
        pending = [p for p in self.essential if arch_of(p, native) == native]
        for name in names:
            found = self.answering(name, native, native)
            if not found:
                raise SystemExit(f"build_records.py: {name} is not installed")
            pending += found
        while pending:
            package = pending.pop()
            if package in seen:
                continue
            seen.add(package)
            for relation in split_relations(self.depends[package]):
                for alternative in relation:
                    pending += self.answering(alternative, arch_of(package, native), native)
        return sorted(seen)


def arch_of(package, native):
    return package.partition(":")[2] or native


def plain(name):
    return name.partition(":")[0]


def split_relations(field):
    """A Depends field as a list of relations, each a list of alternatives."""
    return [[a.strip() for a in r.split("|")] for r in field.split(",") if r.strip()]


def read_text(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def parse_deb822(text):
    """The fields of one deb822 paragraph (a .buildinfo file), continuation lines kept."""
    fields, name = {}, None
    for line in text.splitlines():
        if line.startswith((" ", "\t")) and name:
            fields[name] += "\n" + line[1:]
        elif line.strip():
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def relations(field):
    """An Installed-Build-Depends or Built-Using field as (package, version) pairs."""
    pairs = []
    for entry in field.replace("\n", " ").split(","):
        match = re.fullmatch(r"\s*(\S+)\s*\(=\s*(\S+)\)\s*", entry)
        if match:
            pairs.append(match.groups())
        elif entry.strip():
            raise SystemExit(f"build_records.py: no package (= version): {entry.strip()}")
    return pairs


def depends_lines(installed, packages, build_architecture):
    native = ":" + build_architecture
    return [f" {p.removesuffix(native)} (= {installed.versions[p]})" for p in packages]


def write_record(args):
    installed = Installed.read(args.admindir)
    with open(args.download, "rb") as download:
        data = download.read()
    name = os.path.basename(args.download)
    lines = ["Format: 1.0", "Source: xyloq-probe", "Architecture: " + args.architecture,
             "Version: " + args.version]
    for field, digest in (("Md5", hashlib.md5), ("Sha1", hashlib.sha1), ("Sha256", hashlib.sha256)):
        lines += [f"Checksums-{field}:", f" {digest(data).hexdigest()} {len(data)} {name}"]
    lines += ["Build-Origin: Debian", "Build-Architecture: " + args.build_architecture,
              "Build-Date: " + args.date]
    if args.built_using:
        using = sorted(tuple(s.split("=", 1)) for s in args.built_using)
        lines.append("Built-Using: " + ", ".join(f"{p} (= {v})" for p, v in using))
    packages = installed.closure(args.uses, args.build_architecture)
    lines.append("Installed-Build-Depends:")
    lines.append(",\n".join(depends_lines(installed, packages, args.build_architecture)))
    environment = [f' {v}="{os.environ[v]}"' for v in ENVIRONMENT if v in os.environ]
    if environment:
        lines += ["Environment:"] + environment
    sys.stdout.write("\n".join(lines) + "\n")


def compare(args):
    installed = Installed.read(args.admindir)
    status = 0
    for path in args.records:
        fields = parse_deb822(read_text(path))
        for package, version in relations(fields.get("Installed-Build-Depends", "")):
            here = installed.versions_of(package)
            if here != {version}:
                other = ", ".join(sorted(here)) if here else "not installed"
                print(f"{os.path.basename(path)}: the release was built with {package} {version};"
                      f" here it is {other}")
                status = 1
    return status


def extend(args):
    installed = Installed.read(args.admindir)
    text = read_text(args.record)
    fields = parse_deb822(text)
    field = fields["Installed-Build-Depends"]
    recorded = relations(field)
    named = {package for package, _ in recorded}
    lines = [f" {p} (= {v})" for p, v in recorded]
    added = installed.closure(args.uses, args.build_architecture)
    lines += [line for line in depends_lines(installed, added, args.build_architecture)
              if line.split()[0] not in named]
    old = "Installed-Build-Depends:" + field.replace("\n", "\n ")
    new = "Installed-Build-Depends:" + "\n" + ",\n".join(sorted(lines))
    if old not in text:
        raise SystemExit(f"build_records.py: {args.record}: no Installed-Build-Depends to extend")
    with open(args.record, "w", encoding="utf-8") as record:
        record.write(text.replace(old, new))


def sources(args):
    for path in args.records:
        fields = parse_deb822(read_text(path))
        for package, version in relations(fields.get("Built-Using", "")):
            print(f"{package}={version}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    record = commands.add_parser("record")
    record.set_defaults(run=write_record)
    record.add_argument("download")
    record.add_argument("--architecture", required=True)
    record.add_argument("--build-architecture", required=True)
    record.add_argument("--version", required=True)
    record.add_argument("--date", required=True)
    record.add_argument("--uses", nargs="+", required=True)
    record.add_argument("--built-using", nargs="*", default=[])
    record.add_argument("--admindir")
    check = commands.add_parser("compare")
    check.set_defaults(run=compare)
    check.add_argument("--admindir")
    check.add_argument("records", nargs="+")
    more = commands.add_parser("extend")
    more.set_defaults(run=extend)
    more.add_argument("record")
    more.add_argument("--build-architecture", required=True)
    more.add_argument("--uses", nargs="+", required=True)
    more.add_argument("--admindir")
    using = commands.add_parser("sources")
    using.set_defaults(run=sources)
    using.add_argument("records", nargs="+")
    args = parser.parse_args(argv)
    return args.run(args) or 0


if __name__ == "__main__":
    sys.exit(main())
