"""The installer language comes from `reg query` (found on PATH) and reaches the page as
__VL_BOOT_LANG; the two WebKit switches are set to "1" only when absent, as the shell's
children (this fake `reg`) see them."""

import json
import os
import sys

from harness import run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell

DMABUF = "WEBKIT_DISABLE_DMABUF_RENDERER"
COMPOSITING = "WEBKIT_DISABLE_COMPOSITING_MODE"
KEY = "HKCU\\Software\\vorel\\Vorel-quorvantis"

# Records each call's arguments and environment, prints the canned output, then fails: the exit
# code and standard error must not matter.
FAKE_REG = """#!/usr/bin/env python3
import json, os, sys
calls = os.environ.get("FAKE_REG_CALLS")
with open(calls, "a") as f:
    f.write(json.dumps({"args": sys.argv[1:], "env": dict(os.environ)}) + "\\n")
with open(os.environ["FAKE_REG_OUTPUT"], "rb") as f:
    sys.stdout.buffer.write(f.read())
sys.stderr.write("ERROR: noise on standard error 1033\\n")
sys.exit(1)
"""

CASES = [
    # (name, reg output, environment preset (None: absent), want boot language, want switches)
    ("persian", "\r\nHKEY_CURRENT_USER\\Software\\vorel\\Vorel-quorvantis\r\n"
                "    Installer Language    REG_SZ    1065\r\n\r\n",
     {}, "fa", {DMABUF: "1", COMPOSITING: "1"}),
    ("arabic, compositing kept", "    Installer Language    REG_SZ    1025\n",
     {COMPOSITING: "0"}, "ar", {DMABUF: "1", COMPOSITING: "0"}),
    ("other language, empty values kept", "    Installer Language    REG_SZ    1031\n",
     {COMPOSITING: "", DMABUF: "0"}, "", {DMABUF: "0", COMPOSITING: ""}),
]


def check(sb, name, output, preset, want_lang, want_env):
    sb.server.clear()
    calls = os.path.join(sb.root, f"reg-calls-{len(sb.processes)}.jsonl")
    out = os.path.join(sb.root, f"reg-output-{len(sb.processes)}")
    with open(out, "w") as f:
        f.write(output)
    env = {"FAKE_REG_CALLS": calls, "FAKE_REG_OUTPUT": out, DMABUF: None, COMPOSITING: None}
    env.update(preset)
    shell = start_shell(sb, env=env)
    load = sb.server.wait_report("load", LOAD_TIMEOUT)
    assert load["bootLang"] == want_lang, (name, load)
    with open(calls) as f:
        recorded = [json.loads(line) for line in f]
    # One candidate key in this build; a number ends the search.
    assert [c["args"] for c in recorded] == [["query", KEY, "/v", "Installer Language"]], (name, recorded)
    seen = {k: recorded[0]["env"].get(k) for k in (DMABUF, COMPOSITING)}
    assert seen == want_env, (name, seen)
    shell.stop()


def main(sb):
    sb.write_program("reg", FAKE_REG)
    for case in CASES:
        check(sb, *case)


run_scenario(main, display=True, keyring=True)
