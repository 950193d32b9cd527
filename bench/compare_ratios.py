#!/usr/bin/env python3
"""Prints ours/ref for every benchmark family that has both members.

Usage: some_bench --benchmark_format=json | bench/compare_ratios.py
   or: bench/compare_ratios.py result.json [...]

A family is the benchmark name with its "ours"/"ref" member taken out, e.g.
BM_invert/ours/4096 and BM_invert/ref/4096 (or BM_invert_ours / BM_invert_ref)
form the family BM_invert/*/4096.
"""
import json
import re
import sys


def load(paths):
    if not paths:
        yield json.load(sys.stdin)
    for p in paths:
        with open(p) as f:
            yield json.load(f)


def main():
    families = {}
    for doc in load(sys.argv[1:]):
        for b in doc.get("benchmarks", []):
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
                continue
            name = b["name"]
            m = re.search(r"(^|[/_])(ours|ref)($|[/_])", name)
            if not m:
                continue
            key = name[: m.start(2)] + "*" + name[m.end(2):]
            families.setdefault(key, {})[m.group(2)] = b["real_time"]
    width = max((len(k) for k in families), default=10)
    print(f"{'family':<{width}}  {'ours':>12}  {'ref':>12}  ours/ref")
    for key in sorted(families):
        f = families[key]
        if "ours" in f and "ref" in f and f["ref"] > 0:
            print(f"{key:<{width}}  {f['ours']:>12.1f}  {f['ref']:>12.1f}  {f['ours'] / f['ref']:.3f}")


if __name__ == "__main__":
    main()
