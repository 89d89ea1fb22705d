#!/usr/bin/env python3
"""Start-to-capture time and idle memory of the running program.

    DISPLAY=:N platform/linux/bench/measure_idle_memory.py <path to tervo> <fresh home> [screenshot.png]

Runs on the display given (Xvfb with a window manager such as openbox) with
a fresh home folder (one that does not exist yet or is empty). A first start makes the data
folder; the onboarding is then marked done so that the measured start opens
no window. Start to capture live: from the spawn to the xclip copy of the
first probe text stored (copies repeated until one is). Memory: RSS and PSS
from /proc/<pid>/smaps_rollup, summed over the program and its children (the
WebKit web and network processes), 15 s after start with no window shown,
and again 15 s after the popup, History, Settings and paste stack were each
shown once. The program is stopped by its process id at the end."""
import os, sys, time, subprocess, sqlite3, signal

exe = sys.argv[1]
home = sys.argv[2]
display = os.environ["DISPLAY"]

def tree(pid):
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit(): continue
        try:
            with open(f"/proc/{d}/stat") as f:
                parts = f.read().rsplit(")", 1)[1].split()
            kids.setdefault(int(parts[1]), []).append(int(d))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop(); out.append(p); todo += kids.get(p, [])
    return out

def memory(pid):
    rss = pss = 0
    names = []
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/comm") as f: name = f.read().strip()
            r = s = 0
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"): r = int(line.split()[1])
                    elif line.startswith("Pss:"): s = int(line.split()[1])
            rss += r; pss += s; names.append(f"{name}:{s//1024}")
        except OSError:
            pass
    return rss / 1024, pss / 1024, names

if os.path.exists(home) and os.listdir(home):
    raise SystemExit(f"{home} is not empty: give a fresh folder")
os.makedirs(home, exist_ok=True)
env = {"PATH": "/usr/bin:/bin", "HOME": home, "DISPLAY": display, "XDG_RUNTIME_DIR": ""}
db = os.path.join(home, ".local/share/app.tervo.desktop/tervo.db")
# A first start makes the database; the onboarding is then marked done so
# that the measured start opens no window.
first = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while not os.path.exists(db): time.sleep(0.05)
time.sleep(3)
first.send_signal(signal.SIGTERM); first.wait(20)
c = sqlite3.connect(db); c.execute("INSERT OR REPLACE INTO settings(key, value) VALUES ('onboarding.completedAt', '1700000000000')"); c.commit(); c.close()
time.sleep(1)
t0 = time.monotonic()
proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
stored_at = None
copies = {}
conn = None
n = 0
while time.monotonic() - t0 < 60 and stored_at is None:
    n += 1
    copies[n] = time.monotonic()
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=f"probe {n}".encode(), env=os.environ)
    try:
        if conn is None and os.path.exists(db): conn = sqlite3.connect(db, timeout=1)
        got = [int(r[0].split()[1]) for r in conn.execute("SELECT text_content FROM items WHERE text_content LIKE 'probe %'")] if conn else []
        if got:
            n = min(got); stored_at = copies[n]
    except sqlite3.Error:
        pass
    time.sleep(0.005)
if conn: conn.close()
print(f"start -> capture live: {(stored_at - t0) * 1000:.0f} ms (copy {n})" if stored_at else "no capture")
time.sleep(15)
rss, pss, names = memory(proc.pid)
print(f"idle, no window shown: RSS {rss:.0f} MiB  PSS {pss:.0f} MiB  {' '.join(names)}")
def key(k):
    subprocess.run(["xdotool", "key", k], env=os.environ); time.sleep(3)
for chord in ["super+shift+v", "Escape", "super+shift+h", "Escape", "ctrl+comma", "ctrl+super+c", "ctrl+super+c"]:
    key(chord)
if len(sys.argv) > 3:
    subprocess.run(["python3", "/tmp/s/shot.py", sys.argv[3]], env=os.environ)
time.sleep(15)
rss, pss, names = memory(proc.pid)
print(f"idle, after each window shown: RSS {rss:.0f} MiB  PSS {pss:.0f} MiB  {' '.join(names)}")
proc.send_signal(signal.SIGTERM); proc.wait(20)
