"""The error page's timer: a start address whose server takes connections and drops them is
tried again every 10 s; Retry tries at once; once the server answers, the page loads."""

import time

from harness import FakeServer, PANEL_HOST, run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell
from windows_driver import DroppingListener, click, wait_for, wait_gate_page

PORT = 8443
START = f"https://{PANEL_HOST}:{PORT}/app/quorvantis?standalone=1&sv=1.0.0.14"


def main(sb):
    drop = DroppingListener(PORT)
    shell = start_shell(sb, [START])
    wait_for(lambda: len(drop.attempts()) >= 3, LOAD_TIMEOUT + 30, "two timed retries")
    a = drop.attempts()
    for gap in (a[1] - a[0], a[2] - a[1]):
        assert 9.0 <= gap <= 12.5, a
    x0, y0, x1, y1 = wait_gate_page(sb, 5)

    # Retry right after a timed attempt: the next one comes at once, not 10 s later.
    last = drop.attempts()[-1]
    wait_for(lambda: time.monotonic() - last > 1.0, 5, "a moment after the last attempt")
    pressed = time.monotonic()
    click(sb, (x0 + x1) // 2, (y0 + y1) // 2)
    wait_for(lambda: drop.attempts()[-1] > pressed, 4, "the Retry attempt")
    assert drop.attempts()[-1] - last < 7, drop.attempts()

    # The server answers from now on: the next timed attempt loads the start address.
    drop.close()
    up = time.monotonic()
    server = FakeServer(sb.ca["cert"], sb.ca["key"], PANEL_HOST, address=("127.0.0.1", PORT))
    server.start()
    try:
        load = server.wait_report("load", 15)
        assert load["href"] == START and load["panelUrl"] == START, load
        assert load["_time"] - up <= 12.5, load["_time"] - up
    finally:
        server.stop()
    shell.stop()


run_scenario(main, display=True, keyring=True)
