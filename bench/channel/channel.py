#!/usr/bin/env python3
"""The command channel's round trip, measured by a page in the shell's main window.

In a sandbox (Xvfb, the fake panel server), the panel page calls `vorel_app_ready` (answered at
once on the main thread; null on the panel) through the page API and times, with
performance.now():
  - 10,000 sequential calls, each awaited before the next: median and 99th percentile;
  - 1,000 calls started together and awaited as a whole;
  - one call whose arguments carry 1 MiB of text (median of a few).
The page is served cross-origin isolated so that its clock has 20 us steps instead of 1 ms.
A measurement only: the exit code says whether it could measure, not whether a goal was met.

usage: channel.py --shell PATH [--calls N] [--json FILE]
"""

import argparse
import json
import os
import sys

E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e")
sys.path[:0] = [E2E, os.path.join(E2E, "scenarios")]

from channel_common import page  # noqa: E402
from harness import run_scenario  # noqa: E402
from harness.shell import LOAD_TIMEOUT  # noqa: E402

GOALS = {"median_ms": 0.3, "concurrent_1000_ms": 100.0, "payload_1mib_ms": 40.0}
ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}

SCRIPT = """
const S = window.__VOREL_SHELL__;
const CALLS = %(calls)d;
const call = () => S.invoke('vorel_app_ready', {});
for (let i = 0; i < 500; i++) await call();  // warm up
const each = new Float64Array(CALLS);
for (let i = 0; i < CALLS; i++) {
  const t0 = performance.now();
  await call();
  each[i] = performance.now() - t0;
}
each.sort();
const at = (q) => each[Math.min(CALLS - 1, Math.floor(q * CALLS))];
const concurrent = [];
for (let k = 0; k < 5; k++) {
  const t0 = performance.now();
  await Promise.all(Array.from({length: 1000}, call));
  concurrent.push(performance.now() - t0);
}
const text = 'x'.repeat(1 << 20);
const payload = [];
for (let k = 0; k < 7; k++) {
  const t0 = performance.now();
  await S.invoke('vorel_app_ready', {text});
  payload.push(performance.now() - t0);
}
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
window.__vlReport('bench', {
  isolated: self.crossOriginIsolated, calls: CALLS,
  median_ms: at(0.5), p99_ms: at(0.99), min_ms: each[0], max_ms: each[CALLS - 1],
  concurrent_1000_ms: median(concurrent), concurrent_runs_ms: concurrent,
  payload_1mib_ms: median(payload), payload_runs_ms: payload,
});
"""


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--shell", required=True)
    p.add_argument("--calls", type=int, default=10000)
    p.add_argument("--json")
    return p.parse_args()


def main(sb, args):
    sb.server.page("/app/quorvantis", page(SCRIPT % {"calls": args.calls}), headers=ISOLATED)
    shell = sb.start("shell", [os.path.abspath(args.shell)])
    got = sb.server.wait_report("bench", LOAD_TIMEOUT + args.calls * 0.01)
    shell.stop()
    if not got["isolated"]:
        print("warning: the page was not cross-origin isolated; its clock has 1 ms steps")
    print(f"sequential calls: {got['calls']}")
    print(f"  median {got['median_ms']:.3f} ms (goal <= {GOALS['median_ms']} ms), "
          f"p99 {got['p99_ms']:.3f} ms, min {got['min_ms']:.3f} ms, max {got['max_ms']:.3f} ms")
    print(f"1,000 concurrent calls: {got['concurrent_1000_ms']:.1f} ms "
          f"(goal <= {GOALS['concurrent_1000_ms']:.0f} ms; runs {', '.join(f'{v:.1f}' for v in got['concurrent_runs_ms'])})")
    print(f"one call with 1 MiB of text: {got['payload_1mib_ms']:.1f} ms "
          f"(goal <= {GOALS['payload_1mib_ms']:.0f} ms; runs {', '.join(f'{v:.1f}' for v in got['payload_runs_ms'])})")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({k: v for k, v in got.items() if not k.startswith("_")}, f, indent=2)


if __name__ == "__main__":
    ARGS = parse_args()
    run_scenario(lambda sb: main(sb, ARGS), display=True, keyring=True, timeout=600)
