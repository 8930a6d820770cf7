"""With no argument the shell opens its main window on the default panel address: the injected
globals are there before the page's first script, the window is titled, shown and maximized."""

import re

from harness import DEFAULT_PANEL_URL, PANEL_HOST, run_scenario
from harness.display import SIZE
from harness.shell import (LOAD_TIMEOUT, MAIN_TITLE, PERSIAN_TITLE, main_window,
                           start_shell)


def check_default(sb):
    shell = start_shell(sb)
    load = sb.server.wait_report("load", LOAD_TIMEOUT)
    first = sb.server.requests(lambda r: r.host == PANEL_HOST and r.path.startswith("/app/"))[0]
    assert first.method == "GET" and first.target == "/app/quorvantis?standalone=1&sv=1.0.0.14", first
    assert load["href"] == DEFAULT_PANEL_URL, load
    # The injected prefix ran before the page's first script, with the API object in place.
    assert load["shellBefore"] == "object", load
    assert load["panelUrl"] == DEFAULT_PANEL_URL, load
    assert load["bootLang"] == "", load  # no `reg` on this system
    assert load["visibility"] == "visible", load

    win = main_window(sb, shell)
    settled = sb.server.wait_report("settled", LOAD_TIMEOUT)
    # The window keeps the shell's title; the page's own title does not replace it.
    assert settled["title"] == "Vorel test panel" and win["title"] == MAIN_TITLE, (settled, win)
    win = sb.display.window_info(win["id"])
    states = set(win["states"])
    assert {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= states, win
    assert win["width"] == SIZE[0] and settled["innerWidth"] == SIZE[0], (win, settled)
    assert settled["outerWidth"] == settled["availWidth"], settled
    # The window shell's defaults: decorated, resizable, minimizable, closable, focused; the
    # minimum inner size and no maximum.
    props = sb.display.window_props(win["id"])
    assert "program specified minimum size: 480 by 360" in props, props
    assert "maximum size" not in props, props
    frame = re.search(r"_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)", props)
    assert frame and int(frame.group(3)) > 0, props
    for action in ("RESIZE", "MINIMIZE", "MAXIMIZE_HORZ", "CLOSE"):
        assert f"_NET_WM_ACTION_{action}" in props, (action, props)
    assert sb.display.active_window() == int(win["id"], 16), props

    # Closing the last window ends the process.
    assert shell.running(), shell.stderr()
    sb.display.close_window(win["id"])
    code = shell.wait(30)
    assert code >= 0, f"ended by signal {-code}"


def check_persian_title(sb):
    sb.server.clear()
    shell = start_shell(sb, env={"LANG": "fa_IR.UTF-8"})
    win = main_window(sb, shell)
    assert win["title"] == PERSIAN_TITLE, win
    shell.stop()


def main(sb):
    check_default(sb)
    check_persian_title(sb)


run_scenario(main, display=True, keyring=True)
