#!/usr/bin/env bash
# Says where a fuzz finding happened, from the fuzzer's report (the log
# scripts/fuzz.sh keeps beside the input): "library <file>" when the first
# stack of the report stops in a system library, "ours" otherwise.
#
#   scripts/fuzz_finding_origin.sh <report.log>
#
# The first stack is the one that names the fault: the crash's, the hang's
# (where the alarm found the input running) or the allocation's (a memory
# blow-up or a leak). Its top frames that only carry the report are passed
# over: the sanitizers' and libFuzzer's own (their interceptors of C
# functions included), the allocation functions, and the C and C++ runtimes
# (memset, memcpy, the signal frame), whose caller is the one that asked for
# the work. The first frame left decides: one
# in a shared library under /lib or /usr/lib is a system library's; one in
# the fuzz target itself (our code, linked in statically), or a report
# without a stack, is ours.
set -euo pipefail
if [[ $# -ne 1 || ! -f "$1" ]]; then
  echo "usage: $0 <report.log>" >&2
  exit 2
fi

awk '
  # A frame line: "    #3 0x7f... in function (module+0x...)" or "... source:line".
  /^[[:space:]]*#[0-9]+ 0x[0-9a-f]+ / {
    n = $1
    sub(/^#/, "", n)
    # A new stack starts at #0: only the first one counts.
    if (n == 0 && seen) {
      exit
    }
    seen = 1
    if (decided) {
      next
    }
    line = $0
    if (line ~ /__sanitizer|__asan|__lsan|__ubsan|__interceptor|__msan|fuzzer::|LLVMFuzzer|__libc_start|_start \(/) {
      next
    }
    if (line ~ / in operator (new|delete)/ || line ~ / in (malloc|calloc|realloc|memalign|posix_memalign|aligned_alloc|free) /) {
      next
    }
    if (line ~ /\/(libc|libm|libstdc\+\+|libgcc_s|ld-linux-x86-64)\.so/ || line ~ / (string|csu|sysdeps|nptl|stdlib|libio|malloc)\/[^ ]*:[0-9]+/) {
      next
    }
    # A sanitizer interceptor of a C function (strncpy, memcpy...): linked
    # into the fuzz target, so it names the target as its module, but it has
    # a plain C name and no source line, which our code, built with debug
    # information, always has.
    if (line ~ / in [A-Za-z_][A-Za-z0-9_]* \(/ && line !~ /\((\/usr)?\/lib\// && line !~ /:[0-9]+(:[0-9]+)?[[:space:]]*$/) {
      next
    }
    # A frame of the C runtime with neither a name nor a module (the signal
    # trampoline as some unwinders print it).
    if (line ~ /^[[:space:]]*#[0-9]+ 0x[0-9a-f]+[[:space:]]*$/) {
      next
    }
    decided = 1
    if (match(line, /\((\/usr)?\/lib\/[^ )+]+/)) {
      module = substr(line, RSTART + 1, RLENGTH - 1)
      sub(/^.*\//, "", module)
      origin = "library " module
    } else {
      origin = "ours"
    }
  }
  END {
    print (origin == "" ? "ours" : origin)
  }
' "$1"
