#!/usr/bin/env python3
"""Kills the updater with SIGKILL at points spread over the replacement of a
20-file update, starts the program's start-up clean-up, and counts the runs
that left the installation mixed (old and new files) or broken (files missing).

Usage: scripts/measure-update-kill.py [BUILD_DIR] [RUNS] [SPREAD_SECONDS]
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

FILES = 20
SIZE = 4 << 20  # large enough that replacing all files takes a measurable time


def content(i, version):
    return (f"{version}:{i}:".encode() * (SIZE // 8))[:SIZE]


def one_run(build, delay):
    root = tempfile.mkdtemp(prefix="quorvel-kill-")
    app, data = os.path.join(root, "install"), os.path.join(root, "data")
    staging = os.path.join(data, "quorvel", "update", "staging")
    os.makedirs(app), os.makedirs(staging)
    with open(os.path.join(app, "quorvel"), "w") as f:
        f.write("#!/bin/sh\nexec sleep 30\n")
    os.chmod(os.path.join(app, "quorvel"), 0o755)
    files = []
    for i in range(FILES):
        name = f"lib{i:02d}.so"
        with open(os.path.join(app, name), "wb") as f:
            f.write(content(i, "old"))
        with open(os.path.join(staging, name), "wb") as f:
            f.write(content(i, "new"))
        files.append({"staged": os.path.join(staging, name), "target": os.path.join(app, name)})
    plan = os.path.join(data, "quorvel", "update", "update-plan.json")
    with open(plan, "w") as f:
        json.dump({"app_dir": app, "exe_name": "quorvel", "pid": 0, "files": files}, f)
    env = dict(os.environ, LOCALAPPDATA=data)
    env.pop("DISPLAY", None)
    log = os.path.join(app, "quorvel-update.log")
    updater = subprocess.Popen([os.path.join(build, "app", "quorvel-updater"), "--apply-update", plan], env=env,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not (os.path.exists(log) and "开始替换文件" in open(log, encoding="utf-8").read()):
        if time.monotonic() > deadline or updater.poll() is not None:
            updater.kill()
            sys.exit("the updater never started replacing files; see " + log)
        time.sleep(0.001)
    time.sleep(0.5 + delay)  # the updater's pause before the first replacement, then the chosen point
    updater.send_signal(signal.SIGKILL)
    updater.wait(timeout=30)
    replaced = open(log, encoding="utf-8").read().count("已替换")
    subprocess.run([os.path.join(build, "bench", "update_start_cleanup"), app], env=env, check=True, timeout=60)
    states = []
    for i in range(FILES):
        p = os.path.join(app, f"lib{i:02d}.so")
        if not os.path.exists(p):
            states.append("missing")
            continue
        with open(p, "rb") as f:
            got = f.read()
        states.append("new" if got == content(i, "new") else "old" if got == content(i, "old") else "other")
    leftovers = sorted(n for n in os.listdir(app) if n.endswith((".updbak", ".updtmp")))
    subprocess.run(["rm", "-rf", root])
    for proc in subprocess.run(["pgrep", "-f", app + "/quorvel"], capture_output=True, text=True).stdout.split():
        os.kill(int(proc), signal.SIGKILL)
    return replaced, states, leftovers


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    spread = float(sys.argv[3]) if len(sys.argv) > 3 else 0.4  # seconds over which the kill points are spread
    mixed = broken = clean_old = clean_new = 0
    for r in range(runs):
        delay = spread * r / runs
        replaced, states, leftovers = one_run(build, delay)
        kind = ("broken" if any(s in ("missing", "other") for s in states) else
                "mixed" if len(set(states)) > 1 else states[0])
        mixed += kind == "mixed"
        broken += kind == "broken"
        clean_old += kind == "old"
        clean_new += kind == "new"
        print(f"run {r:2d} kill at +{delay * 1000:5.1f} ms: {replaced:2d} replaced logged, "
              f"{states.count('new'):2d} new / {states.count('old'):2d} old / "
              f"{FILES - states.count('new') - states.count('old'):2d} missing-or-other -> {kind}; "
              f"backups left after start: {len(leftovers)}")
    print(f"\n{runs} runs: {clean_old} all old, {clean_new} all new, {mixed} mixed, {broken} broken")


if __name__ == "__main__":
    main()
