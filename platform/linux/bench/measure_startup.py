#!/usr/bin/env python3
"""Measures the running program's start over a long history on a private
Xvfb: how soon a copy made at launch is stored, and how long SIGTERM takes
to end the program.

    platform/linux/bench/measure_startup.py <path to tervo> <history folder>... [--runs N] [--copyq]

Each history folder holds a tervo.db (with its search-index.db and
blobs.noindex), as startup_bench leaves them in the temporary folder
(tervo-bench-startup-<n>). For each run the folder is copied into a fresh
data folder, tervo is started, and from the moment it is started a new text
is copied with xclip every 50 ms until one of them is stored; the figures are
the time from the start to the first stored copy (the copy made then is the
first one the program saw: its time is an upper bound of going live) and,
right after that, the time from SIGTERM to the process's end, with the
background passes over the history running.

With --copyq, CopyQ (when installed) is timed the same way as a black box:
its server started on an empty configuration, a copy every 50 ms until
`copyq read 0` gives one back, then SIGTERM to its end. Everything started
is stopped by process id."""
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

GOAL_COPY_MS = 1000
GOAL_SIGTERM_MS = 1000
COPY_EVERY = 0.05


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 32).decode().strip()
    os.close(r)
    return xvfb, display


def copier(env, label):
    """Copies a new text every COPY_EVERY seconds; gives the texts with their times."""
    made = []

    def step():
        text = f"{label} {len(made)} {time.time_ns()}"
        at = time.monotonic()
        subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).communicate(text.encode())
        made.append((text, at))
    return made, step


def stop(process, timeout=60):
    t0 = time.monotonic()
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None
    return (time.monotonic() - t0) * 1000


def measure_tervo(tervo, history, display):
    home = tempfile.mkdtemp(prefix="tervo-measure-")
    try:
        data = os.path.join(home, "data", "app.tervo.desktop")
        os.makedirs(data)
        for name in ("tervo.db", "search-index.db", "last-run.json"):
            if os.path.exists(os.path.join(history, name)):
                shutil.copy(os.path.join(history, name), data)
        if os.path.isdir(os.path.join(history, "blobs.noindex")):
            shutil.copytree(os.path.join(history, "blobs.noindex"), os.path.join(data, "blobs.noindex"))
        # The copies reach the disk first: otherwise the program's first
        # sync (its closing checkpoint) writes the whole copied file back.
        os.sync()
        conn = sqlite3.connect(f"file:{os.path.join(data, 'tervo.db')}?mode=ro", uri=True, isolation_level=None)
        newest = conn.execute("SELECT coalesce(max(captured_at), 0) FROM items").fetchone()[0]
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
        made, copy = copier(env, "copied at launch")
        output = open(os.path.join(home, "output.txt"), "wb")
        t0 = time.monotonic()
        app = subprocess.Popen([tervo], env=env, stdout=output, stderr=subprocess.STDOUT)
        stored_text = None
        deadline = t0 + 120
        next_copy = t0
        while stored_text is None and time.monotonic() < deadline:
            if time.monotonic() >= next_copy:
                copy()
                next_copy += COPY_EVERY
            try:
                row = conn.execute("SELECT text_content FROM items WHERE captured_at > ? ORDER BY captured_at LIMIT 1",
                                   (newest,)).fetchone()
            except sqlite3.OperationalError:
                row = None
            if row and row[0] and row[0].startswith("copied at launch"):
                stored_text = row[0]
            time.sleep(0.002)
        t1 = time.monotonic()
        conn.close()
        sigterm_ms = stop(app)
        output.close()
        if stored_text is None:
            return None, None, sigterm_ms
        made_at = next(at for text, at in made if text == stored_text)
        return (t1 - t0) * 1000, (made_at - t0) * 1000, sigterm_ms
    finally:
        shutil.rmtree(home, ignore_errors=True)


def measure_copyq(display):
    home = tempfile.mkdtemp(prefix="copyq-measure-")
    try:
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   QT_QPA_PLATFORM="xcb")
        made, copy = copier(env, "copied at launch")
        t0 = time.monotonic()
        server = subprocess.Popen(["copyq"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen = None
        next_copy = t0
        while seen is None and time.monotonic() < t0 + 60:
            if time.monotonic() >= next_copy:
                copy()
                next_copy += COPY_EVERY
            read = subprocess.run(["copyq", "read", "0"], env=env, capture_output=True, timeout=10)
            text = read.stdout.decode(errors="replace")
            if read.returncode == 0 and text.startswith("copied at launch"):
                seen = text
        t1 = time.monotonic()
        sigterm_ms = stop(server)
        return ((t1 - t0) * 1000 if seen else None), sigterm_ms
    finally:
        shutil.rmtree(home, ignore_errors=True)


def figures(values):
    values = [v for v in values if v is not None]
    if not values:
        return "none"
    return f"median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f})"


def main():
    args = sys.argv[1:]
    runs = 3
    with_copyq = False
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    if "--copyq" in args:
        args.remove("--copyq")
        with_copyq = True
    tervo, histories = os.path.abspath(args[0]), args[1:]
    xvfb, display = start_xvfb()
    try:
        print(f"load average before: {os.getloadavg()[0]:.1f}")
        for history in histories:
            conn = sqlite3.connect(f"file:{os.path.join(history, 'tervo.db')}?mode=ro", uri=True)
            items = conn.execute("SELECT max(rowid) FROM items").fetchone()[0]
            conn.close()
            stored, made, sigterm = [], [], []
            for _ in range(runs):
                s, m, t = measure_tervo(tervo, history, display)
                stored.append(s)
                made.append(m)
                sigterm.append(t)
            print(f"tervo, {items} items ({runs} runs):")
            print(f"  start -> first copy stored:   {figures(stored)}   goal <= {GOAL_COPY_MS} ms")
            print(f"  start -> that copy was made:  {figures(made)}   (live no later than this)")
            print(f"  SIGTERM -> exit:              {figures(sigterm)}   goal <= {GOAL_SIGTERM_MS} ms")
        if with_copyq:
            if shutil.which("copyq") is None:
                print("copyq: not installed, skipped")
            else:
                stored, sigterm = [], []
                for _ in range(runs):
                    s, t = measure_copyq(display)
                    stored.append(s)
                    sigterm.append(t)
                print(f"copyq, empty history ({runs} runs):")
                print(f"  start -> first copy read back: {figures(stored)}")
                print(f"  SIGTERM -> exit:               {figures(sigterm)}")
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
