"""Shared by the speech scenarios: a recording speech program and waiting for what it saw."""

import json
import os
import time

SPEECH_LOG = "spd-say.jsonl"

# Appends its argument list as one JSON line; `which` finds it first on the sandbox's PATH.
RECORDER = """#!/usr/bin/env python3
import json, os, sys
with open(os.path.join(os.environ["VOREL_E2E_ROOT"], "%s"), "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:], ensure_ascii=False) + "\\n")
""" % SPEECH_LOG


def install_speech_program(sb):
    sb.write_program("spd-say", RECORDER)


def speech_runs(sb):
    path = os.path.join(sb.root, SPEECH_LOG)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def wait_spoken(sb, *wanted, timeout=15):
    """Waits until each of the wanted argument lists has been run; returns all runs."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        runs = speech_runs(sb)
        if all(w in runs for w in wanted):
            return runs
        time.sleep(0.05)
    raise AssertionError(f"wanted runs {wanted}, got {speech_runs(sb)}")
