"""Child processes of a scenario: own process group, output to log files, bounded waits."""

import os
import signal
import subprocess
import time


class Process:
    """One started program. stdout and stderr go to files in the log directory; stdin is a pipe
    (write() sends input) or empty. Every wait has a bound; stop() ends the whole process group."""

    def __init__(self, name, argv, env, log_dir, stdin_pipe=False, cwd=None, pass_fds=()):
        self.name = name
        self.argv = list(argv)
        self.stdout_path = os.path.join(log_dir, f"{name}.stdout")
        self.stderr_path = os.path.join(log_dir, f"{name}.stderr")
        # Never inherit the caller's streams: a helper holding CTest's stdout makes it wait forever.
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(
                self.argv, env=env, cwd=cwd,
                stdin=subprocess.PIPE if stdin_pipe else subprocess.DEVNULL,
                stdout=out, stderr=err, start_new_session=True, pass_fds=pass_fds)
        self.pid = self.popen.pid
        self.started = time.monotonic()

    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.popen.stdin.write(data)
        self.popen.stdin.flush()

    def close_stdin(self):
        if self.popen.stdin and not self.popen.stdin.closed:
            self.popen.stdin.close()

    def running(self):
        return self.popen.poll() is None

    @property
    def returncode(self):
        return self.popen.poll()

    def wait(self, timeout):
        """Waits for the exit; returns the exit code. Raises TimeoutError after timeout seconds."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} (pid {self.pid}) still running after {timeout} s")

    def stdout(self):
        return _read(self.stdout_path)

    def stderr(self):
        return _read(self.stderr_path)

    def wait_output(self, pred, timeout, stream="stderr"):
        """Waits until pred(text of the stream so far) is true; returns the text."""
        read = self.stderr if stream == "stderr" else self.stdout
        deadline = time.monotonic() + timeout
        while True:
            text = read()
            if pred(text):
                return text
            if time.monotonic() >= deadline:
                raise TimeoutError(f"{self.name}: expected {stream} output not seen in {timeout} s; "
                                   f"got:\n{text[-4000:]}")
            if not self.running():
                text = read()
                if pred(text):
                    return text
                raise RuntimeError(f"{self.name} exited with {self.returncode} before the expected "
                                   f"{stream} output; got:\n{text[-4000:]}")
            time.sleep(0.05)

    def stop(self, grace=3.0):
        """SIGTERM to the process group, SIGKILL after grace seconds. Returns the exit code."""
        self.close_stdin()
        if self.popen.poll() is None:
            _signal_group(self.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                pass
        # Children of the group may outlive the leader.
        _signal_group(self.pid, signal.SIGKILL)
        try:
            return self.popen.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            return None

    def logs(self, limit=6000):
        parts = []
        for label, text in (("stdout", self.stdout()), ("stderr", self.stderr())):
            if text.strip():
                tail = text[-limit:]
                parts.append(f"----- {self.name} {label} (pid {self.pid}) -----\n{tail}")
        return "\n".join(parts)


def _signal_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def run(argv, env=None, timeout=30, input=None, check=True):
    """Runs a short command to its end with a bound; returns CompletedProcess (text)."""
    r = subprocess.run(argv, env=env, input=input, timeout=timeout, text=True,
                       stdin=None if input is not None else subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed with {r.returncode}:\n{r.stdout}{r.stderr}")
    return r


def process_table():
    """{pid: (ppid, state, comm)} of every process visible in /proc."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(name)] = (int(fields[1]), fields[0], comm)
    return table


def descendants(root, table=None):
    """root and every process below it (pids), with the table used."""
    table = table or process_table()
    children = {}
    for pid, (ppid, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in table:
            out.append(pid)
            todo.extend(children.get(pid, []))
    return out, table
