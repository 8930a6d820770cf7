#!/usr/bin/env python3
"""The command channel's round trip in the shell against the engine's own floor, in one run.

In one sandbox (Xvfb, the fake panel server), the same panel page is loaded by the shell and by
the floor program (bench/channel/floor.c: a bare web view whose page-world message handler
answers null at once), one after the other, alternating, several rounds. In the shell the page
calls `vorel_app_ready` (answered at once on the main thread; null on the panel) through the page
API; in the floor it posts the same arguments to the handler. The page times, with
performance.now():
  - 5,000 sequential calls, each awaited before the next: the median per call, taken over
    blocks of 20 calls (the page's clock has 20 us steps, too coarse for one call alone), and
    the 99th percentile of single calls;
  - 1,000 calls started together and awaited as a whole (median of 5);
  - one call whose arguments carry 1 MiB of text (median of 7).
Each figure is the median over the rounds; the ratios are shell / floor. The page is served
cross-origin isolated so that its clock has 20 us steps instead of 1 ms.
A measurement only: the exit code says whether it could measure, not whether a goal was met.

usage: channel.py --shell PATH --floor PATH [--rounds N] [--calls N] [--json FILE]
                  [--only shell|floor] [--wrap "perf record -g -o FILE --"]
"""

import argparse
import json
import os
import statistics
import sys

E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e")
sys.path[:0] = [E2E, os.path.join(E2E, "scenarios")]

from channel_common import page  # noqa: E402
from harness import DEFAULT_PANEL_URL, run_scenario  # noqa: E402
from harness.shell import LOAD_TIMEOUT  # noqa: E402

# Ratios to the floor.
GOALS = {"median_ms": 1.10, "concurrent_1000_ms": 1.4, "payload_1mib_ms": 1.5}
LABELS = {"median_ms": "sequential median", "concurrent_1000_ms": "1,000 concurrent",
          "payload_1mib_ms": "one call with 1 MiB"}
ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}

SCRIPT = """
const S = window.__VOREL_SHELL__;
const floor = !S && window.webkit && window.webkit.messageHandlers.vorelFloor;
const send = S ? (args) => S.invoke('vorel_app_ready', args) : (args) => floor.postMessage(args);
const CALLS = %(calls)d, BLOCK = 20;
const call = () => send({});
for (let i = 0; i < 500; i++) await call();  // warm up
const each = new Float64Array(CALLS);
const blocks = new Float64Array(Math.floor(CALLS / BLOCK));
let start = performance.now();
for (let i = 0; i < CALLS; i++) {
  const t0 = performance.now();
  await call();
  const t1 = performance.now();
  each[i] = t1 - t0;
  if ((i + 1) %% BLOCK === 0) {
    blocks[(i + 1) / BLOCK - 1] = (t1 - start) / BLOCK;
    start = t1;
  }
}
each.sort();
blocks.sort();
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
  await send({text});
  payload.push(performance.now() - t0);
}
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
window.__vlReport('bench', {
  who: S ? 'shell' : floor ? 'floor' : 'none', isolated: self.crossOriginIsolated, calls: CALLS,
  median_ms: blocks[blocks.length >> 1], p99_ms: at(0.99),
  concurrent_1000_ms: median(concurrent), payload_1mib_ms: median(payload),
});
"""


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--shell", required=True)
    p.add_argument("--floor", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--calls", type=int, default=5000)
    p.add_argument("--json")
    p.add_argument("--only", choices=["shell", "floor"], help="measure one program (no ratios)")
    p.add_argument("--wrap", default="", help="a command line put before each program, to profile it")
    return p.parse_args()


def measure(sb, who, argv, calls):
    sb.server.clear()
    proc = sb.start(who, argv)
    try:
        got = sb.server.wait_report("bench", LOAD_TIMEOUT + calls * 0.01)
    finally:
        proc.stop()
    if got["who"] != who:
        raise RuntimeError(f"the page in the {who} ran as {got['who']}")
    if not got["isolated"]:
        print("warning: the page was not cross-origin isolated; its clock has 1 ms steps")
    return got


def main(sb, args):
    sb.server.page("/app/quorvantis", page(SCRIPT % {"calls": args.calls}), headers=ISOLATED)
    wrap = args.wrap.split()
    programs = {"shell": wrap + [os.path.abspath(args.shell)],
                "floor": wrap + [os.path.abspath(args.floor), DEFAULT_PANEL_URL]}
    whos = [args.only] if args.only else ["shell", "floor"]
    runs = {who: [] for who in whos}
    for r in range(args.rounds):
        # Alternate which goes first, so neither always runs on a warmer machine.
        for who in whos if r % 2 == 0 else whos[::-1]:
            runs[who].append(measure(sb, who, programs[who], args.calls))
        print(f"round {r + 1}: " + ", ".join(
            f"{LABELS[k]} " + "/".join(f"{runs[w][-1][k]:.3f}" for w in whos) + " ms" for k in GOALS))

    result = {}
    print(f"{args.calls} sequential calls, medians over {args.rounds} rounds "
          f"({', '.join(whos)}{', ratio' if len(whos) == 2 else ''}):")
    for key, goal in GOALS.items():
        got = {w: statistics.median(g[key] for g in runs[w]) for w in whos}
        line = f"  {LABELS[key]:<20}" + "".join(f" {got[w]:8.3f} ms" for w in whos)
        if len(whos) == 2:
            got["ratio"] = got["shell"] / got["floor"]
            got["goal"] = goal
            line += f"  {got['ratio']:5.2f} (goal <= {goal}{'' if got['ratio'] <= goal else ', not met'})"
        result[key] = got
        print(line)
    p99 = [statistics.median(g["p99_ms"] for g in runs[w]) for w in whos]
    print(f"  {'sequential p99':<20}" + "".join(f" {v:8.3f} ms" for v in p99))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"figures": result, "runs": runs}, f, indent=2)


if __name__ == "__main__":
    ARGS = parse_args()
    run_scenario(lambda sb: main(sb, ARGS), display=True, keyring=True, timeout=900)
