"""vorel_window_ctl from the panel page under openbox: size, frame, maximise, full screen and
close act on the calling window."""

import time

from harness import PANEL_ORIGIN, run_scenario
import harness.display
from harness.shell import LOAD_TIMEOUT, main_window, start_shell
from windows_driver import Driver, frame_extents, shell_windows, use_large_screen, wait_for

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"


def ctl(drv, who, op, **sizes):
    r = drv.call(who, "vorel_window_ctl", dict(op=op, **sizes), settle=300)
    assert r["ok"] and r["value"] is None, r
    return r


def main(sb):
    drv = Driver(sb.server)
    shell = start_shell(sb)
    drv.wait_load("main", LOAD_TIMEOUT)
    wid = main_window(sb, shell)["id"]
    info = lambda: sb.display.window_info(wid)  # noqa: E731
    states = lambda: set(info()["states"])  # noqa: E731
    wait_for(lambda: MAXIMIZED <= states(), 10, "the main window maximized from creation")

    ctl(drv, "main", "fullscreen")
    wait_for(lambda: FULLSCREEN in states(), 10, "full screen")

    # "size" leaves full screen and the maximised state, then sizes and centres.
    ctl(drv, "main", "size")
    wait_for(lambda: not (states() & (MAXIMIZED | {FULLSCREEN})), 10, "neither maximized nor full screen")
    wait_for(lambda: (info()["width"], info()["height"]) == (1280, 800), 10, "1280 x 800")

    ctl(drv, "main", "size", width=900.5, height=500)
    w = wait_for(lambda: (lambda i: i if (i["width"], i["height"]) in ((900, 500), (901, 500)) else None)(info()),
                 10, "900.5 x 500")
    centred = lambda i: abs(i["x"] + i["width"] / 2 - harness.display.SIZE[0] / 2) <= 20  # noqa: E731
    wait_for(lambda: centred(info()), 5, "the window centred on the screen", describe=info)
    r = drv.call("main", "vorel_app_ready", settle=300)
    assert r["innerHeight"] == 500 and r["innerWidth"] in (900, 901), r

    ctl(drv, "main", "frameless")
    wait_for(lambda: frame_extents(sb, wid) in ((0, 0, 0, 0), None), 10, "no frame")
    ctl(drv, "main", "framed")
    wait_for(lambda: (frame_extents(sb, wid) or (0, 0, 0, 0))[2] > 0, 10, "a title bar again")

    r = drv.call("main", "vorel_window_ctl", {"op": "Maximize"})
    assert not r["ok"] and r["error"] == "vorel_window_ctl: unknown op", r
    r = drv.call("main", "vorel_window_ctl", {"op": 1})
    assert not r["ok"] and "op" in r["error"] and r["error"] != "vorel_window_ctl: unknown op", r
    time.sleep(0.5)
    assert not (states() & MAXIMIZED), states()

    ctl(drv, "main", "maximize")
    wait_for(lambda: MAXIMIZED <= states(), 10, "maximized")

    # "close" closes only the calling window: a second window closes itself, main stays.
    r = drv.call("main", "vorel_open_window",
                 {"url": PANEL_ORIGIN + "/app/quorvantis/room?who=battle", "label": "vorel-battle-1"})
    assert r["ok"], r
    drv.wait_load("battle", LOAD_TIMEOUT)
    wait_for(lambda: len(shell_windows(sb, shell.pid)) == 2, 10, "two windows")
    drv.send("battle", "vorel_window_ctl", {"op": "close"})
    wait_for(lambda: len(shell_windows(sb, shell.pid)) == 1, 10, "the second window closed")
    assert [w["id"] for w in shell_windows(sb, shell.pid)] == [wid]
    assert shell.running()

    # Closing the last window ends the process.
    drv.send("main", "vorel_window_ctl", {"op": "close"})
    code = shell.wait(15)
    assert code == 0, (code, shell.stderr())


use_large_screen()
run_scenario(main, display=True, keyring=True)
