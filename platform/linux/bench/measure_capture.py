#!/usr/bin/env python3
"""Measures the running program on a private Xvfb: the time from an xclip
copy of a 1 KB text to its stored row, and the idle CPU time and memory of
the process.

    platform/linux/bench/measure_capture.py <path to tervo> [--display :N] [copies]
    platform/linux/bench/measure_capture.py <path to tervo> --burst <copies per second> [copies]
    platform/linux/bench/measure_capture.py <path to tervo> --image-then-text [rounds]

Starts Xvfb, runs tervo with a temporary data folder, waits for its database
file and for a first copy to be stored (the watcher is live then), copies
`copies` texts (default 100) with xclip one after another at random
intervals, waiting for each row, then leaves the program idle for 30
seconds. The database is watched through one read-only connection, asked
every millisecond. An X client of its own (libX11 and libXfixes through
ctypes) notes when each copy took the selection, which splits the latency
into xclip's start-up and the program's part. Everything it starts is
stopped by process id.

With --display, the program runs on that display (a window manager on it
is the caller's), and no Xvfb is started.

With --burst, the copies (1000 by default) come at a steady pace instead,
each by an xclip process of its own started on its own schedule whatever
the program does, and what is counted is how many of them were stored once,
not at all, or more than once; a copy not stored is told apart by whether
the program was ever given its text (xclip's verbose lines say when it
served it) and how long it held the selection.

With --image-then-text, each round copies a 30-megapixel PNG and, a second
later, a text, and gives the time from each copy to its stored row: the
text must not wait for the picture's decoding."""
import ctypes
import os
import threading
import random
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

TEXT_BYTES = 1024
LINE = "Meeting notes: send the draft to the team before Friday and keep the budget figures in the appendix. "


def text_of(label):
    out = f"{label} {time.time()} "
    while len(out) < TEXT_BYTES:
        out += LINE
    return out[:TEXT_BYTES]


def percentile(sorted_values, p):
    """The nearest-rank percentile."""
    rank = max(1, -(-len(sorted_values) * p // 100))
    return sorted_values[int(rank) - 1]


class OwnerWatch:
    """The times (time.monotonic) at which CLIPBOARD got a new owner, as an
    XFixes client sees them."""

    def __init__(self, display):
        x11 = ctypes.CDLL("libX11.so.6")
        fixes = ctypes.CDLL("libXfixes.so.3")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        fixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                               ctypes.POINTER(ctypes.c_int)]
        fixes.XFixesSelectSelectionInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.x11, self.dpy = x11, x11.XOpenDisplay(display.encode())
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.dpy or not fixes.XFixesQueryExtension(self.dpy, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise SystemExit("cannot watch the selection owner")
        self.notify = event_base.value  # XFixesSelectionNotify
        clipboard = x11.XInternAtom(self.dpy, b"CLIPBOARD", 0)
        fixes.XFixesSelectSelectionInput(self.dpy, x11.XDefaultRootWindow(self.dpy), clipboard, 1)
        x11.XFlush(self.dpy)
        self.times = []
        self.lock = threading.Lock()
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        event = ctypes.create_string_buffer(192)
        while True:
            self.x11.XNextEvent(self.dpy, event)
            now = time.monotonic()
            if ctypes.c_int.from_buffer(event).value == self.notify:
                with self.lock:
                    self.times.append(now)

    def first_after(self, t0):
        with self.lock:
            return next((t for t in self.times if t >= t0), None)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit(f"{what} not seen within {timeout} s")
        time.sleep(0.001)


def big_png(width, height, seed):
    """A PNG of width x height RGB pixels with a pattern that varies by row."""
    import struct
    import zlib
    periods = [bytes(((x * 7 + c) & 0xFF) for x in range(256)) for c in range(256)]
    repeats = width * 3 // 256 + 1
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw += (periods[(y * 3 + seed) & 0xFF] * repeats)[:width * 3]
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 1)) + chunk(b"IEND", b""))


def measure_image_then_text(conn, env, rounds):
    """Copies a large picture, then a text a second later, `rounds` times."""
    def rows(kind):
        try:
            return conn.execute("SELECT count(*) FROM items WHERE kind = ?", (kind,)).fetchone()[0]
        except sqlite3.OperationalError:
            return 0
    for r in range(rounds):
        png = big_png(6000, 5000, r)
        images_before = rows("image")
        t_image = time.monotonic()
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i"], input=png, env=env, check=True)
        time.sleep(max(0.0, t_image + 1.0 - time.monotonic()))
        text = text_of(f"text after picture {r}")
        t_text = time.monotonic()
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=env, check=True)
        text_ms = image_ms = None
        deadline = time.monotonic() + 60
        while (text_ms is None or image_ms is None) and time.monotonic() < deadline:
            now = time.monotonic()
            if text_ms is None and conn.execute("SELECT count(*) FROM items WHERE text_content = ?",
                                                (text,)).fetchone()[0] > 0:
                text_ms = (now - t_text) * 1000
            if image_ms is None and rows("image") > images_before:
                image_ms = (now - t_image) * 1000
            time.sleep(0.001)
        print(f"round {r}: picture of {len(png) / 1e6:.1f} MB stored after "
              f"{'-' if image_ms is None else f'{image_ms:.0f} ms'}; text copied a second later stored after "
              f"{'-' if text_ms is None else f'{text_ms:.0f} ms'}")


def measure_burst(conn, env, rate, copies, owners):
    """Copies `copies` texts at `rate` a second, each by an xclip process of
    its own started on its own schedule, and counts the rows each got. Each
    xclip runs in its verbose mode, which tells when it took the selection
    and when it first served its text, and it ends when the next copy takes
    the selection over: so a copy that was not stored is either one whose
    text no reader ever got (its owner replaced before the program read it,
    with the time it held the selection) or one the program read and lost."""
    texts = [text_of(f"burst copy {i}") for i in range(copies)]
    first_owner = len(owners.times)
    records = [dict() for _ in texts]
    procs = []

    def follow(i, proc):
        for line in proc.stderr:
            now = time.monotonic()
            if b"Waiting for selection requests" in line:
                records[i]["took"] = now
            elif b"request number 2" in line and "served" not in records[i]:
                records[i]["served"] = now
        proc.wait()
        records[i]["gone"] = time.monotonic()

    load = os.getloadavg()[0]
    start = time.monotonic()
    late = 0
    for i, text in enumerate(texts):
        due = start + i / rate
        now = time.monotonic()
        if now < due:
            time.sleep(due - now)
        elif now - due > 1 / rate:
            late += 1
        proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-verbose", "-i"], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        proc.stdin.write(text.encode())
        proc.stdin.close()
        procs.append(proc)
        threading.Thread(target=follow, args=(i, proc), daemon=True).start()
    took = time.monotonic() - start

    def counts():
        rows = conn.execute("SELECT text_content, count(*) FROM items WHERE text_content LIKE 'burst copy %' "
                            "GROUP BY text_content").fetchall()
        return dict(rows)
    # Settled: no new row for three seconds.
    seen, quiet_since = None, time.monotonic()
    while time.monotonic() - quiet_since < 3:
        now = counts()
        if now != seen:
            seen, quiet_since = now, time.monotonic()
        time.sleep(0.1)
    # The last owner keeps the selection until it is stopped.
    for proc in procs:
        if proc.poll() is None:
            proc.terminate()
            proc.wait()
    time.sleep(0.2)
    stored = sum(1 for t in texts if seen.get(t, 0) >= 1)
    twice = sum(1 for t in texts if seen.get(t, 0) >= 2)
    rows = sum(seen.values())
    print(f"burst: {copies} copies at {rate:g}/s in {took:.1f} s ({late} started late); "
          f"load average before: {load:.1f}, after: {os.getloadavg()[0]:.1f}")
    print(f"  stored: {stored}   not stored: {copies - stored}   stored more than once: {twice}   rows: {rows}")
    lost = [i for i, t in enumerate(texts) if seen.get(t, 0) == 0]
    served_lost = [i for i in lost if "served" in records[i]]
    unserved = [i for i in lost if "served" not in records[i]]

    def held(i):
        r = records[i]
        return (r["gone"] - r["took"]) * 1000 if "took" in r and "gone" in r else None
    print(f"  not stored although the program was given their text: {len(served_lost)} {served_lost[:20]}")
    print(f"  not stored, their text never asked for before the next copy replaced them: {len(unserved)}")
    for i in unserved:
        h = held(i)
        print(f"    copy {i}: held the selection {'?' if h is None else f'{h:.1f} ms'}")
    stored_held = sorted(h for i, t in enumerate(texts) if seen.get(t, 0) >= 1 and (h := held(i)) is not None)
    if stored_held:
        print(f"  stored copies held the selection: shortest {stored_held[0]:.1f} ms, "
              f"median {statistics.median(stored_held):.1f} ms")
    served_at = sorted((r["served"] - r["took"]) * 1000 for r in records if "served" in r and "took" in r)
    if served_at:
        print(f"  selection taken -> text served: median {statistics.median(served_at):.1f} ms, "
              f"p99 {percentile(served_at, 99):.1f} ms, max {served_at[-1]:.1f} ms")
    with owners.lock:
        times = owners.times[first_owner:]
    print(f"  selection owners seen: {len(times)}")


def main():
    tervo = os.path.abspath(sys.argv[1])
    args = sys.argv[2:]
    display = None
    if args and args[0] == "--display":
        display = args[1]
        args = args[2:]
    burst = None
    image_then_text = False
    if args and args[0] == "--burst":
        burst = float(args[1])
        args = args[2:]
    elif args and args[0] == "--image-then-text":
        image_then_text = True
        args = args[1:]
    copies = int(args[0]) if args else (1000 if burst else 100)
    home = tempfile.mkdtemp(prefix="tervo-measure-")
    print(f"data and output of the program: {home}")
    xvfb = None
    if display is None:
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        display = ":" + os.read(r, 32).decode().strip()
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    output = open(os.path.join(home, "tervo-output.txt"), "wb")
    app = subprocess.Popen([tervo], env=env, stdout=output, stderr=subprocess.STDOUT)

    def copy(text):
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=env, check=True)

    try:
        # The program prints nothing when it starts: its database file shows
        # that it set up, a first stored copy that the watcher is live.
        db = os.path.join(home, "data", "app.tervo.desktop", "tervo.db")
        wait_for(lambda: os.path.exists(db), 60, "the database file")
        conn = sqlite3.connect(f"file:{db}?mode=ro", uri=True, isolation_level=None)

        def stored(text):
            try:
                return conn.execute("SELECT count(*) FROM items WHERE text_content = ?", (text,)).fetchone()[0] > 0
            except sqlite3.OperationalError:  # the schema is still being made
                return False

        first = text_of("first copy")
        deadline = time.monotonic() + 60
        while not stored(first):
            if time.monotonic() > deadline:
                raise SystemExit("no copy stored within 60 s of start")
            copy(first)
            try:
                wait_for(lambda: stored(first), 1, "first copy")
            except SystemExit:
                pass

        if image_then_text:
            measure_image_then_text(conn, env, int(args[0]) if args else 3)
            return

        owners = OwnerWatch(display)
        if burst:
            measure_burst(conn, env, burst, copies, owners)
            return

        latencies, to_owner, from_owner = [], [], []
        for i in range(copies):
            text = text_of(f"measured copy {i}")
            # Copies land at random points of the watcher's fallback tick.
            time.sleep(random.uniform(0.05, 0.5))
            t0 = time.monotonic()
            copy(text)
            wait_for(lambda: stored(text), 10, f"copy {i}")
            t1 = time.monotonic()
            latencies.append((t1 - t0) * 1000)
            owned = owners.first_after(t0)
            if owned is not None and owned <= t1:
                to_owner.append((owned - t0) * 1000)
                from_owner.append((t1 - owned) * 1000)
        conn.close()

        def figures(values):
            values = sorted(values)
            return (f"min {values[0]:.1f}  median {statistics.median(values):.1f}  "
                    f"mean {statistics.mean(values):.1f}  p90 {percentile(values, 90):.1f}  "
                    f"p99 {percentile(values, 99):.1f}  max {values[-1]:.1f}")
        print(f"copies: {copies} of {TEXT_BYTES} bytes; load average before: {os.getloadavg()[0]:.1f}")
        print(f"copy -> stored row (ms):            {figures(latencies)}")
        if to_owner:
            print(f"  xclip start -> new owner (ms):    {figures(to_owner)}")
            print(f"  new owner -> stored row (ms):     {figures(from_owner)}  ({len(from_owner)} copies)")

        # Idle: run time from the scheduler (nanoseconds) of every thread,
        # beside a reference process that only wakes every 500 ms, which
        # shows what such wake-ups cost on this machine.
        def run_seconds(pid):
            out = {}
            for tid in os.listdir(f"/proc/{pid}/task"):
                try:
                    name = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
                    out[tid] = (name, int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0]) / 1e9)
                except OSError:
                    pass
            return out
        reference = subprocess.Popen([sys.executable, "-c", "import time\nwhile True: time.sleep(0.5)"])
        try:
            time.sleep(2)
            th0, ref0, t0 = run_seconds(app.pid), run_seconds(reference.pid), time.monotonic()
            time.sleep(30)
            th1, ref1, t1 = run_seconds(app.pid), run_seconds(reference.pid), time.monotonic()
        finally:
            reference.kill()
            reference.wait()
        busy = sorted(((th1[tid][1] - th0[tid][1], th1[tid][0]) for tid in th1 if tid in th0), reverse=True)
        status = dict(line.split(":", 1) for line in open(f"/proc/{app.pid}/status") if ":" in line)
        print(f"idle CPU over {t1 - t0:.0f} s: {100 * sum(cpu for cpu, _ in busy) / (t1 - t0):.2f} % of one core")
        print("  busiest threads: " + ", ".join(f"{name} {100 * cpu / (t1 - t0):.2f} %" for cpu, name in busy[:3]))
        ref = sum(ref1[tid][1] - ref0[tid][1] for tid in ref1 if tid in ref0)
        print(f"  reference process waking every 500 ms: {100 * ref / (t1 - t0):.2f} %")
        print(f"memory: VmRSS {status['VmRSS'].strip()}, VmHWM {status['VmHWM'].strip()}, threads {status['Threads'].strip()}")
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            print(f"exit on SIGTERM: {app.wait(timeout=10)}")
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        output.close()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
