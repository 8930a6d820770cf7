#!/usr/bin/env python3
"""The command channel's round trip in the shell against the engine's own floor, in one run.

In one sandbox (Xvfb, the fake panel server), the same panel page is loaded by the shell and by
the floor program (bench/channel/floor.c: a bare web view whose page-world message handler
answers null at once), one after the other, in turns, several rounds. In the shell the page
calls `vorel_app_ready` (answered at once on the main thread; null on the panel) through the page
API; in the floor it posts the same arguments to the handler. A third program, the floor with
--read, takes the arguments as JSON text and reads that text before it answers: the least that a
channel which carries JSON text pays in this engine, shown beside the goals. A fourth, the floor
with --world, keeps its handler in a script world of its own, out of the page's reach, and
crosses to it through the least bridge (a DOM event each way, the arguments as JSON text,
nothing checked): the least that a channel which pages cannot reach pays in this engine. The page times,
with performance.now():
  - 5,000 sequential calls, each awaited before the next: the median per call, taken over
    blocks of 20 calls (the page's clock has 20 us steps, too coarse for one call alone), and
    the 99th percentile of single calls;
  - 1,000 calls started together and awaited as a whole (median of 5);
  - one call whose arguments carry 1 MiB of text that is not base64 (median of 7); the update
    path, whose pieces are base64, has its own benchmark (bench/update/page_stream.py).
Each figure is the median over the rounds; each ratio is the median of the rounds' ratios
(shell / floor within one round, where both ran under the same load of the machine). The page
is served cross-origin isolated so that its clock has 20 us steps instead of 1 ms.
A measurement only: the exit code says whether it could measure, not whether a goal was met.

usage: channel.py --shell PATH --floor PATH [--rounds N] [--calls N] [--json FILE]
                  [--only shell|floor|floor-read|floor-world] [--wrap "perf record -g -o FILE --"]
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
PROGRAMS = ["shell", "floor", "floor-read", "floor-world"]
FLOORS = PROGRAMS[1:]
ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}

SCRIPT = """
const S = window.__VOREL_SHELL__;
const world = !S && window.__vorelFloorWorld;
const handlers = !S && !world && window.webkit && window.webkit.messageHandlers;
const floor = handlers && handlers.vorelFloor;
const reader = handlers && handlers.vorelFloorRead;
const send = S ? (args) => S.invoke('vorel_app_ready', args)
  : world ? world
  : floor ? (args) => floor.postMessage(args)
  : (args) => reader.postMessage(JSON.stringify(args));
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
// Text that is not base64: the shell reads base64 pieces (the update's) another, faster way.
const text = 'x.'.repeat(1 << 19);
const payload = [];
for (let k = 0; k < 7; k++) {
  const t0 = performance.now();
  await send({text});
  payload.push(performance.now() - t0);
}
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
window.__vlReport('bench', {
  who: S ? 'shell' : world ? 'floor-world' : floor ? 'floor' : reader ? 'floor-read' : 'none',
  isolated: self.crossOriginIsolated, calls: CALLS,
  median_ms: blocks[blocks.length >> 1], p99_ms: at(0.99),
  concurrent_1000_ms: median(concurrent), payload_1mib_ms: median(payload),
});
"""


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--shell", required=True)
    p.add_argument("--floor", required=True)
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--calls", type=int, default=5000)
    p.add_argument("--json")
    p.add_argument("--only", choices=PROGRAMS, help="measure one program (no ratios)")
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


def round_ratio(runs, key, floor):
    return statistics.median(s[key] / f[key] for s, f in zip(runs["shell"], runs[floor]))


def main(sb, args):
    sb.server.page("/app/quorvantis", page(SCRIPT % {"calls": args.calls}), headers=ISOLATED)
    wrap = args.wrap.split()
    floor = os.path.abspath(args.floor)
    argv = {"shell": wrap + [os.path.abspath(args.shell)],
            "floor": wrap + [floor, DEFAULT_PANEL_URL],
            "floor-read": wrap + [floor, "--read", DEFAULT_PANEL_URL],
            "floor-world": wrap + [floor, "--world", DEFAULT_PANEL_URL]}
    whos = [args.only] if args.only else PROGRAMS
    runs = {who: [] for who in whos}
    for r in range(args.rounds):
        # Each round starts with another program, so that none always runs on a warmer machine.
        for who in whos[r % len(whos):] + whos[:r % len(whos)]:
            runs[who].append(measure(sb, who, argv[who], args.calls))
        print(f"round {r + 1} ({', '.join(whos)}): " + "; ".join(
            f"{LABELS[k]} " + "/".join(f"{runs[w][-1][k]:.3f}" for w in whos) + " ms" for k in GOALS),
            flush=True)

    figures = {w: {k: statistics.median(g[k] for g in runs[w]) for k in [*GOALS, "p99_ms"]}
               for w in whos}
    print(f"{args.calls} sequential calls; medians over {args.rounds} rounds, in ms")
    print(f"  {'':22}" + "".join(f"{w:>12}" for w in whos) +
          ("   shell/floor   " + "  ".join(f"shell/{w}" for w in FLOORS[1:]) if not args.only else ""))
    for key in [*GOALS, "p99_ms"]:
        line = f"  {LABELS.get(key, 'sequential p99'):22}" + "".join(f"{figures[w][key]:12.3f}" for w in whos)
        if not args.only and key in GOALS:
            ratio = round_ratio(runs, key, "floor")
            verdict = "met" if ratio <= GOALS[key] else "not met"
            line += f"   {ratio:5.2f} (goal <= {GOALS[key]}, {verdict})" + "".join(
                f"   {round_ratio(runs, key, w):{len('shell/' + w)}.2f}" for w in FLOORS[1:])
        print(line)
    if args.json:
        with open(args.json, "w") as f:
            ratios = {} if args.only else {
                k: {w: round_ratio(runs, k, w) for w in FLOORS} for k in GOALS}
            json.dump({"figures": figures, "ratios": ratios, "goals": GOALS, "runs": runs}, f,
                      indent=2)


if __name__ == "__main__":
    ARGS = parse_args()
    run_scenario(lambda sb: main(sb, ARGS), display=True, keyring=True, timeout=1800)
