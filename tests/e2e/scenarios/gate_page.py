"""The error page of the main window: shown when the server cannot be reached at start, back on
the start address within about 11 s once the server is up; a start address holding markup and
quotes survives the page unchanged; a failed navigation elsewhere retries the start address."""

import time

from harness import DEFAULT_PANEL_URL, PANEL_HOST, PANEL_ORIGIN, run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell
from windows_driver import (Driver, click, gate_glyph_colour_pixels, gate_page_button,
                            wait_gate_page)


def check_down_at_start(sb):
    sb.server.stop()
    shell = start_shell(sb)
    wait_gate_page(sb, LOAD_TIMEOUT)
    time.sleep(1)
    button = gate_page_button(sb)
    assert button, "the gate page went away while the server was down"
    # The satellite is drawn by a colour emoji font, not as an empty box.
    assert gate_glyph_colour_pixels(sb, button) >= 50, "the satellite glyph is not drawn in colour"
    sb.server.start()
    up = time.monotonic()
    load = sb.server.wait_report("load", 15)
    # The next 10 s tick retries; allow the load itself a little time on a busy machine.
    assert load["_time"] - up <= 12.5, load["_time"] - up
    assert load["href"] == DEFAULT_PANEL_URL and load["panelUrl"] == DEFAULT_PANEL_URL, load
    shell.stop()


def check_hostile_start(sb):
    hostile = PANEL_ORIGIN + "/app/quorvantis?a=<b>&c=\"d\"&e='f'&g=</script>#x<y>"
    sb.server.stop()
    sb.server.clear()
    shell = start_shell(sb, [hostile])
    wait_gate_page(sb, LOAD_TIMEOUT)
    sb.server.start()
    load = sb.server.wait_report("load", 15)
    # The page was left intact and retried exactly the start address.
    assert load["panelUrl"] == hostile, load
    assert load["href"] == (PANEL_ORIGIN + "/app/quorvantis?a=%3Cb%3E&c=%22d%22&e=%27f%27&g=%3C/script%3E"
                            "#x%3Cy%3E"), load
    got = sb.server.requests(lambda r: r.host == PANEL_HOST and r.path == "/app/quorvantis")
    assert [r.query for r in got] == [{"a": "<b>", "c": '"d"', "e": "'f'", "g": "</script>"}], got
    shell.stop()


def check_retry_after_failed_navigation(sb):
    # Nothing listens on 8443: a navigation there fails, and Retry goes to the start address,
    # not to the address that failed (gate_timer shows that Retry does not wait for the timer).
    sb.server.clear()
    drv = Driver(sb.server)
    shell = start_shell(sb)
    drv.wait_load("main", LOAD_TIMEOUT)
    sent = time.monotonic()
    drv.call("main", "__navigate", {"url": "https://" + PANEL_HOST + ":8443/app/quorvantis?who=elsewhere"})
    x0, y0, x1, y1 = wait_gate_page(sb, LOAD_TIMEOUT)
    click(sb, (x0 + x1) // 2, (y0 + y1) // 2)
    back = drv.wait_load("main", 15, after=sent)
    assert back["href"] == DEFAULT_PANEL_URL, back
    shell.stop()


def main(sb):
    check_down_at_start(sb)
    check_hostile_start(sb)
    check_retry_after_failed_navigation(sb)


run_scenario(main, display=True, keyring=True)
