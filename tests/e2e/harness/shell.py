"""Starting the shell under test and finding its main window."""

import os

from . import procs

MAIN_TITLE = "Quorvantis Deck"
PERSIAN_TITLE = "\u06a9\u0648\u0631\u0648\u0627\u0646 \u062a\u06cc\u0633\u06a9\u0627"
LOAD_TIMEOUT = 60  # a cold web engine under a parallel test run can be slow


def shell_path():
    path = os.environ.get("VOREL_SHELL")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"VOREL_SHELL does not name the shell executable: {path!r}")
    return path


def start_shell(sb, args=(), env=None, name="shell"):
    """Starts the shell with args; env adds to (or, with None values, removes from) the sandbox's."""
    return sb.start(name, [shell_path(), *args], env=env)


def main_window(sb, proc, timeout=30):
    """The shell's mapped top-level window, once the window manager manages it (the window of
    the process or of one below it, so a wrapper around the shell works too)."""
    def ours(w):
        return w["viewable"] and w["pid"] in procs.descendants(proc.pid)[0]
    return sb.display.wait_window(ours, timeout)
