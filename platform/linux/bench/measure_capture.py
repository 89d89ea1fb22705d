#!/usr/bin/env python3
"""Measures the running program on a private Xvfb: the time from an xclip
copy to its stored row (the watcher polls every 500 ms), and the idle CPU
time and memory of the process.

    platform/linux/bench/measure_capture.py <path to tervo> [copies]

Starts Xvfb, runs tervo with a temporary data folder, copies `copies` texts
with xclip one after another, waiting for each row, then leaves the program
idle for 30 seconds. Everything it starts is stopped by process id."""
import os
import random
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

def main():
    tervo = os.path.abspath(sys.argv[1])
    copies = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    home = tempfile.mkdtemp(prefix="tervo-measure-")
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 32).decode().strip()
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    app = subprocess.Popen([tervo], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        app.stdout.readline()  # "recording copies into ..."
        db = None
        for root, _, files in os.walk(home):
            for f in files:
                if f.endswith(".db") or f.endswith(".sqlite"):
                    db = os.path.join(root, f)
        latencies = []
        for i in range(copies):
            text = f"measured copy {i} {time.time()}"
            # Copies land at random points of the polling interval.
            time.sleep(random.uniform(0, 0.5))
            t0 = time.monotonic()
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=env, check=True)
            while True:
                conn = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
                n = conn.execute("SELECT count(*) FROM items WHERE text_content = ?", (text,)).fetchone()[0]
                conn.close()
                if n:
                    break
                if time.monotonic() - t0 > 10:
                    raise SystemExit(f"copy {i} not stored within 10 s")
                time.sleep(0.005)
            latencies.append((time.monotonic() - t0) * 1000)
        latencies.sort()
        print(f"copies: {copies}")
        print(f"copy -> stored row (ms): min {latencies[0]:.0f}  median {statistics.median(latencies):.0f}  "
              f"mean {statistics.mean(latencies):.0f}  p90 {latencies[int(len(latencies) * 0.9) - 1]:.0f}  "
              f"max {latencies[-1]:.0f}")

        def cpu_seconds():
            fields = open(f"/proc/{app.pid}/stat").read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        time.sleep(2)
        c0, t0 = cpu_seconds(), time.monotonic()
        time.sleep(30)
        c1, t1 = cpu_seconds(), time.monotonic()
        status = dict(line.split(":", 1) for line in open(f"/proc/{app.pid}/status") if ":" in line)
        print(f"idle CPU over {t1 - t0:.0f} s: {100 * (c1 - c0) / (t1 - t0):.2f} % of one core")
        print(f"memory: VmRSS {status['VmRSS'].strip()}, VmHWM {status['VmHWM'].strip()}, threads {status['Threads'].strip()}")
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            print(f"exit on SIGTERM: {app.wait(timeout=10)}")
        except subprocess.TimeoutExpired:
            app.kill()
        xvfb.terminate()
        xvfb.wait()

if __name__ == "__main__":
    main()
