"""A server that takes the request and never answers: the main window stops waiting after the
bound (3 s in the build this test runs), shows the error page, and tries the start address
again 10 s later, as for any other failure; once the server answers, the page loads."""

import threading

from harness import DEFAULT_PANEL_URL, PANEL_HOST, run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell
from windows_driver import gate_page_button, wait_for, wait_gate_page

BOUND = 3.0


def main(sb):
    answering = threading.Event()
    default_page = sb.server.default_panel_page

    def panel(req):
        # Held until the test lets the server answer (or the shell gives up on it).
        answering.wait(120)
        return 200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, default_page

    sb.server.route("GET", "/app/quorvantis", panel, host=PANEL_HOST)
    shell = start_shell(sb)
    try:
        asks = lambda: sb.server.requests(lambda r: r.host == PANEL_HOST and r.path == "/app/quorvantis")  # noqa: E731
        first = wait_for(asks, LOAD_TIMEOUT, "the first request")[0].time
        assert gate_page_button(sb) is None, "the error page came before the time-out"
        wait_gate_page(sb, BOUND + 15)
        seen = wait_for(lambda: len(asks()) >= 2 and asks(), BOUND + 10 + 15, "the timed retry")
        gap = seen[1].time - first
        # The time-out, then the page's 10 s timer; a little more on a busy machine.
        assert BOUND + 9.0 <= gap <= BOUND + 13.5, gap
    finally:
        answering.set()
    load = sb.server.wait_report("load", BOUND + 10 + 15)
    assert load["href"] == DEFAULT_PANEL_URL, load
    shell.stop()


run_scenario(main, display=True, keyring=True)
