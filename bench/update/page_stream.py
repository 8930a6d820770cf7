#!/usr/bin/env python3
"""The whole self-update download path from the page: the panel page streams 64 MiB in 1 MiB
chunks (base64, one call per chunk, each awaited, the progress events listened to) into the shell
in the sandbox. Prints MB/s of decoded bytes per run and the median. A measurement only: the exit
code says whether it could measure, not whether the goal was met.

usage: page_stream.py --shell PATH [--runs N] [--mib N] [--json FILE]
"""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

from harness import enter, Sandbox  # noqa: E402
from harness.pages import REPORT_JS  # noqa: E402

GOAL_MB_S = 120

STREAM_JS = """
window.addEventListener('load', async function () {
  const S = window.__VOREL_SHELL__;
  const cfg = JSON.parse(document.getElementById('cfg').textContent);
  const chunk = 1 << 20;
  // One chunk of random bytes, encoded once; every call sends it again.
  const bytes = new Uint8Array(chunk);
  for (let i = 0; i < chunk; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let bin = '';
  for (let i = 0; i < chunk; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  const data = btoa(bin);
  let events = 0, last = null, lastEvent = 0;
  await S.listen('vorel://update-progress', function (e) { events++; last = e.payload; lastEvent = performance.now(); });
  const runs = [];
  try {
    for (let run = 0; run < cfg.runs; run++) {
      events = 0;
      await S.invoke('vorel_update_begin', {filename: 'stream.deb', total: cfg.mib * chunk});
      const t0 = performance.now();
      let received = 0;
      for (let i = 0; i < cfg.mib; i++) received = await S.invoke('vorel_update_chunk', {data});
      const t1 = performance.now();
      while (events < cfg.mib && performance.now() - t1 < 10000) await new Promise(r => setTimeout(r, 5));
      runs.push({ms: t1 - t0, msEvents: Math.max(t1, lastEvent) - t0, received, events, last});
    }
    window.__vlReport('stream', {runs});
  } catch (err) {
    window.__vlReport('stream', {error: String(err && err.message || err), runs});
  }
});
"""


def page(runs, mib):
    cfg = json.dumps({"runs": runs, "mib": mib})
    return ("<!doctype html><html><head><meta charset=utf-8>"
            f"<script>{REPORT_JS}</script>"
            f"<script type=application/json id=cfg>{cfg}</script>"
            f"<script>{STREAM_JS}</script></head><body>stream</body></html>")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--shell", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--mib", type=int, default=64)
    ap.add_argument("--json")
    args = ap.parse_args()
    enter()
    with Sandbox(display=True, name="update-stream") as sb:
        sb.server.page("/app/quorvantis", page(args.runs, args.mib))
        shell = sb.start("shell", [os.path.abspath(args.shell)])
        report = sb.server.wait_report("stream", 60 + 30 * args.runs)
        if "error" in report:
            raise SystemExit(f"the page failed: {report['error']}")
        size = os.path.getsize(os.path.join(sb.tmp, "vorel-update", "stream.deb"))
        shell.stop()
    total = args.mib << 20
    assert size == total, (size, total)
    figures = []
    for i, r in enumerate(report["runs"]):
        assert r["received"] == total and r["events"] == args.mib, r
        assert r["last"] == {"received": total, "total": total, "percent": 100}, r
        mb_s = total / 1e6 / (r["ms"] / 1000)
        mb_s_events = total / 1e6 / (r["msEvents"] / 1000)
        figures.append({"mb_s": mb_s, "mb_s_with_events": mb_s_events, "ms": r["ms"]})
        print(f"run {i + 1}: {args.mib} MiB in {r['ms']:.0f} ms: {mb_s:.1f} MB/s "
              f"(to the last event: {mb_s_events:.1f} MB/s)")
    median = statistics.median(f["mb_s"] for f in figures)
    print(f"median: {median:.1f} MB/s of decoded bytes (goal: at least {GOAL_MB_S} MB/s)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": figures, "median_mb_s": median, "goal_mb_s": GOAL_MB_S}, f, indent=2)


if __name__ == "__main__":
    main()
