#!/usr/bin/python3
"""Every record of a release's builds (each .buildinfo file: dpkg's, and those of the Windows zip
and the portable tarballs) as a rebuilder reads it, with Debian's own parsers: dpkg's (Perl's
Dpkg::Control, Dpkg::Checksums, Dpkg::Deps, Dpkg::Version) and python-debian's (deb822.BuildInfo).
Each must hold the fields that deb-buildinfo(5) requires, in the forms those parsers take; its
checksums must be those of the release's files; it must name no build path; and it must name each
package that its build used (USED: lines of RECORD PACKAGE VERSION, packages_used.sh, run in the
root that built the release) at the version that the build used. Its Architecture is that of
the programs it describes (win64 for Windows), and dpkg's records hold the DEB_BUILD_OPTIONS that
the release was built with (OPTIONS), with parallel=4 where they name no count: no machine's own.

Usage: check_build_records.py RELEASE_DIR USED OPTIONS
Run with Debian's Python, which has python3-debian.
"""

import email.utils
import hashlib
import json
import os
import re
import subprocess
import sys

from debian import deb822
from debian.debian_support import Version

REQUIRED = ("Format", "Source", "Architecture", "Version", "Checksums-Md5", "Checksums-Sha1",
            "Checksums-Sha256", "Build-Architecture")

# dpkg's reading of one record: its fields, its checksums and its dependencies, as JSON, or the
# error that dpkg's parsers give.
DPKG_READER = r"""
use strict;
use warnings;
use JSON::PP;
use Dpkg::Control;
use Dpkg::Checksums;
use Dpkg::Deps;
use Dpkg::Version;
my $control = Dpkg::Control->new(type => CTRL_FILE_BUILDINFO);
$control->load($ARGV[0]);
my $checksums = Dpkg::Checksums->new();
$checksums->add_from_control($control, use_files_for_md5 => 0);
my %files;
for my $file ($checksums->get_files()) {
    $files{$file} = { size => $checksums->get_size($file), %{$checksums->get_checksum($file)} };
}
my @depends;
my $field = $control->{'Installed-Build-Depends'} // '';
my $deps = deps_parse($field, reduce_arch => 0, union => 0);
die "Installed-Build-Depends: not a list of dependencies\n" unless defined $deps;
for my $dep ($deps->get_deps()) {
    die "Installed-Build-Depends: an alternative: $dep\n" unless $dep->isa('Dpkg::Deps::Simple');
    die "Installed-Build-Depends: $dep is no (= version)\n"
        unless defined $dep->{relation} && $dep->{relation} eq REL_EQ;
    my $version = Dpkg::Version->new($dep->{version});
    die "Installed-Build-Depends: $dep: not a version\n" unless $version->is_valid();
    push @depends, [$dep->{package} . (defined $dep->{archqual} ? ":$dep->{archqual}" : ''),
        "$dep->{version}"];
}
die "Version: not a version\n" unless Dpkg::Version->new($control->{Version})->is_valid();
print encode_json({ fields => { map { $_ => $control->{$_} } keys %$control },
    files => \%files, depends => \@depends });
"""


def dpkg_reading(path):
    """dpkg's reading of the record, or the error it gives."""
    result = subprocess.run(["perl", "-e", DPKG_READER, path], capture_output=True, text=True)
    if result.returncode != 0:
        return None, result.stderr.strip()
    return json.loads(result.stdout), None


# The architecture of the programs that each build makes, as its record must name it.
ARCHITECTURES = {"win64": "win64", "linux-x86_64": "amd64", "linux-aarch64": "arm64",
                 "amd64": "amd64", "arm64": "arm64", "armhf": "armhf"}


def problems_of(path, release_dir, used, architecture=None, options=None):
    """What a rebuilder would find wrong with the record at PATH, a list of sentences; with
    ARCHITECTURE, the one its programs must be named for; with OPTIONS, the DEB_BUILD_OPTIONS that
    the build was given."""
    problems = []
    reading, error = dpkg_reading(path)
    if error:
        return [f"dpkg's parsers refuse it: {error}"]
    fields = reading["fields"]
    problems += [f"no {name} field" for name in REQUIRED if not fields.get(name)]
    if fields.get("Format") != "1.0":
        problems.append(f"Format is {fields.get('Format')!r}, not 1.0")
    if "Build-Path" in fields:
        problems.append("it names the build's path")
    if "Build-Date" in fields:
        try:
            email.utils.parsedate_to_datetime(fields["Build-Date"])
        except (TypeError, ValueError):
            problems.append(f"Build-Date is no date of a changelog entry: {fields['Build-Date']}")
    for arch in [fields.get("Build-Architecture", "")] + fields.get("Architecture", "").split():
        if not re.fullmatch(r"[a-z0-9][a-z0-9-]*", arch):
            problems.append(f"{arch!r} is no architecture's name")

    if architecture and architecture not in fields.get("Architecture", "").split():
        problems.append(f"Architecture is {fields.get('Architecture')!r}, not {architecture}")

    # python-debian's reading must agree with dpkg's.
    with open(path, encoding="utf-8") as text:
        record = deb822.BuildInfo(text)
    theirs = [(r[0]["name"] + (":" + r[0]["archqual"] if r[0].get("archqual") else ""),
               r[0]["version"][1]) for r in record.relations["installed-build-depends"]]
    ours = [tuple(d) for d in reading["depends"]]
    if theirs != ours:
        problems.append("python-debian reads Installed-Build-Depends otherwise than dpkg")
    for _, version in ours:
        Version(version)  # raises on what is no version
    try:
        environment = dict(record.get_environment())
    except ValueError as e:
        problems.append(f"Environment: {e}")
        environment = {}
    if any(not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) for name in environment):
        problems.append("Environment names what is no variable")
    if options is not None and "DEB_BUILD_OPTIONS" in environment:
        given = set(options.split())
        if not any(o.startswith("parallel=") for o in given):
            given.add("parallel=4")
        recorded = set(environment["DEB_BUILD_OPTIONS"].split())
        if recorded != given:
            problems.append(f"DEB_BUILD_OPTIONS are {' '.join(sorted(recorded))}, not"
                            f" {' '.join(sorted(given))}")

    # The files it lists are the release's, with their sizes and checksums.
    for name, sums in reading["files"].items():
        file = os.path.join(release_dir, name)
        if not os.path.isfile(file):
            problems.append(f"it lists {name}, which the release lacks")
            continue
        with open(file, "rb") as download:
            data = download.read()
        if int(sums["size"]) != len(data):
            problems.append(f"{name}: size {sums['size']}, not {len(data)}")
        for algorithm, digest in (("md5", hashlib.md5), ("sha1", hashlib.sha1),
                                  ("sha256", hashlib.sha256)):
            if sums.get(algorithm) != digest(data).hexdigest():
                problems.append(f"{name}: its {algorithm} is not the file's")

    # Each package its build used, at the version used.
    named = {}
    for package, version in ours:
        named.setdefault(package.partition(":")[0], set()).add(version)
    for package, version in used:
        if package not in named:
            problems.append(f"it does not name {package}, which its build used")
        elif version not in named[package]:
            problems.append(f"it names {package} {', '.join(sorted(named[package]))}; its build"
                            f" used {version}")
    return problems


def record_key(name):
    """The build that a record describes, as packages_used.sh names it: win64, linux-x86_64,
    linux-aarch64, or the Debian architecture of dpkg's .buildinfo."""
    match = re.fullmatch(r"xyloq-probe-[^_]*-(win64|linux-x86_64|linux-aarch64)\.buildinfo", name)
    if match:
        return match.group(1)
    match = re.fullmatch(r"xyloq-probe_[^_]*_([a-z0-9]+)\.buildinfo", name)
    return match.group(1) if match else None


def main(release_dir, used_file, options):
    used = {}
    with open(used_file, encoding="utf-8") as lines:
        for line in lines:
            key, package, version = line.split()
            used.setdefault(key, []).append((package, version))
    records = sorted(n for n in os.listdir(release_dir) if n.endswith(".buildinfo"))
    expected = {"win64", "linux-x86_64", "linux-aarch64", "amd64", "arm64", "armhf"}
    failed = False
    found = {record_key(n) for n in records}
    if found != expected:
        print(f"FAIL: records of {sorted(filter(None, found))}, not of {sorted(expected)}")
        failed = True
    for name in records:
        key = record_key(name)
        problems = problems_of(os.path.join(release_dir, name), release_dir, used.get(key, []),
                               ARCHITECTURES.get(key), options)
        for problem in problems:
            print(f"FAIL: {name}: {problem}")
        if not problems:
            print(f"ok    {name}")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
