#!/usr/bin/env python3
"""Prints ours/ref for every benchmark family that has both members.

Usage: some_bench --benchmark_format=json | bench/compare_ratios.py
   or: bench/compare_ratios.py [--markdown] [--header TEXT] result.json [...]

A family is the benchmark name with its "ours"/"ref" member taken out, e.g.
BM_invert/ours/4096 and BM_invert/ref/4096 (or BM_invert_ours / BM_invert_ref)
form the family BM_invert/*/4096.

Each member's time is the smallest wall time of its runs (with
--benchmark_repetitions, the fastest repetition; without, the one run).
The thread count of a family comes from its name (an argument named T,
threads or workers) or else from a "threads" counter the benchmark sets; a
family with neither runs on one thread.

--markdown prints a Markdown table (family, ours, reference, ours/reference,
threads); --header TEXT prints TEXT as a paragraph above it.
"""
import argparse
import json
import os
import re
import sys

# Nanoseconds per unit of Google Benchmark's time_unit field.
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(paths):
    if not paths:
        yield json.load(sys.stdin)
    for p in paths:
        # A benchmark program none of whose benchmarks a filter chose
        # leaves an empty file.
        if os.path.getsize(p) == 0:
            continue
        with open(p) as f:
            yield json.load(f)


def thread_count(name, counters):
    m = re.search(r"(?:^|/)(?:T|threads|workers):(\d+)(?:/|$)", name)
    if m:
        return int(m.group(1))
    if "threads" in counters:
        return int(counters["threads"])
    return 1


def collect(docs):
    """family -> {"ours"/"ref": (nanoseconds, unit), "threads": n}"""
    families = {}
    for doc in docs:
        for b in doc.get("benchmarks", []):
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            name = b.get("run_name", b["name"])
            m = re.search(r"(^|[/_])(ours|ref)($|[/_])", name)
            if not m:
                continue
            key = name[: m.start(2)] + "*" + name[m.end(2):]
            key = re.sub(r"/(process_time|real_time|manual_time)(?=/|$)", "", key)
            unit = b.get("time_unit", "ns")
            ns = b["real_time"] * UNIT_NS.get(unit, 1.0)
            family = families.setdefault(key, {})
            member = m.group(2)
            if member not in family or ns < family[member][0]:
                family[member] = (ns, unit)
            if member == "ours" or "threads" not in family:
                family["threads"] = thread_count(name, b)
    return families


def shown(ns, unit):
    return f"{ns / UNIT_NS.get(unit, 1.0):.3g} {unit}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--markdown", action="store_true")
    parser.add_argument("--header")
    parser.add_argument("results", nargs="*")
    args = parser.parse_args()

    families = collect(load(args.results))
    rows = []
    for key in sorted(families):
        f = families[key]
        if "ours" in f and "ref" in f and f["ref"][0] > 0:
            unit = f["ours"][1]
            rows.append((key, shown(f["ours"][0], unit), shown(f["ref"][0], unit),
                         f"{f['ours'][0] / f['ref'][0]:.2f}", str(f["threads"])))

    if args.markdown:
        if args.header:
            print(args.header)
            print()
        print("| family | ours | reference | ours/reference | threads |")
        print("|---|---:|---:|---:|---:|")
        for r in rows:
            print("| `" + r[0] + "` | " + " | ".join(r[1:]) + " |")
        return
    width = max((len(r[0]) for r in rows), default=10)
    print(f"{'family':<{width}}  {'ours':>12}  {'ref':>12}  ours/ref  threads")
    for r in rows:
        print(f"{r[0]:<{width}}  {r[1]:>12}  {r[2]:>12}  {r[3]:>8}  {r[4]:>7}")


if __name__ == "__main__":
    main()
