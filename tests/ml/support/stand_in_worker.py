#!/usr/bin/python3
"""A stand-in for the ML service's ONNX Runtime worker, for tests of the
framed protocol (tools/ml_service/onnx_worker.h):

    stand_in_worker.py MODE MARKER
    stand_in_worker.py RUNTIME_DIR MODEL THREADS     (as the service runs it)

In the second form MODE and MARKER come from the environment variables
STAND_IN_WORKER_MODE and STAND_IN_WORKER_MARKER, and STAND_IN_WORKER_AFTER
good requests (the service's warm-up forward among them) come before the
first misbehaving one.

It answers its start with a ready frame and every tensor [1, C, N, N] with
the tensor [1, 1, N, N] of its first plane, unless MODE says otherwise. The
misbehaving modes misbehave on their first request only: the first run
creates the file MARKER, a run that finds it behaves (as a restarted worker
would).

MODE: "good"; "crash" (killed by SIGKILL at the first request); "exit"
(ends with status 7, saying why on standard error); "hang" (never answers
the first request); "garbage" (answers it with bytes that are no frame);
"huge" (announces an output far over the bound); "short" (ends in the middle
of its answer); "error" (answers every request with an error frame);
"no_ready" (ends at once without a ready frame); "load_error" (answers its
start with an error frame and ends); "crash_then_no_restart" (crashes at the
first request, and a restarted run cannot load).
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


def main(mode, marker, after=0):
    out = sys.stdout.buffer
    first_run = not os.path.exists(marker)
    if first_run:
        open(marker, "w").close()
    if mode == "no_ready":
        sys.exit(0)
    if mode == "load_error" or (mode == "crash_then_no_restart" and not first_run):
        out.write(frame_text(b"SVE1", "cannot load the network: it is a stand-in"))
        out.flush()
        sys.exit(1)
    out.write(frame_text(b"SVR1", "stand-in worker " + mode))
    out.flush()
    misbehave = first_run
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
        if mode == "error":
            out.write(frame_text(b"SVE1", "the stand-in refuses this tensor"))
            out.flush()
            continue
        requests += 1
        if misbehave and requests > after:
            misbehave = False
            if mode in ("crash", "crash_then_no_restart"):
                os.kill(os.getpid(), signal.SIGKILL)
            if mode == "exit":
                sys.stderr.write("stand-in: giving up\n")
                sys.stderr.flush()
                sys.exit(7)
            if mode == "hang":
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
        plane = dims[2] * dims[3] * 4
        out.write(b"SVT1" + struct.pack("<5I", 4, 1, 1, dims[2], dims[3]) + struct.pack("<Q", plane))
        out.write(values[:plane])
        out.flush()


if __name__ == "__main__":
    if len(sys.argv) == 4:
        main(os.environ["STAND_IN_WORKER_MODE"], os.environ["STAND_IN_WORKER_MARKER"],
             int(os.environ.get("STAND_IN_WORKER_AFTER", "0")))
    elif len(sys.argv) == 3:
        main(sys.argv[1], sys.argv[2])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)
