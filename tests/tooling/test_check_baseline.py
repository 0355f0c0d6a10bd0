"""The baseline check: what it calls above each architecture's baseline, on listings written as
objdump and readelf write them, and on programs compiled for the baseline and above it."""

import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_baseline  # noqa: E402


def listing(*lines):
    return "\n".join(f"  {0x1000 + 4 * index:x}:\t{line}" for index, line in enumerate(lines))


def extensions(findings):
    return sorted({finding.extension for finding in findings})


class Instructions(unittest.TestCase):
    # (architecture, instruction as objdump writes it, the extension it needs or None)
    CASES = [
        ("amd64", "mov    %rsp,%rbp", None),
        ("amd64", "pxor   %xmm0,%xmm0", None),
        ("amd64", "pextrw $0x1,%xmm0,%eax", None),
        ("amd64", "pmaxsw %xmm1,%xmm0", None),
        ("amd64", "tzcnt  %eax,%eax", None),
        ("amd64", "rep stos %rax,%es:(%rdi)", None),
        ("amd64", "cs nopw 0x0(%rax,%rax,1)", None),
        ("amd64", "verw   %ax", None),
        ("amd64", "rdrand %eax", None),
        ("amd64", "movddup %xmm0,%xmm1", "SSE3"),
        ("amd64", "pshufb %xmm1,%xmm0", "SSSE3"),
        ("amd64", "pminud %xmm1,%xmm0", "SSE4.1"),
        ("amd64", "crc32b %al,%eax", "SSE4.2"),
        ("amd64", "popcnt %rax,%rdx", "POPCNT"),
        ("amd64", "lzcnt  %eax,%eax", "LZCNT"),
        ("amd64", "andn   %eax,%ebx,%ecx", "BMI1"),
        ("amd64", "shlx   %rbx,%rax,%rsi", "BMI2"),
        ("amd64", "movbe  (%rdi),%eax", "MOVBE"),
        ("amd64", "lock cmpxchg16b (%rdi)", "CMPXCHG16B"),
        ("amd64", "lahf", "LAHF and SAHF in 64-bit mode"),
        ("amd64", "vpxor  %xmm0,%xmm0,%xmm0", "AVX (VEX-encoded SSE)"),
        ("amd64", "vmovdqu %ymm0,(%rdi)", "AVX or AVX-512"),
        ("amd64", "vpaddd %zmm1,%zmm2,%zmm3{%k1}", "AVX or AVX-512"),
        ("i386", "cmove  %eax,%ecx", None),
        ("i386", "lahf", None),
        ("i386", "fucomip %st(1),%st", None),
        ("i386", "movd   %mm0,%eax", "MMX or SSE"),
        ("i386", "movss  %xmm0,(%esp)", "MMX or SSE"),
        ("i386", "popcnt %eax,%eax", "POPCNT"),
        ("arm64", "ldaxr\tw1, [x0]", None),
        ("arm64", "paciasp", None),
        ("arm64", "pmull\tv0.8h, v1.8b, v2.8b", None),
        ("arm64", "ldadd\tw1, w0, [x2]", "LSE atomics (ARMv8.1)"),
        ("arm64", "casal\tx0, x1, [x2]", "LSE atomics (ARMv8.1)"),
        ("arm64", "stlur\tw0, [x1]", "RCpc (ARMv8.3)"),
        ("arm64", "udot\tv0.4s, v1.16b, v2.16b", "dot product (ARMv8.2)"),
        ("arm64", "crc32cx\tw0, w0, x1", "CRC32"),
        ("arm64", "aese\tv0.16b, v1.16b", "cryptographic extensions"),
        ("arm64", "pmull\tv0.1q, v1.1d, v2.1d", "cryptographic extensions"),
        ("arm64", "pacia\tx0, x1", "pointer authentication outside the hint space (ARMv8.3)"),
        ("arm64", "ld1w\t{z0.s}, p0/z, [x0]", "SVE"),
        ("s390x", "lgr\t%r1,%r2", None),
        ("s390x", "locgre\t%r1,%r2", None),
        ("s390x", "vl\t%v24,0(%r2)", "the vector facility (z13)"),
        ("s390x", "locghinh\t%r1,1", "load/store-on-condition 2 (z13)"),
        ("s390x", "tbegin\t0,65280", "transactional execution (zEC12)"),
        ("s390x", "selgrnh\t%r1,%r2,%r3", "miscellaneous-instruction-extensions 2 and 3 (z14, z15)"),
    ]

    def test_each_instruction_against_its_baseline(self):
        for arch, instruction, extension in self.CASES:
            with self.subTest(arch=arch, instruction=instruction):
                text = listing(instruction)
                if arch in ("amd64", "i386"):
                    found = check_baseline.x86_findings(text, arch)
                elif arch == "arm64":
                    found = check_baseline.arm64_findings(text)
                else:
                    found = check_baseline.s390x_findings(text)
                self.assertEqual(extensions(found), [extension] if extension else [])

    def test_findings_name_the_first_address_and_count_the_rest(self):
        found = check_baseline.x86_findings(
            listing("mov    %rsp,%rbp", "shlx   %rbx,%rax,%rsi", "shlx   %rcx,%rax,%rsi"), "amd64")
        self.assertEqual([(f.mnemonic, f.address, f.count) for f in found],
                         [("shlx", "1004", 2)])

    def test_libgcc_outline_atomics_are_dispatched_at_run_time(self):
        helper = ["adrp\tx16, 192000", "ldrb\tw16, [x16, #3840]", "cbz\tw16, 1010",
                  "casal\tw0, w1, [x2]", "ret"]
        self.assertEqual(check_baseline.arm64_findings(listing(*helper)), [])
        # The same instruction behind any other branch is not.
        unguarded = helper[:2] + ["cbz\tw17, 1010"] + helper[3:]
        self.assertEqual(extensions(check_baseline.arm64_findings(listing(*unguarded))),
                         ["LSE atomics (ARMv8.1)"])

    def test_power_words_that_only_a_later_isa_decodes(self):
        power8 = listing("addi\tr3,r3,1", ".long 0x7c6306f4", ".long 0x0")
        power10 = listing("addi\tr3,r3,1", "extswsli r3,r3,0", ".long 0x0")
        found = check_baseline.ppc64el_findings(power8, power10)
        self.assertEqual([(f.mnemonic, f.address) for f in found], [("extswsli", "1004")])
        self.assertEqual(check_baseline.ppc64el_findings(power8, power8), [])


class Architectures(unittest.TestCase):
    @staticmethod
    def elf_header(elf_class, byte_order, machine, flags=0):
        endian = "<" if byte_order == 1 else ">"
        header = bytearray(64)
        header[:6] = b"\x7fELF" + bytes([elf_class, byte_order])
        header[18:20] = struct.pack(endian + "H", machine)
        struct.pack_into(endian + "I", header, 48 if elf_class == 2 else 36, flags)
        return bytes(header)

    def test_each_debian_architecture_from_its_elf_header(self):
        cases = [
            ((2, 1, 62), "amd64"), ((1, 1, 3), "i386"), ((2, 1, 183), "arm64"),
            ((1, 1, 40, 0x05000400), "armhf"), ((1, 1, 40, 0x05000200), "armel"),
            ((2, 2, 22), "s390x"), ((2, 1, 21), "ppc64el"), ((2, 2, 21), None),
            ((2, 1, 243), "riscv64"), ((1, 1, 243), None), ((2, 1, 8), None),
        ]
        for fields, arch in cases:
            with self.subTest(fields=fields):
                self.assertEqual(check_baseline.elf_architecture(self.elf_header(*fields)), arch)

    def test_pe_machine(self):
        header = bytearray(256)
        header[:2] = b"MZ"
        struct.pack_into("<I", header, 60, 128)
        header[128:132] = b"PE\0\0"
        for machine, arch in [(0x8664, "amd64"), (0x14C, "i386"), (0xAA64, None)]:
            struct.pack_into("<H", header, 132, machine)
            self.assertEqual(check_baseline.pe_architecture(bytes(header)), arch)


class Attributes(unittest.TestCase):
    ARMHF = """Attribute Section: aeabi
File Attributes
  Tag_CPU_name: "7-A"
  Tag_CPU_arch: v7
  Tag_CPU_arch_profile: Application
  Tag_FP_arch: VFPv3-D16
  Tag_ABI_VFP_args: VFP registers
"""

    def arm(self, text, arch):
        return [finding.extension for finding in check_baseline.arm_attribute_findings(text, arch)]

    def test_arm_build_attributes(self):
        armel = self.ARMHF.replace("v7", "v5TE").replace('"7-A"', '"5TE"').replace(
            "  Tag_FP_arch: VFPv3-D16\n", "")
        cases = [
            (self.ARMHF, "armhf", []),
            (self.ARMHF.replace("VFPv3-D16", "VFPv3"), "armhf", ["Tag_FP_arch: VFPv3"]),
            (self.ARMHF.replace("VFPv3-D16", "VFPv4"), "armhf", ["Tag_FP_arch: VFPv4"]),
            (self.ARMHF + "  Tag_Advanced_SIMD_arch: NEONv1\n", "armhf",
             ["Tag_Advanced_SIMD_arch: NEONv1"]),
            (self.ARMHF.replace("v7\n", "v8\n"), "armhf", ["Tag_CPU_arch: v8"]),
            (armel, "armel", []),
            (armel.replace("v5TE\n", "v4T\n"), "armel", []),
            (self.ARMHF, "armel", ["Tag_CPU_arch: v7", "Tag_FP_arch: VFPv3-D16"]),
            (armel.replace("v5TE\n", "v6\n"), "armel", ["Tag_CPU_arch: v6"]),
            ("Attribute Section: aeabi\n", "armel",
             ["no Tag_CPU_arch: what it was built for is unknown"]),
        ]
        for text, arch, expected in cases:
            with self.subTest(arch=arch, text=text):
                self.assertEqual(self.arm(text, arch), expected)

    def test_riscv_build_attributes(self):
        gc = "rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0_zmmul1p0"
        cases = [
            (gc, []),
            ("rv64imafdc_zicsr_zifencei", []),
            ("rv64gc", []),
            (gc + "_zba1p0_zbb1p0", ["zba", "zbb"]),
            ("rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_v1p0_zicsr2p0", ["v"]),
            ("rv32i2p1_m2p0", None),
        ]
        for arch, expected in cases:
            with self.subTest(arch=arch):
                found = check_baseline.riscv_attribute_findings(
                    f'Attribute Section: riscv\nFile Attributes\n  Tag_RISCV_arch: "{arch}"\n')
                texts = [finding.extension for finding in found]
                if expected is None:
                    self.assertEqual(texts, [f"Tag_RISCV_arch: {arch}"])
                else:
                    self.assertEqual([text.split()[1] for text in texts], expected)


@unittest.skipUnless(shutil.which("gcc"), "no C compiler")
class CompiledPrograms(unittest.TestCase):
    """Programs built for the baseline and above it, the way a flag in a build would build them,
    checked as files, inside an archive and beside others."""

    SOURCE = r"""
#include <stdatomic.h>
#include <stdlib.h>
atomic_int counter;
int main(int argc, char **argv) {
    unsigned long value = strtoul(argc > 1 ? argv[1] : "7", 0, 0);
    atomic_fetch_add(&counter, 1);
    return (int)((value << argc) + __builtin_popcountl(value)) + atomic_load(&counter);
}
"""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        with open(os.path.join(self.folder, "program.c"), "w") as source:
            source.write(self.SOURCE)

    def build(self, compiler, name, *flags):
        if not shutil.which(compiler):
            self.skipTest(f"no {compiler}")
        output = os.path.join(self.folder, name)
        subprocess.run([compiler, "-O2", *flags, "-o", output,
                        os.path.join(self.folder, "program.c")], check=True)
        return output

    def status_and_report(self, *paths):
        out = io.StringIO()
        return check_baseline.check(list(paths), out), out.getvalue()

    def test_x86_64(self):
        baseline = self.build("gcc", "baseline")
        raised = self.build("gcc", "raised", "-march=x86-64-v3")
        self.assertEqual(self.status_and_report(baseline),
                         (0, "baseline (amd64): within the original x86-64 (SSE2, no SSE3)\n"))
        status, report = self.status_and_report(baseline, raised)
        self.assertEqual(status, 1)
        self.assertIn("baseline (amd64): within", report)
        self.assertRegex(report, r"raised \(amd64\): above the original x86-64 .*\(BMI2\)")

    def test_aarch64(self):
        baseline = self.build("aarch64-linux-gnu-gcc", "baseline")
        raised = self.build("aarch64-linux-gnu-gcc", "raised", "-march=armv8.1-a")
        self.assertEqual(self.status_and_report(baseline)[0], 0)
        status, report = self.status_and_report(raised)
        self.assertEqual(status, 1)
        self.assertIn("(LSE atomics (ARMv8.1))", report)

    def test_inside_an_archive(self):
        raised = self.build("gcc", "raised", "-march=x86-64-v3")
        tarball = os.path.join(self.folder, "download.tar.gz")
        with tarfile.open(tarball, "w:gz") as archive:
            archive.add(raised, arcname="download/xyloq-probe")
            archive.add(os.path.join(self.folder, "program.c"), arcname="download/README")
        status, report = self.status_and_report(tarball)
        self.assertEqual(status, 1)
        self.assertRegex(report, r"^download\.tar\.gz: download/xyloq-probe \(amd64\): above ")
        self.assertNotIn("README", report)

    def test_nothing_to_check_is_an_error(self):
        self.assertEqual(self.status_and_report(os.path.join(self.folder, "program.c"))[0], 2)


if __name__ == "__main__":
    unittest.main()
