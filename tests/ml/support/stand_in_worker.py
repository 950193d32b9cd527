#!/usr/bin/python3
"""A stand-in for the ML service's ONNX Runtime worker, for tests of the
framed protocol (tools/ml_service/onnx_worker.h):

    stand_in_worker.py MODE MARKER
    stand_in_worker.py RUNTIME_DIR MODEL THREADS     (as the service runs it)

In the second form MODE and MARKER come from the environment variables
STAND_IN_WORKER_MODE and STAND_IN_WORKER_MARKER, and STAND_IN_WORKER_AFTER
good requests (the service's warm-up forward among them) come before the
first misbehaving one. STAND_IN_WORKER_BAD_RUNS (default 1) runs misbehave,
and every run appends its process number to the file
STAND_IN_WORKER_PIDS when that is set.

It answers its start with a ready frame and every tensor [1, C, N, N] with
the tensor [1, 1, N, N] of its first plane, unless MODE says otherwise. The
misbehaving modes misbehave on their first request only, in the first run
only (or the first BAD_RUNS runs): MARKER counts the runs, and a later run
behaves (as a restarted worker would).

MODE: "good"; "crash" (killed by SIGKILL at the first request); "exit"
(ends with status 7, saying why on standard error); "hang" (never answers
the first request; MARKER.hang is written when it starts to wait); "garbage" (answers it with bytes that are no frame);
"huge" (announces an output far over the bound); "short" (ends in the middle
of its answer); "error" (answers every request after the good ones with an
error frame);
"no_ready" (ends at once without a ready frame); "load_error" (answers its
start with an error frame and ends); "crash_then_no_restart" (crashes at the
first request, and a restarted run cannot load); "trailing" (writes bytes
after its answer to the first request); "chatty" (after its answer to the
first request, writes 3000 short lines and one of 2000 characters to
standard error). MODE may end in ",N": N runs misbehave.
"""

import os
import signal
import struct
import sys
import time


def frame_text(magic, text):
    data = text.encode("utf-8")
    return magic + struct.pack("<I", len(data)) + data


def read_exact(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def main(mode, marker, after=0, bad_runs=1, pids=None):
    if "," in mode:
        mode, runs_text = mode.split(",", 1)
        bad_runs = int(runs_text)
    out = sys.stdout.buffer
    runs = 0
    if os.path.exists(marker):
        with open(marker) as f:
            runs = int(f.read() or "0")
    runs += 1
    with open(marker, "w") as f:
        f.write(str(runs))
    if pids:
        with open(pids, "a") as f:
            f.write("%d\n" % os.getpid())
    first_run = runs == 1
    misbehave = runs <= bad_runs
    if mode == "no_ready":
        sys.exit(0)
    if mode == "load_error" or (mode == "crash_then_no_restart" and not first_run):
        out.write(frame_text(b"SVE1", "cannot load the network: it is a stand-in"))
        out.flush()
        sys.exit(1)
    out.write(frame_text(b"SVR1", "stand-in worker " + mode))
    out.flush()
    stdin = sys.stdin.buffer
    requests = 0
    while True:
        header = read_exact(stdin, 8)
        if header[:4] != b"SVT1":
            sys.exit(2)
        (rank,) = struct.unpack("<I", header[4:8])
        dims = struct.unpack("<%dI" % rank, read_exact(stdin, 4 * rank))
        (size,) = struct.unpack("<Q", read_exact(stdin, 8))
        values = read_exact(stdin, size)
        requests += 1
        if mode == "error" and requests > after:
            out.write(frame_text(b"SVE1", "the stand-in refuses this tensor"))
            out.flush()
            continue
        # The good requests before the first misbehaving one come in the
        # first run only (the service's warm-up forward).
        if misbehave and requests > (after if first_run else 0):
            misbehave = False
            if mode in ("crash", "crash_then_no_restart"):
                os.kill(os.getpid(), signal.SIGKILL)
            if mode == "exit":
                sys.stderr.write("stand-in: giving up\n")
                sys.stderr.flush()
                sys.exit(7)
            if mode == "hang":
                # MARKER.hang says that a request is inside the hang.
                with open(marker + ".hang", "w") as f:
                    f.write("hanging\n")
                while True:
                    time.sleep(1)
            if mode == "garbage":
                out.write(b"<html>this is not a frame</html>\n" * 4)
                out.flush()
                continue
            if mode == "huge":
                out.write(b"SVT1" + struct.pack("<5I", 4, 1, 1, 65536, 65536) + struct.pack("<Q", 4 << 32))
                out.flush()
                continue
            if mode == "short":
                out.write(b"SVT1" + struct.pack("<5I", 4, 1, 1, dims[2], dims[3]))
                out.flush()
                sys.exit(0)
            if mode == "chatty":
                answer(out, dims, values)
                for i in range(3000):
                    sys.stderr.write("stand-in chatter %d\n" % i)
                sys.stderr.write("x" * 2000 + "\n")
                sys.stderr.flush()
                continue
            if mode == "trailing":
                # In one write with the answer: they are there when it is.
                answer(out, dims, values, b"stray bytes after the frame")
                continue
        answer(out, dims, values)


def answer(out, dims, values, trailing=b""):
    plane = dims[2] * dims[3] * 4
    out.write(b"SVT1" + struct.pack("<5I", 4, 1, 1, dims[2], dims[3]) + struct.pack("<Q", plane) + values[:plane] +
              trailing)
    out.flush()


if __name__ == "__main__":
    if len(sys.argv) == 4:
        main(os.environ["STAND_IN_WORKER_MODE"], os.environ["STAND_IN_WORKER_MARKER"],
             int(os.environ.get("STAND_IN_WORKER_AFTER", "0")), int(os.environ.get("STAND_IN_WORKER_BAD_RUNS", "1")),
             os.environ.get("STAND_IN_WORKER_PIDS"))
    elif len(sys.argv) == 3:
        main(sys.argv[1], sys.argv[2])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)
