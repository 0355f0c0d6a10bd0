#!/usr/bin/env python3
"""Whether the machine code of downloads and packages stays within what its architecture's oldest
processor has: Debian's baseline for the architecture, read from each file itself.

Every ELF and PE file in the PATHs is checked: a PATH may be a Debian package, a tarball, a zip,
a folder or a single file. The architecture is the file's own (its ELF machine, class, byte order
and float ABI, or its PE machine). ARM and RISC-V programs carry what they were built for in
their build attributes (readelf -A), which the check reads; for the others, whose files record
nothing of the kind, the code is disassembled (objdump) and each instruction that needs more than
the baseline is named, with its extension, where it first appears and how often.

One line per file, "within" or "above"; exit status 0 when every file is within its baseline, 1
when one is not, 2 when a file cannot be read. Each architecture's binutils must be installed
(TRIPLET-objdump for arm64, s390x and ppc64el; the machine's own objdump for x86).

Usage: check_baseline.py PATH...
"""

import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from dataclasses import dataclass


@dataclass(frozen=True)
class Baseline:
    processor: str  # the oldest processor that Debian builds the architecture for
    objdump: str  # the objdump that disassembles it; none where the build attributes tell


# Debian's baselines, as its release notes and its compilers' defaults give them.
BASELINES = {
    "amd64": Baseline("the original x86-64 (SSE2, no SSE3)", "objdump"),
    "i386": Baseline("i686 (the Pentium Pro: CMOV, no MMX or SSE)", "objdump"),
    "arm64": Baseline("ARMv8.0-A", "aarch64-linux-gnu-objdump"),
    "armhf": Baseline("ARMv7-A with VFPv3-D16, without NEON", ""),
    "armel": Baseline("ARMv5TE, soft-float", ""),
    "ppc64el": Baseline("POWER8 (Power ISA 2.07)", "powerpc64le-linux-gnu-objdump"),
    "s390x": Baseline("z196", "s390x-linux-gnu-objdump"),
    "riscv64": Baseline("RV64GC", ""),
}


def mnemonics(*names):
    return "|".join(names)


# What x86 instructions need beyond each baseline: the extension, and the mnemonics (AT&T, as
# objdump writes them, a size suffix allowed) that only it has. Two are missing on purpose: tzcnt
# is bsf with a rep prefix, which compilers emit for any x86 since older processors run it as bsf;
# rdrand and rdseed come from no compiler flag, only from code that asks the processor first
# (libstdc++'s std::random_device, inside the portable builds and the zip).
X86_EXTENSIONS = [
    ("SSE3", mnemonics("addsubp[sd]", "haddp[sd]", "hsubp[sd]", "lddqu", "movddup",
                       "movs[hl]dup", "fisttp[sl]?l?", "monitor", "mwait")),
    ("SSSE3", mnemonics("pabs[bwd]", "palignr", "phadd(w|d|sw)", "phsub(w|d|sw)", "pmaddubsw",
                        "pmulhrsw", "pshufb", "psign[bwd]")),
    ("SSE4.1", mnemonics("blendv?p[sd]", "dpp[sd]", "extractps", "insertps", "movntdqa",
                         "mpsadbw", "packusdw", "pblendvb", "pblendw", "pcmpeqq", "pextr[bdq]",
                         "phminposuw", "pinsr[bdq]", "pmaxs[bd]", "pmaxu[wd]", "pmins[bd]",
                         "pminu[wd]", "pmov[sz]x(bw|bd|bq|wd|wq|dq)", "pmuldq", "pmulld", "ptest",
                         "roundp[sd]", "rounds[sd]")),
    ("SSE4.2", mnemonics("pcmp[ei]str[im]", "pcmpgtq", "crc32[bwlq]?")),
    ("POPCNT", "popcnt[wlq]?"),
    ("LZCNT", "lzcnt[wlq]?"),
    ("BMI1", mnemonics("andn[lq]?", "bextr[lq]?", "blsi[lq]?", "blsmsk[lq]?", "blsr[lq]?")),
    ("BMI2", mnemonics("bzhi[lq]?", "mulx[lq]?", "pdep[lq]?", "pext[lq]?", "rorx[lq]?",
                       "sarx[lq]?", "shlx[lq]?", "shrx[lq]?")),
    ("ADX", "ad[co]x[lq]?"),
    ("MOVBE", "movbe[wlq]?"),
    ("AES and PCLMULQDQ", mnemonics("aes(enc|enclast|dec|declast|imc|keygenassist)",
                                    "pclmul[a-z]*dq")),
    ("SHA", "sha(1|256)[a-z0-9]*"),
    ("PREFETCHW", "prefetchw"),
]
# Beyond the original x86-64 only: every x86-64 processor but the first has these.
X86_64_EXTENSIONS = [
    ("CMPXCHG16B", "cmpxchg16b"),
    ("LAHF and SAHF in 64-bit mode", mnemonics("lahf", "sahf")),
]
X86_VECTOR_REGISTER = re.compile(r"%(ymm|zmm)[0-9]+|%k[0-7]\b")
# VEX and EVEX forms of SSE instructions are named with a leading v and take xmm registers too;
# verr and verw, the only other mnemonics that start with v, take none.
X86_VEX_FORM = re.compile(r"^v[a-z0-9]+$")
X86_PREFIXES = {"rep", "repz", "repnz", "repe", "repne", "lock", "bnd", "notrack", "data16",
                "addr32", "cs", "ds", "es", "fs", "gs", "ss", "xacquire", "xrelease", "rex",
                "rex.w", "rex.wb", "rex.wr", "rex.wx", "rex.b", "rex.r", "rex.x"}

# What AArch64 instructions need beyond ARMv8.0-A: CRC32 and the cryptographic instructions are
# optional in ARMv8.0 and missing from many of its processors.
ARM64_EXTENSIONS = [
    ("LSE atomics (ARMv8.1)", mnemonics("cas[al]*[bh]?", "casp[al]*", "swp[al]*[bh]?",
                                         "ld(add|clr|eor|set|smax|smin|umax|umin)[al]*[bh]?",
                                         "st(add|clr|eor|set|smax|smin|umax|umin)l?[bh]?")),
    ("RDM (ARMv8.1)", "sqrdml[as]h"),
    ("RCpc (ARMv8.3)", "ldapu?r[bh]?|ldapurs[bhw]|stlur[bh]?"),
    ("JSCVT and FCMA (ARMv8.3)", "fjcvtzs|fcmla|fcadd"),
    ("pointer authentication outside the hint space (ARMv8.3)",
     mnemonics("pac(ia|ib|da|db|iza|izb|dza|dzb|ga)", "aut(ia|ib|da|db|iza|izb|dza|dzb)",
               "reta[ab]", "bra[ab]z?", "blra[ab]z?", "eret[ab]", "ldra[ab]", "xpac[id]")),
    ("dot product (ARMv8.2)", "[us]dot|usdot|sudot"),
    ("CRC32", "crc32c?[bhwx]"),
    ("cryptographic extensions", mnemonics("aes(e|d|mc|imc)", "sha1[a-z0-9]*", "sha256[a-z0-9]*",
                                           "sha512[a-z0-9]*", "eor3", "bcax", "rax1", "xar",
                                           "sm3[a-z0-9]*", "sm4e(kd)?", "pmull2?")),
    ("FRINTTS (ARMv8.5)", "frint(32|64)[xz]"),
    ("BF16 and I8MM", "bf(cvtn?2?|dot|mmla|mlal[bt])|[us]mmla|usmmla"),
]
# pmull on 8-bit lanes is ARMv8.0; only the 64-bit form is cryptographic.
ARM64_BASE_FORMS = re.compile(r"^pmull2?\s+v[0-9]+\.8h")
ARM64_SVE_REGISTER = re.compile(r"\bz[0-9]+\.[bhsdq]\b|\bp[0-9]+/[zm]\b")
# libgcc's outline atomics: an LSE instruction right behind the test of the flag that libgcc
# sets when the processor has them (cbz w16), with the ARMv8.0 form behind the branch.
ARM64_OUTLINE_ATOMIC_TEST = re.compile(r"^cbz\s+w16,")

# Scalar instructions of zEC12, z13, z14 and z15 that z196 does not have; the vector facility
# (z13) is told by its registers.
S390X_EXTENSIONS = [
    ("transactional execution (zEC12)", "tbeginc?|tend|tabort|etnd|ntstg"),
    ("execution hints (zEC12)", "bpp|bprp|niai"),
    ("load/store-on-condition 2 (z13)", "(lochi|locghi|lochhi|locfhr?|stocfh)[a-z]*"),
    ("miscellaneous-instruction-extensions 2 and 3 (z14, z15)",
     mnemonics("agh", "bic", "mg", "mgrk", "msc", "msgc", "msrkc", "msgrkc", "sgh", "lgg",
               "lgsc", "stgsc", "llgfsg", "ncrk", "ncgrk", "nnrk", "nngrk", "nork", "nogrk",
               "nxrk", "nxgrk", "ocrk", "ocgrk", "selg?r[a-z]*", "selfhr[a-z]*", "mvcrl")),
]
S390X_VECTOR_REGISTER = re.compile(r"%v[0-9]+\b")

# Power ISA 3.0 (POWER9) and 3.1 (POWER10) are told by objdump itself: restricted to POWER8, it
# writes any later instruction as a .long word, as it writes data.
PPC_BASELINE_OPTION = "-Mpower8"
PPC_NEWEST_OPTION = "-Mpower10"

ARM_ARCHITECTURES = ["Pre-v4", "v4", "v4T", "v5T", "v5TE", "v5TEJ", "v6", "v6KZ", "v6T2",
                     "v6K", "v7", "v6-M", "v6S-M", "v7E-M", "v8", "v8-R", "v8-M.baseline",
                     "v8-M.mainline", "v8.1-A", "v8.2-A", "v8.3-A", "v8.1-M.mainline", "v9"]
ARM_BASELINE = {"armel": ("v5TE", set()), "armhf": ("v7", {"VFPv1", "VFPv2", "VFPv3-D16"})}
# RV64GC: G is I, M, A, F and D with Zicsr and Zifencei; C, and what those are made of.
RISCV_BASELINE = {"i", "m", "a", "f", "d", "c", "zicsr", "zifencei", "zmmul", "zaamo", "zalrsc",
                  "zca", "zcd"}


@dataclass
class Finding:
    extension: str
    mnemonic: str
    address: str
    count: int = 1


def instructions(listing):
    """(address, mnemonic, operands) of each instruction of an objdump -d listing."""
    line_pattern = re.compile(r"^\s*([0-9a-f]+):\s+(\S.*)$")
    for line in listing.splitlines():
        match = line_pattern.match(line)
        if not match:
            continue
        words = match.group(2).split(None, 1)
        yield match.group(1), words[0], words[1].strip() if len(words) > 1 else ""


def add_finding(findings, extension, mnemonic, address):
    key = (extension, mnemonic)
    if key in findings:
        findings[key].count += 1
    else:
        findings[key] = Finding(extension, mnemonic, address)


def x86_findings(listing, arch):
    tables = X86_EXTENSIONS + (X86_64_EXTENSIONS if arch == "amd64" else [])
    compiled = [(name, re.compile(f"^({pattern})$")) for name, pattern in tables]
    findings = {}
    for address, mnemonic, operands in instructions(listing):
        while mnemonic in X86_PREFIXES and operands:
            mnemonic, _, operands = operands.partition(" ")
            operands = operands.strip()
        if X86_VECTOR_REGISTER.search(operands):
            add_finding(findings, "AVX or AVX-512", mnemonic, address)
        elif X86_VEX_FORM.match(mnemonic) and "%xmm" in operands:
            add_finding(findings, "AVX (VEX-encoded SSE)", mnemonic, address)
        elif arch == "i386" and ("%xmm" in operands or "%mm" in operands or mnemonic == "emms"):
            add_finding(findings, "MMX or SSE", mnemonic, address)
        else:
            for name, pattern in compiled:
                if pattern.match(mnemonic):
                    add_finding(findings, name, mnemonic, address)
                    break
    return list(findings.values())


def arm64_findings(listing):
    compiled = [(name, re.compile(f"^({pattern})$")) for name, pattern in ARM64_EXTENSIONS]
    findings = {}
    previous = ""
    for address, mnemonic, operands in instructions(listing):
        text = f"{mnemonic} {operands}"
        if ARM64_SVE_REGISTER.search(operands):
            add_finding(findings, "SVE", mnemonic, address)
        elif not ARM64_BASE_FORMS.match(text):
            for name, pattern in compiled:
                if pattern.match(mnemonic):
                    if not (name.startswith("LSE") and ARM64_OUTLINE_ATOMIC_TEST.match(previous)):
                        add_finding(findings, name, mnemonic, address)
                    break
        previous = text
    return list(findings.values())


def s390x_findings(listing):
    compiled = [(name, re.compile(f"^({pattern})$")) for name, pattern in S390X_EXTENSIONS]
    findings = {}
    for address, mnemonic, operands in instructions(listing):
        if S390X_VECTOR_REGISTER.search(operands):
            add_finding(findings, "the vector facility (z13)", mnemonic, address)
            continue
        for name, pattern in compiled:
            if pattern.match(mnemonic):
                add_finding(findings, name, mnemonic, address)
                break
    return list(findings.values())


def ppc64el_findings(baseline_listing, newest_listing):
    """The words that objdump decodes for POWER10 but not for POWER8."""
    newest = {address: mnemonic for address, mnemonic, _ in instructions(newest_listing)}
    findings = {}
    for address, mnemonic, _ in instructions(baseline_listing):
        later = newest.get(address, ".long")
        if mnemonic == ".long" and later != ".long":
            add_finding(findings, "Power ISA 3.0 or 3.1 (POWER9, POWER10)", later, address)
    return list(findings.values())


def arm_attribute_findings(attributes, arch):
    """What readelf -A's build attributes say above ARMv5TE (armel) or ARMv7 with VFPv3-D16."""
    highest_arch, allowed_fp = ARM_BASELINE[arch]
    tags = dict(re.findall(r"^\s*(Tag_[A-Za-z_]+):\s*(.*?)\s*$", attributes, re.MULTILINE))
    findings = []
    cpu_arch = tags.get("Tag_CPU_arch")
    if cpu_arch is None:
        findings.append(Finding("no Tag_CPU_arch: what it was built for is unknown", "", ""))
    elif cpu_arch not in ARM_ARCHITECTURES or (
            ARM_ARCHITECTURES.index(cpu_arch) > ARM_ARCHITECTURES.index(highest_arch)):
        findings.append(Finding(f"Tag_CPU_arch: {cpu_arch}", "", ""))
    fp_arch = tags.get("Tag_FP_arch")
    if fp_arch is not None and fp_arch not in allowed_fp:
        findings.append(Finding(f"Tag_FP_arch: {fp_arch}", "", ""))
    simd = tags.get("Tag_Advanced_SIMD_arch")
    if simd is not None and simd != "No":
        findings.append(Finding(f"Tag_Advanced_SIMD_arch: {simd}", "", ""))
    return findings


def riscv_attribute_findings(attributes):
    match = re.search(r"Tag_RISCV_arch:\s*\"?([A-Za-z0-9_]+)", attributes)
    if not match:
        return [Finding("no Tag_RISCV_arch: what it was built for is unknown", "", "")]
    arch = match.group(1).lower()
    if not arch.startswith("rv64"):
        return [Finding(f"Tag_RISCV_arch: {arch}", "", "")]
    findings = []
    # rv64i2p1_m2p0_..._zicsr2p0: single letters first, then the named extensions.
    for part in arch[4:].split("_"):
        name = re.sub(r"[0-9]+(p[0-9]+)?$", "", part)
        letters = [name] if len(name) != 1 and name[0] in "szx" else list(name)
        for extension in letters:
            if extension not in RISCV_BASELINE and extension != "g":
                findings.append(Finding(f"the {extension} extension (Tag_RISCV_arch: {arch})", "",
                                        ""))
    return findings


def elf_architecture(header):
    """The Debian architecture of an ELF file from its first 64 bytes, or None."""
    if header[:4] != b"\x7fELF" or len(header) < 52:
        return None
    elf_class, byte_order = header[4], header[5]
    endian = "<" if byte_order == 1 else ">"
    machine = struct.unpack_from(endian + "H", header, 18)[0]
    flags_offset = 48 if elf_class == 2 else 36
    flags = struct.unpack_from(endian + "I", header, flags_offset)[0]
    known = {
        (2, 1, 62): "amd64", (1, 1, 3): "i386", (2, 1, 183): "arm64", (2, 2, 22): "s390x",
        (2, 1, 21): "ppc64el", (2, 1, 243): "riscv64",
    }
    if (elf_class, byte_order, machine) == (1, 1, 40):
        return "armhf" if flags & 0x400 else "armel"  # EF_ARM_ABI_FLOAT_HARD
    return known.get((elf_class, byte_order, machine))


def pe_architecture(data):
    if data[:2] != b"MZ" or len(data) < 64:
        return None
    offset = struct.unpack_from("<I", data, 60)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    machine = struct.unpack_from("<H", data, offset + 4)[0]
    return {0x8664: "amd64", 0x14C: "i386"}.get(machine)


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True, check=False,
                            env=dict(os.environ, LC_ALL="C"))
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {result.stderr.strip()}")
    return result.stdout


def findings_of(path, arch, is_pe):
    objdump = BASELINES[arch].objdump
    if arch in ("armel", "armhf"):
        return arm_attribute_findings(run("readelf", "-A", path), arch)
    if arch == "riscv64":
        return riscv_attribute_findings(run("readelf", "-A", path))
    disassemble = [objdump, "-d", "--no-show-raw-insn", "-w", path]
    if arch == "ppc64el":
        return ppc64el_findings(run(*disassemble, PPC_BASELINE_OPTION),
                                run(*disassemble, PPC_NEWEST_OPTION))
    listing = run(*disassemble)
    if arch in ("amd64", "i386"):
        return x86_findings(listing, arch)
    if arch == "arm64":
        return arm64_findings(listing)
    return s390x_findings(listing)


def describe(findings):
    parts = []
    for finding in findings:
        if finding.mnemonic:
            more = f", {finding.count} in all" if finding.count > 1 else ""
            parts.append(f"{finding.mnemonic} ({finding.extension}) at 0x{finding.address}{more}")
        else:
            parts.append(finding.extension)
    return "; ".join(parts)


def binaries(path, scratch):
    """(name, file) of each member of PATH that may be an ELF or PE file, unpacked into SCRATCH."""
    if os.path.isdir(path):
        for folder, _, files in sorted(os.walk(path)):
            for name in sorted(files):
                full = os.path.join(folder, name)
                if os.path.isfile(full) and not os.path.islink(full):
                    yield from binaries(full, scratch)
        return
    label = os.path.basename(path)
    unpacked = os.path.join(scratch, str(len(os.listdir(scratch))))
    if path.endswith(".deb"):
        os.mkdir(unpacked)
        subprocess.run(["dpkg-deb", "-x", path, unpacked], check=True)
    elif path.endswith((".tar.gz", ".tgz", ".tar.xz", ".tar")):
        with tarfile.open(path) as archive:
            archive.extractall(unpacked, filter="data") if hasattr(tarfile, "data_filter") \
                else archive.extractall(unpacked)
    elif path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            archive.extractall(unpacked)
    else:
        yield label, path
        return
    for folder, _, files in sorted(os.walk(unpacked)):
        for name in sorted(files):
            full = os.path.join(folder, name)
            if os.path.isfile(full) and not os.path.islink(full):
                yield f"{label}: {os.path.relpath(full, unpacked)}", full


def check(paths, out=sys.stdout):
    """Checks every binary in PATHS; returns the exit status."""
    status = 0
    checked = 0
    with tempfile.TemporaryDirectory() as scratch:
        for path in paths:
            for label, file in binaries(path, scratch):
                with open(file, "rb") as opened:
                    header = opened.read(4096)
                arch = elf_architecture(header) or pe_architecture(header)
                if arch is None:
                    if header[:4] == b"\x7fELF" or header[:2] == b"MZ" and b"PE\0\0" in header:
                        print(f"{label}: an architecture that no Debian baseline is known for",
                              file=out)
                        status = max(status, 2)
                    continue
                try:
                    findings = findings_of(file, arch, header[:2] == b"MZ")
                except (RuntimeError, FileNotFoundError) as error:
                    print(f"{label}: cannot be read: {error}", file=out)
                    status = max(status, 2)
                    continue
                checked += 1
                baseline = BASELINES[arch].processor
                if findings:
                    print(f"{label} ({arch}): above {baseline}: {describe(findings)}", file=out)
                    status = max(status, 1)
                else:
                    print(f"{label} ({arch}): within {baseline}", file=out)
    if checked == 0 and status == 0:
        print("no ELF or PE file in " + " ".join(paths), file=out)
        status = 2
    return status


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    sys.exit(check(sys.argv[1:]))
