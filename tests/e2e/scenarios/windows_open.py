"""vorel_open_window opens a window with the cleaned label, the panel address in its script
prefix and its own title and size; an open label is only brought forward; foreign and http
addresses are refused. vorel_open_app_window starts a second instance on the given address."""

import time

from harness import DEFAULT_PANEL_URL, PANEL_HOST, PANEL_ORIGIN, run_scenario
from harness.shell import LOAD_TIMEOUT, MAIN_TITLE, main_window, start_shell
from windows_driver import Driver, shell_windows, use_large_screen, wait_for

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def requested(sb, path):
    return sb.server.requests(lambda r: r.host == PANEL_HOST and r.path == path)


def check_open_window(sb, drv, shell):
    main_id = main_window(sb, shell)["id"]
    room = PANEL_ORIGIN + "/app/quorvantis/room?who=battle"
    r = drv.call("main", "vorel_open_window",
                 {"url": room, "label": "vorel-battle-My #1!", "title": "Battle & Co", "width": 900, "height": 300})
    assert r["ok"] and r["value"] is None, r
    load = drv.wait_load("battle", LOAD_TIMEOUT)
    # The prefix of an opened window names the panel address, not its own, and no boot language.
    assert load["href"] == room and load["shellBefore"] == "object", load
    assert load["panelUrl"] == DEFAULT_PANEL_URL and load["hasBootLang"] is False, load
    win = wait_for(lambda: next((w for w in shell_windows(sb, shell.pid) if w["id"] != main_id), None),
                   10, "the new window")
    assert win["title"] == "Battle & Co", win
    assert (win["width"], win["height"]) == (900, 360), win
    assert not (set(win["states"]) & MAXIMIZED), win

    # Its label "vorel-battle-My1" falls under the main window's grant: its page may call.
    r = drv.call("battle", "vorel_window_ctl", {"op": "front"})
    assert r["ok"], r

    # The same cleaned label again: brought forward, no new window, the other address unused.
    r = drv.call("main", "vorel_open_window",
                 {"url": PANEL_ORIGIN + "/app/quorvantis/other?who=other", "label": "vorel-battle-My1"})
    assert r["ok"] and r["value"] is None, r
    time.sleep(2)
    assert not requested(sb, "/app/quorvantis/other"), sb.server.requests()
    assert len(shell_windows(sb, shell.pid)) == 2

    refused = ("http://" + PANEL_HOST + "/app/quorvantis", "https://evil.test/",
               "https://" + PANEL_HOST + ".evil.test/")
    for url in refused:
        r = drv.call("main", "vorel_open_window", {"url": url, "label": "refused"})
        assert not r["ok"] and r["error"] == "vorel_open_window: foreign host refused", (url, r)
    r = drv.call("main", "vorel_open_window", {"url": "", "label": "refused"})
    assert not r["ok"] and r["error"] == "vorel_open_window: bad address", r
    assert not sb.server.requests(lambda q: q.host != PANEL_HOST), sb.server.requests()

    # No label and no title: "vorel-game", titled with the maker's name; no grant covers it.
    r = drv.call("main", "vorel_open_window", {"url": PANEL_ORIGIN + "/app/quorvantis/game?who=game"})
    assert r["ok"], r
    drv.wait_load("game", LOAD_TIMEOUT)
    win = wait_for(lambda: next((w for w in shell_windows(sb, shell.pid) if w["title"] == "\u0648\u0631\u0644"), None),
                   10, "the game window")
    assert (win["width"], win["height"]) == (1280, 800) and not (set(win["states"]) & MAXIMIZED), win
    r = drv.call("game", "vorel_window_ctl", {"op": "front"})
    assert not r["ok"] and "vorel_window_ctl" in r["error"], r


def check_open_app_window(sb, drv, shell):
    for url, error in (("https://evil.test/app/quorvantis", "foreign host refused"),
                       ("http://" + PANEL_HOST + "/app/quorvantis", "foreign host refused"),
                       ("no address", "bad address")):
        r = drv.call("main", "vorel_open_app_window", {"url": url})
        assert not r["ok"] and r["error"] == error, (url, r)

    second = "HTTPS://" + PANEL_HOST.upper() + "/app/quorvantis/second?who=second"
    r = drv.call("main", "vorel_open_app_window", {"url": second})
    assert r["ok"] and r["value"] is None, r
    load = drv.wait_load("second", LOAD_TIMEOUT)
    # The child got the parser's form of the address and made it its start address.
    parsed = PANEL_ORIGIN + "/app/quorvantis/second?who=second"
    assert load["href"] == parsed and load["panelUrl"] == parsed, load
    win = wait_for(lambda: next((w for w in sb.display.windows()
                                 if w["viewable"] and w["pid"] not in (None, shell.pid) and w["title"] == MAIN_TITLE),
                                None), 30, "the second instance's main window")
    assert shell.running()


def main(sb):
    drv = Driver(sb.server)
    shell = start_shell(sb)
    drv.wait_load("main", LOAD_TIMEOUT)
    check_open_window(sb, drv, shell)
    check_open_app_window(sb, drv, shell)


use_large_screen()
run_scenario(main, display=True, keyring=True)
