# Server script for the sandbox-run check: one route of its own.
def setup(server, sandbox):
    server.reply("GET", "/hello", 200, {"Content-Type": "text/plain"}, "hello from " + server.panel_host)
