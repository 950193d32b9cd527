#!/usr/bin/env python3
"""Instruction-set guard for the per-ISA build scheme.

scan FILE...
    Disassembles each file (object, static library or executable) with
    `objdump -d -C --no-show-raw-insn` and checks every function:
      - a function that contains a VEX/EVEX instruction (mnemonic starting
        with "v", the VEX-encoded BMI and mask-register instructions) or a
        %ymm/%zmm operand must belong to olv::avx2_kernels, or be a function
        whose name ends in "_avx2";
      - no other function may contain an instruction beyond SSE2 (SSE3,
        SSSE3, SSE4.1, SSE4.2, POPCNT, AES, ...).
    Options:
      --require-avx2-kernels  also fail when no function of
                              olv::avx2_kernels contains a VEX instruction
                              (the scan would then prove nothing).
      --optional FILE         scan FILE only when it exists.
    Exit status 0 when every check passes, 1 on a violation, 2 on a usage
    or tool error.

emulate --cpu MODEL [--expect-sigill] -- PROGRAM [ARG...]
    Runs PROGRAM under `qemu-x86_64 -cpu MODEL`. Without qemu-x86_64 it
    prints a message and exits with status 77 (the CTest skip code). With
    --expect-sigill the run must end with SIGILL (status 0 then), otherwise
    it must succeed.

self-test
    Checks the scanner on built-in disassembly text.
"""

import argparse
import os
import re
import resource
import shutil
import signal
import subprocess
import sys

SKIP_CODE = 77

# Instructions beyond SSE2 that have no VEX prefix (VEX forms start with "v"
# and are caught by the VEX rule).
BEYOND_SSE2 = {
    # SSE3
    "addsubps", "addsubpd", "haddps", "haddpd", "hsubps", "hsubpd", "lddqu", "movddup", "movshdup",
    "movsldup", "fisttp", "fisttps", "fisttpl", "fisttpll", "monitor", "mwait",
    # SSSE3
    "pabsb", "pabsw", "pabsd", "palignr", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd", "phsubsw",
    "pmaddubsw", "pmulhrsw", "pshufb", "psignb", "psignw", "psignd",
    # SSE4.1
    "blendpd", "blendps", "blendvpd", "blendvps", "pblendvb", "pblendw", "dppd", "dpps", "extractps",
    "insertps", "movntdqa", "mpsadbw", "packusdw", "pcmpeqq", "pextrb", "pextrd", "pextrq", "phminposuw",
    "pinsrb", "pinsrd", "pinsrq", "pmaxsb", "pmaxsd", "pmaxud", "pmaxuw", "pminsb", "pminsd", "pminud",
    "pminuw", "pmovsxbw", "pmovsxbd", "pmovsxbq", "pmovsxwd", "pmovsxwq", "pmovsxdq", "pmovzxbw",
    "pmovzxbd", "pmovzxbq", "pmovzxwd", "pmovzxwq", "pmovzxdq", "pmuldq", "pmulld", "ptest", "roundps",
    "roundpd", "roundss", "roundsd",
    # SSE4.2, POPCNT, LZCNT
    "pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm", "pcmpgtq", "crc32", "crc32b", "crc32w", "crc32l",
    "crc32q", "popcnt", "lzcnt",
    # AES, PCLMULQDQ, SHA
    "aesenc", "aesenclast", "aesdec", "aesdeclast", "aesimc", "aeskeygenassist", "pclmulqdq",
    "pclmullqlqdq", "pclmulhqlqdq", "pclmullqhqdq", "pclmulhqhqdq", "sha1rnds4", "sha1nexte", "sha1msg1",
    "sha1msg2", "sha256rnds2", "sha256msg1", "sha256msg2",
    # SSE4a
    "extrq", "insertq", "movntss", "movntsd",
}

# VEX-encoded instructions whose mnemonics do not start with "v".
VEX_OTHER = {
    "andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep", "pext", "rorx", "sarx", "shlx",
    "shrx",
}
VEX_MASK_PREFIXES = ("kmov", "kand", "kor", "kxor", "kxnor", "knot", "kshift", "ktest", "kadd", "kunpck")
# Mnemonics starting with "v" that are not VEX-encoded.
NOT_VEX = {"verr", "verw"}

PREFIXES = {"rep", "repz", "repe", "repnz", "repne", "lock", "bnd", "notrack", "data16", "addr32", "cs", "ds",
            "es", "ss", "fs", "gs", "xacquire", "xrelease", "rex", "rex.w", "rex.b", "rex.r", "rex.x"}

FUNCTION_RE = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION_RE = re.compile(r"^\s+[0-9a-f]+:\s+(.*)$")
FILE_RE = re.compile(r"^(\S.*):\s+file format\s")
# Operator names whose characters would upset the bracket counting.
OPERATOR_RE = re.compile(r"operator\s*(<<=|>>=|<=>|<<|>>|<=|>=|->\*|->|<|>|\(\)|\[\])")


def function_name(signature):
    """The qualified name of a demangled symbol, without parameters, return
    type or clone suffixes."""
    text = signature.replace("(anonymous namespace)", "{anonymous}")
    text = OPERATOR_RE.sub("operator@", text)
    text = text.replace("operator ", "operator_")
    depth = 0
    end = len(text)
    for i, ch in enumerate(text):
        if ch in "<{[":
            depth += 1
        elif ch in ">}]":
            depth -= 1
        elif ch == "(" and depth == 0:
            end = i
            break
    name = text[:end].strip()
    # Drop a leading return type (template functions): the last blank at
    # template depth 0 separates it from the name.
    depth = 0
    cut = -1
    for i, ch in enumerate(name):
        if ch in "<{[(":
            depth += 1
        elif ch in ">}])":
            depth -= 1
        elif ch == " " and depth == 0:
            cut = i
    if cut >= 0:
        name = name[cut + 1:]
    return name


# Namespaces whose every function is compiled for AVX2 and runs only when
# the processor has it.
AVX2_NAMESPACES = ("olv::avx2_kernels::", "compute_pass_avx2::")


def may_use_avx(name):
    return name.startswith(AVX2_NAMESPACES) or name.endswith("_avx2")


def mnemonic_of(text):
    tokens = text.split()
    while tokens and tokens[0] in PREFIXES:
        tokens = tokens[1:]
    if not tokens:
        return "", ""
    return tokens[0], " ".join(tokens[1:])


def is_vex(mnemonic, operands):
    if mnemonic.startswith("v") and mnemonic not in NOT_VEX:
        return True
    if mnemonic in VEX_OTHER or mnemonic.startswith(VEX_MASK_PREFIXES):
        return True
    return "%ymm" in operands or "%zmm" in operands


def is_beyond_sse2(mnemonic):
    return mnemonic in BEYOND_SSE2


def scan_text(lines, label):
    """Returns (violations, number of functions, number of AVX2 kernel
    functions with VEX code)."""
    violations = []
    functions = 0
    avx2_kernels_with_vex = 0
    current = None
    current_file = label
    reported = set()
    vex_seen = set()

    for line in lines:
        line = line.rstrip("\n")
        match = FILE_RE.match(line)
        if match:
            current_file = match.group(1)
            current = None
            continue
        match = FUNCTION_RE.match(line)
        if match:
            current = match.group(1)
            functions += 1
            continue
        if current is None:
            continue
        match = INSTRUCTION_RE.match(line)
        if not match:
            continue
        mnemonic, operands = mnemonic_of(match.group(1))
        if not mnemonic or mnemonic.startswith("("):
            continue
        name = function_name(current)
        key = (current_file, current)
        if is_vex(mnemonic, operands):
            if may_use_avx(name):
                if name.startswith("olv::avx2_kernels::") and key not in vex_seen:
                    vex_seen.add(key)
                    avx2_kernels_with_vex += 1
            elif key not in reported:
                reported.add(key)
                violations.append("%s: %s: AVX instruction outside olv::avx2_kernels: %s %s"
                                  % (current_file, current, mnemonic, operands))
        elif is_beyond_sse2(mnemonic) and not may_use_avx(name) and key not in reported:
            reported.add(key)
            violations.append("%s: %s: instruction beyond SSE2 in baseline code: %s %s"
                              % (current_file, current, mnemonic, operands))
    return violations, functions, avx2_kernels_with_vex


def disassemble(path):
    objdump = shutil.which("objdump")
    if objdump is None:
        print("check_isa: objdump not found (Debian package binutils)", file=sys.stderr)
        sys.exit(2)
    process = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, universal_newlines=True)
    if process.returncode != 0:
        print("check_isa: objdump failed on %s:\n%s" % (path, process.stderr), file=sys.stderr)
        sys.exit(2)
    return process.stdout.splitlines()


def command_scan(args):
    files = list(args.files)
    for optional in args.optional or []:
        if optional and os.path.exists(optional):
            files.append(optional)
        elif optional:
            print("check_isa: %s does not exist yet, not scanned" % optional)
    if not files:
        print("check_isa: nothing to scan", file=sys.stderr)
        return 2
    failed = False
    total_kernels = 0
    for path in files:
        if not os.path.exists(path):
            print("check_isa: %s does not exist" % path, file=sys.stderr)
            return 2
        violations, functions, kernels = scan_text(disassemble(path), path)
        total_kernels += kernels
        print("check_isa: %s: %d functions, %d AVX2 kernel functions with VEX code, %d violations"
              % (path, functions, kernels, len(violations)))
        if functions == 0:
            print("check_isa: %s: no functions found in the disassembly" % path, file=sys.stderr)
            failed = True
        for violation in violations:
            print(violation)
        failed = failed or bool(violations)
    if args.require_avx2_kernels and total_kernels == 0:
        print("check_isa: no function of olv::avx2_kernels contains AVX code: the AVX2 kernels are missing "
              "or were not compiled for AVX2", file=sys.stderr)
        failed = True
    return 1 if failed else 0


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def command_emulate(args):
    qemu = shutil.which("qemu-x86_64")
    if qemu is None:
        print("check_isa: qemu-x86_64 not found (Debian package qemu-user): emulated run skipped")
        return SKIP_CODE
    program = list(args.program)
    if program and program[0] == "--":
        program = program[1:]
    if not program:
        print("check_isa: no program given", file=sys.stderr)
        return 2
    command = [qemu, "-cpu", args.cpu] + program
    print("check_isa: running " + " ".join(command))
    sys.stdout.flush()
    # An expected SIGILL must not leave a core file behind.
    process = subprocess.run(command, preexec_fn=no_core_files)
    code = process.returncode
    if args.expect_sigill:
        if code == -signal.SIGILL or code == 128 + signal.SIGILL:
            print("check_isa: ended with SIGILL as expected")
            return 0
        print("check_isa: expected SIGILL under -cpu %s, got exit status %d" % (args.cpu, code), file=sys.stderr)
        return 1
    if code != 0:
        print("check_isa: program failed under -cpu %s with status %d" % (args.cpu, code), file=sys.stderr)
        return 1
    return 0


SELF_TEST_TEXT = """
lib.a(good.o):     file format elf64-x86-64

0000000000000000 <olv::avx2_kernels::(anonymous namespace)::box(int) [clone .isra.0]>:
   0:	vpaddd %ymm0,%ymm1,%ymm2
   4:	pshufb %xmm0,%xmm1
0000000000000010 <olv::blur_box_bpp1_avx2(olv::image_unified<olv::image_simple<1, unsigned char> >&, int, bool, bool)>:
  10:	vzeroupper
0000000000000018 <compute_pass_avx2::photo_view(MainWindow::update_images_parameters&) [clone .cold]>:
  18:	vpxor  %xmm0,%xmm0,%xmm0
0000000000000020 <olv::plain(int)>:
  20:	paddd  %xmm0,%xmm1
  24:	rep stos %rax,%es:(%rdi)
  28:	cs nopw 0x0(%rax,%rax,1)
  30:	pextrw $0x1,%xmm0,%eax

lib.a(bad.o):     file format elf64-x86-64

0000000000000000 <void std::sort<int*>(int*, int*)>:
   0:	vmovdqu (%rdi),%ymm0
0000000000000010 <olv::baseline_helper(float)>:
  10:	roundss $0x9,%xmm0,%xmm0
0000000000000020 <olv::other(int)>:
  20:	shlx   %eax,%ebx,%ecx
0000000000000030 <olv::avx2_kernelsX::f()>:
  30:	vpxor  %xmm0,%xmm0,%xmm0
0000000000000040 <compute_pass_sse2::photo_view(MainWindow::update_images_parameters&)>:
  40:	vpxor  %xmm0,%xmm0,%xmm0
"""


def command_self_test(_args):
    violations, functions, kernels = scan_text(SELF_TEST_TEXT.splitlines(), "self-test")
    expected = {"void std::sort<int*>(int*, int*)", "olv::baseline_helper(float)", "olv::other(int)",
                "olv::avx2_kernelsX::f()", "compute_pass_sse2::photo_view(MainWindow::update_images_parameters&)"}
    found = {v.split(": ")[1] for v in violations}
    ok = True
    if functions != 9:
        print("self-test: expected 9 functions, found %d" % functions)
        ok = False
    if kernels != 1:
        print("self-test: expected 1 AVX2 kernel function, found %d" % kernels)
        ok = False
    if found != expected:
        print("self-test: wrong violations: %s" % sorted(found))
        ok = False
    for name, expected_name in (
            ("void std::sort<int*>(int*, int*)", "std::sort<int*>"),
            ("olv::avx2_kernels::(anonymous namespace)::box(int) [clone .isra.0]",
             "olv::avx2_kernels::{anonymous}::box"),
            ("olv::f()::{lambda(int)#1}::operator()(int) const", "olv::f"),
            ("olv::x::operator<(olv::x const&) const", "olv::x::operator@"),
            ("olv::x::operator new(unsigned long)", "olv::x::operator_new")):
        got = function_name(name)
        if got != expected_name:
            print("self-test: function_name(%r) = %r, expected %r" % (name, got, expected_name))
            ok = False
    print("self-test: " + ("passed" if ok else "FAILED"))
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command")
    scan = sub.add_parser("scan")
    scan.add_argument("files", nargs="*")
    scan.add_argument("--optional", action="append")
    scan.add_argument("--require-avx2-kernels", action="store_true")
    emulate = sub.add_parser("emulate")
    emulate.add_argument("--cpu", required=True)
    emulate.add_argument("--expect-sigill", action="store_true")
    emulate.add_argument("program", nargs=argparse.REMAINDER)
    sub.add_parser("self-test")
    args = parser.parse_args()
    if args.command == "scan":
        return command_scan(args)
    if args.command == "emulate":
        return command_emulate(args)
    if args.command == "self-test":
        return command_self_test(args)
    parser.print_help()
    return 2


if __name__ == "__main__":
    sys.exit(main())
