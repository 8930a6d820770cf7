"""The launcher scope guard in the real window: landing on the panel host's root from the panel
sends the window back to its start address; a start address that itself ends on the launcher
bounces three times and then stays."""

import json
import time

from harness import DEFAULT_PANEL_URL, PANEL_HOST, PANEL_ORIGIN, pages, run_scenario
from harness.server import Reply
from harness.shell import LOAD_TIMEOUT, start_shell
from windows_driver import Driver, wait_for

LAUNCHER = ("<!doctype html><html><head><meta charset=utf-8><script>" + pages.REPORT_JS + "</script>"
            "<title>launcher</title></head><body><p>launcher</p></body></html>")


def requested(sb, path):
    return sb.server.requests(lambda r: r.host == PANEL_HOST and r.path == path)


def check_back_from_root(sb, drv):
    shell = start_shell(sb)
    first = drv.wait_load("main", LOAD_TIMEOUT)
    assert first["bounce"] is None, first

    sent = time.monotonic()
    drv.call("main", "__navigate", {"url": "/"})
    back = drv.wait_load("main", LOAD_TIMEOUT, after=sent)
    assert back["href"] == DEFAULT_PANEL_URL, back
    record = json.loads(back["bounce"])
    assert list(record) == ["n", "t"] and record["n"] == 1, record
    assert len(requested(sb, "/")) == 1, sb.server.requests()

    # Elsewhere on the host, off the launcher, the window stays.
    sent = time.monotonic()
    drv.call("main", "__navigate", {"url": "/app/other?who=other"})
    other = drv.wait_load("other", LOAD_TIMEOUT, after=sent)
    assert other["href"] == PANEL_ORIGIN + "/app/other?who=other", other
    time.sleep(1.5)
    assert not drv.server.reports(lambda r: r.get("kind") == "load" and r.get("who") == "main" and r["_time"] > sent)
    shell.stop()


def check_loop_stops(sb):
    # A start address that the server sends on to the launcher: three bounces, then it stays.
    sb.server.route("GET", "/app/loop", lambda req: Reply(302, {"Location": "/", "Cache-Control": "no-store"}),
                    host=PANEL_HOST)
    sb.server.clear()
    shell = start_shell(sb, [PANEL_ORIGIN + "/app/loop"])
    wait_for(lambda: len(requested(sb, "/")) >= 4, LOAD_TIMEOUT, "four landings on the launcher")
    time.sleep(3)
    assert len(requested(sb, "/app/loop")) == 4, sb.server.requests()
    assert len(requested(sb, "/")) == 4, sb.server.requests()
    assert shell.running()
    shell.stop()


def main(sb):
    drv = Driver(sb.server)
    sb.server.page("/", LAUNCHER)
    check_back_from_root(sb, drv)
    check_loop_stops(sb)


run_scenario(main, display=True, keyring=True)
