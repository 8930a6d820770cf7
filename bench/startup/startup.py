#!/usr/bin/env python3
"""Start-up of the shell against a bare WebKitGTK browser, side by side in one sandbox.

For each run: the time from exec to the page's load report (the probe page posts on its load
event; the fake server stamps the arrival), and the memory of the whole process tree at that
moment (PSS summed over the process and its descendants, from /proc/*/smaps_rollup; PSS shares
pages among all processes mapping them, so run it on a quiet machine). Runs of the two programs
alternate; medians are printed with the ratio shell / browser. A measurement only:
the exit code says whether it could measure, not whether the goal was met.

usage: startup.py --shell PATH [--runs N] [--warmup N] [--minibrowser PATH] [--json FILE]
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

from harness import DEFAULT_PANEL_URL, sandbox  # noqa: E402
from harness.procs import descendants, process_table  # noqa: E402

GOAL = 1.10
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
# The shell sets these for itself when they are absent; the browser gets the same, so the
# comparison is of the programs and not of the engine's settings.
ENGINE_ENV = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def wait_gone(pids, timeout=15):
    """Waits until the processes of a finished run are gone, reaping orphans that ended under us
    (this program is the sandbox's first process)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        table = process_table()
        alive = [p for p in pids if p in table and table[p][1] != "Z"]
        for p in pids:
            if p in table and table[p][1] == "Z" and table[p][0] == os.getpid():
                try:
                    os.waitpid(p, os.WNOHANG)
                except ChildProcessError:
                    pass
        if not alive:
            return
        time.sleep(0.05)


def one_run(sb, name, argv, env):
    sb.server.clear()
    t0 = time.monotonic()
    proc = sb.start(name, argv, env=env)
    try:
        report = sb.server.wait_report("load", 90)
        pids, table = descendants(proc.pid)
        pss = sum(pss_kib(p) for p in pids)
        comms = sorted({table[p][2] for p in pids})
    finally:
        pids_all, _ = descendants(proc.pid)
        proc.stop()
    wait_gone(pids_all)
    return {"ms": (report["_time"] - t0) * 1000.0, "pss_mib": pss / 1024.0, "processes": comms}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--shell", default=os.environ.get("VOREL_SHELL"), required=not os.environ.get("VOREL_SHELL"))
    ap.add_argument("--minibrowser", default=os.environ.get("VOREL_MINIBROWSER", MINIBROWSER))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()
    args.shell = os.path.abspath(args.shell)
    if args.json:
        args.json = os.path.abspath(args.json)
    for path in (args.shell, args.minibrowser):
        if not os.access(path, os.X_OK):
            sys.exit(f"not executable: {path}")
    if os.environ.get(sandbox.INSIDE) != "1":
        others = sorted({c for _, _, c in process_table().values() if c.startswith("WebKit")})
        if others:
            # PSS splits shared pages among every process mapping them, ours or not.
            print(f"note: other WebKit processes are running ({', '.join(others)}); the PSS "
                  f"figures of both programs come out lower and noisier", file=sys.stderr)
    sandbox.enter()

    results = {"shell": [], "minibrowser": []}
    with sandbox.Sandbox(display=True, keyring=True, name="bench-startup") as sb:
        shell_cmd = [args.shell]
        browser_cmd = [args.minibrowser, DEFAULT_PANEL_URL]
        for i in range(args.warmup + args.runs):
            s = one_run(sb, "shell", shell_cmd, {})
            if i == 0 and "bwrap" in s["processes"] and "--enable-sandbox" not in browser_cmd:
                # The shell sandboxes its web process; let the browser pay for the same.
                browser_cmd.insert(1, "--enable-sandbox")
            b = one_run(sb, "minibrowser", browser_cmd, ENGINE_ENV)
            if i >= args.warmup:
                results["shell"].append(s)
                results["minibrowser"].append(b)

    def med(name, key):
        return statistics.median(r[key] for r in results[name])

    rows = []
    for key, label, unit in (("ms", "exec to load", "ms"), ("pss_mib", "PSS of the tree", "MiB")):
        s, b = med("shell", key), med("minibrowser", key)
        ratio = s / b if b else float("inf")
        rows.append((label, s, b, ratio, unit))
    print(f"start-up, median of {args.runs} runs each (after {args.warmup} warm-up), "
          f"browser: {' '.join(os.path.basename(a) for a in browser_cmd[:-1])}")
    print(f"{'':18}{'shell':>12}{'browser':>12}{'ratio':>9}   goal <= {GOAL:.2f}")
    for label, s, b, ratio, unit in rows:
        verdict = "ok" if ratio <= GOAL else "OVER"
        print(f"{label:18}{s:>9.0f} {unit:<3}{b:>8.0f} {unit:<3}{ratio:>8.3f}   {verdict}")
    for name in ("shell", "minibrowser"):
        times = " ".join(f"{r['ms']:.0f}" for r in results[name])
        sizes = " ".join(f"{r['pss_mib']:.0f}" for r in results[name])
        print(f"  {name:12} ms: {times}   MiB: {sizes}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": results, "summary": [dict(zip(("measure", "shell", "browser", "ratio",
                                                            "unit"), r)) for r in rows]}, f, indent=1)


if __name__ == "__main__":
    main()
