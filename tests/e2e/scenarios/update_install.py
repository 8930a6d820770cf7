"""Self-update from the panel page: the page streams an installer in base64 chunks, sees the
progress events through its listener and asks for the install. An ".appimage" installer (a small
script) runs and the shell ends with code 0 about 0.9 s after the reply; an ".exe" cannot start
here, the page gets the failure and the shell keeps running."""

import base64
import json
import os
import time

from harness import run_scenario
from harness.pages import REPORT_JS
from harness.shell import LOAD_TIMEOUT, start_shell

# Streams config.chunks after a begin, waits for one progress event per chunk, installs, and
# reports every reply, error and event payload (as the JSON text the page sees).
UPDATE_JS = """
window.addEventListener('load', async function () {
  const S = window.__VOREL_SHELL__;
  const cfg = JSON.parse(document.getElementById('cfg').textContent);
  const out = {events: [], chunks: []};
  try {
    await S.listen('vorel://update-progress', function (e) {
      out.events.push(JSON.stringify(e.payload));
    });
    out.begin = await S.invoke('vorel_update_begin', {filename: cfg.filename, total: cfg.total});
    for (const data of cfg.chunks) out.chunks.push(await S.invoke('vorel_update_chunk', {data}));
    for (let i = 0; i < 100 && out.events.length < cfg.chunks.length; i++)
      await new Promise(function (r) { setTimeout(r, 50); });
    out.install = await S.invoke('vorel_update_install', {});
  } catch (err) {
    out.error = String(err && err.message || err);
  }
  window.__vlReport('update', out);
});
"""


def update_page(filename, total, chunks):
    cfg = json.dumps({"filename": filename, "total": total, "chunks": chunks})
    return ("<!doctype html><html><head><meta charset=utf-8>"
            f"<script>{REPORT_JS}</script>"
            f"<script type=application/json id=cfg>{cfg}</script>"
            f"<script>{UPDATE_JS}</script></head><body>update</body></html>")


def split_chunks(data, sizes):
    """Cuts base64 text into chunks of the given sizes (multiples of 4: each chunk decodes on its
    own), the rest in the last one."""
    chunks, at = [], 0
    for n in sizes:
        chunks.append(data[at:at + n])
        at += n
    chunks.append(data[at:])
    return chunks


def expected_events(sizes, total):
    events, received = [], 0
    for n in sizes:
        received += n
        percent = -1 if total == 0 else min(100, int(received / total * 100 + 0.5))
        events.append(json.dumps({"received": received, "total": total, "percent": percent},
                                 separators=(",", ":")))
    return events


def check_appimage(sb):
    marker = os.path.join(sb.root, "installer-ran")
    script = (f"#!/bin/sh\nprintf '%s' \"$#\" > '{marker}.part' && mv '{marker}.part' '{marker}'\n"
              "# padding so the download takes several chunks" + "." * 200 + "\n").encode()
    text = base64.b64encode(script).decode()
    chunks = split_chunks(text, [8, 40, 100])
    chunks[2] = chunks[2][:48] + "\r\n" + chunks[2][48:]  # white space inside a chunk is skipped
    decoded = [len(base64.b64decode(c)) for c in chunks]
    sb.server.page("/app/quorvantis", update_page("Installer.AppImage", len(script), chunks))

    shell = start_shell(sb)
    report = sb.server.wait_report("update", LOAD_TIMEOUT)
    path = os.path.join(sb.tmp, "vorel-update", "Installer.AppImage")
    assert "error" not in report, report
    assert report["begin"] == path and report["install"] == path, report
    assert report["chunks"] == [sum(decoded[:i + 1]) for i in range(len(decoded))], report
    assert report["events"] == expected_events(decoded, len(script)), report
    with open(path, "rb") as f:
        assert f.read() == script

    code = shell.wait(10)
    ended = time.monotonic()
    after_reply = ended - report["_time"]
    assert code == 0, (code, shell.stderr())
    assert 0.8 <= after_reply <= 2.0, after_reply
    deadline = time.monotonic() + 10
    while not os.path.exists(marker):
        assert time.monotonic() < deadline, "the installer did not run"
        time.sleep(0.05)
    with open(marker) as f:
        assert f.read() == "0"  # started with no arguments
    print(f"shell ended {after_reply:.2f} s after the install reply")


def check_exe(sb):
    sb.server.clear()
    chunks = [base64.b64encode(b"MZ not really an installer").decode()]
    sb.server.page("/app/quorvantis", update_page("Setup.exe", 0, chunks))
    shell = start_shell(sb)
    report = sb.server.wait_report("update", LOAD_TIMEOUT)
    assert report.get("error", "").startswith("Failed to start installer: "), report
    assert report["events"] == expected_events([26], 0), report
    time.sleep(2.5)
    assert shell.running(), (shell.returncode, shell.stderr())
    shell.stop()


def main(sb):
    check_appimage(sb)
    check_exe(sb)


run_scenario(main, display=True)
