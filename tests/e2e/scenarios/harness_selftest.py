"""The sandbox itself: trust, isolation, the server's life and control, a real WebKit page
posting a report, and the keyring."""

import json
import os

from harness import PANEL_HOST, PANEL_ORIGIN, Reply, run_scenario

MINIBROWSER = os.environ.get("VOREL_MINIBROWSER",
                             "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")


def curl(sb, *args):
    """curl with the system's trust store only (no -k); returns (exit code, stdout)."""
    r = sb.run(["curl", "-sS", "--max-time", "20", *args], check=False)
    return r.returncode, r.stdout


def check_network(sb):
    code, body = curl(sb, f"{PANEL_ORIGIN}/app/quorvantis")
    assert code == 0 and "__vlEarly" in body, (code, body[:200])
    got = sb.server.requests(lambda r: r.path == "/app/quorvantis")
    assert got and got[0].host == PANEL_HOST, got
    # Outside addresses and unknown names fail at once ("couldn't connect"/"couldn't resolve"),
    # never by running into the time-out (28).
    cases = [("https://198.51.100.7/", 7), ("https://[2001:db8::1]/", 7),
             ("https://unlisted.example/", 6)]
    for url, want in cases:
        code, _ = curl(sb, url)
        assert code == want, f"{url}: curl exit {code}, want {want}"
    for host in ("evil.test", "x.y.vorel.ir" if PANEL_HOST.endswith(".vorel.ir") else PANEL_HOST):
        code, body = curl(sb, f"https://{host}/")
        assert code == 0, (host, code)


def check_server_control(sb):
    sb.server.reply("GET", "/fixed", 418, {"X-Test": "1"}, "teapot")
    code, out = curl(sb, "-w", " %{http_code}", f"{PANEL_ORIGIN}/fixed")
    assert (code, out) == (0, "teapot 418"), (code, out)
    control = f"{PANEL_ORIGIN}/__control"
    desc = {"method": "POST", "path": "/api/auth/refresh", "status": 503, "body": "busy", "times": 1}
    code, _ = curl(sb, "-X", "POST", "--data", json.dumps(desc), f"{control}/reply")
    assert code == 0
    statuses = []
    for _ in range(2):
        code, out = curl(sb, "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                         "-H", "Content-Type: application/json", "--data", '{"refreshToken":"none"}',
                         f"{PANEL_ORIGIN}/api/auth/refresh")
        statuses.append(out)
    # The scripted reply answers once; then the built-in service refuses the unknown token.
    assert statuses == ["503", "401"], statuses
    code, out = curl(sb, f"{control}/requests?path=/api/auth/refresh")
    logged = json.loads(out)
    assert [r["body"] for r in logged] == ['{"refreshToken":"none"}'] * 2, logged
    assert all("/__control/" not in r.path for r in sb.server.requests())

    # The built-in sign-in service rotates refresh tokens.
    _, refresh = sb.server.signin.add_session("u-1")
    code, out = curl(sb, "-X", "POST", "--data", json.dumps({"refreshToken": refresh}),
                     f"{PANEL_ORIGIN}/api/auth/refresh")
    pair = json.loads(out)
    assert set(pair) == {"token", "refreshToken"} and pair["refreshToken"] != refresh, pair
    assert not sb.server.signin.valid_refresh(refresh)
    assert sb.server.signin.valid_refresh(pair["refreshToken"])

    # Down and up again: refused while down, served again after.
    sb.server.stop()
    code, _ = curl(sb, f"{PANEL_ORIGIN}/fixed")
    assert code == 7, f"server down: curl exit {code}"
    sb.server.start()
    code, out = curl(sb, f"{PANEL_ORIGIN}/fixed")
    assert (code, out) == (0, "teapot"), (code, out)


def check_browser(sb):
    sb.server.route("GET", "/app/slow-body",
                    lambda req: Reply(200, {"Content-Type": "text/html"},
                                      sb.server.default_panel_page, body_delay=0.3))
    browser = sb.start("minibrowser", [MINIBROWSER, f"{PANEL_ORIGIN}/app/slow-body?x=1"])
    load = sb.server.wait_report("load", timeout=60)
    assert load["_host"] == PANEL_HOST and load["href"] == f"{PANEL_ORIGIN}/app/slow-body?x=1", load
    # No shell here: nothing injected. The network monitor sees the sandbox as online.
    assert load["shellBefore"] == "undefined" and not load["hasPanelUrl"], load
    assert load["online"] is True, load
    win = sb.display.wait_window(lambda w: w["pid"] == browser.pid and w["viewable"], timeout=20)
    assert win["width"] > 0, win
    shot = sb.screenshot("minibrowser.png")
    assert os.path.getsize(shot) > 1000
    browser.stop()


def check_keyring(sb):
    sb.secret_tool("store", "--label=probe", "service", "vorel-probe", "account", "a",
                   input="s3cret \u0644")
    got = sb.secret_tool("lookup", "service", "vorel-probe", "account", "a").stdout
    assert got == "s3cret \u0644", repr(got)
    sb.secret_tool("clear", "service", "vorel-probe", "account", "a")
    r = sb.secret_tool("lookup", "service", "vorel-probe", "account", "a", check=False)
    assert r.returncode != 0 and r.stdout == "", r


def main(sb):
    check_network(sb)
    check_server_control(sb)
    check_keyring(sb)
    check_browser(sb)


run_scenario(main, display=True, keyring=True)
