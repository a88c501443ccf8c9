#!/usr/bin/env python3
"""Load script for `qorva serve`: latency one request at a time and requests per second
with 1 and with 4 workers, side by side in one run, on the bundled 1200 x 900 sample.

Every server it starts listens on a loopback port and every phase is bounded in requests
and in seconds, so the script always ends by itself.

    bench/serve_load.py [--qorva PATH] [--requests N] [--seconds S] [--workers 1,4]
"""
import argparse
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

BODY = json.dumps({
    "document": "sample.qlw",
    "designs": [
        {"file": "stripes.tex", "dpi": 150, "layer": 0, "grids": [0, 1]},
        {"file": "damask.png", "dpi": 0, "layer": 1, "grids": [0]},
    ],
    "width": 800, "height": 600, "format": "jpeg", "quality": 75,
})


def start_server(qorva, settings, workers, log):
    process = subprocess.Popen(
        [qorva, "serve", "--settings", settings, "--listen", "127.0.0.1:0",
         "--workers", str(workers), "--queue", "64", "--quiet"],
        stdout=subprocess.PIPE, stderr=log, text=True)
    line = process.stdout.readline()
    match = re.search(r"listening on http://127\.0\.0\.1:(\d+)", line)
    if not match:
        process.kill()
        sys.exit("qorva serve did not start: " + line)
    return process, int(match.group(1))


def stop_server(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()


def render(connection):
    connection.request("POST", "/v1/render", BODY, {"Content-Type": "application/json"})
    response = connection.getresponse()
    response.read()
    return response.status


def sequential(port, count, seconds):
    """Latencies in seconds of up to `count` requests, one at a time."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    latencies = []
    end = time.monotonic() + seconds
    while len(latencies) < count and time.monotonic() < end:
        start = time.monotonic()
        status = render(connection)
        latencies.append(time.monotonic() - start)
        if status != 200:
            sys.exit("render answered %d" % status)
    connection.close()
    return latencies


def concurrent(port, clients, count, seconds):
    """Requests per second of `clients` connections sharing `count` requests."""
    lock = threading.Lock()
    left = [count]
    done = [0]
    end = time.monotonic() + seconds

    def client():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        while time.monotonic() < end:
            with lock:
                if left[0] == 0:
                    break
                left[0] -= 1
            if render(connection) == 200:
                with lock:
                    done[0] += 1
        connection.close()

    threads = [threading.Thread(target=client) for _ in range(clients)]
    start = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return done[0] / (time.monotonic() - start)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    default = os.path.join(root, "build-bench", "tools", "qorva")
    if not os.path.exists(default):
        default = os.path.join(root, "build", "tools", "qorva")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qorva", default=default)
    parser.add_argument("--requests", type=int, default=100, help="requests per phase")
    parser.add_argument("--seconds", type=float, default=60, help="time limit per phase")
    parser.add_argument("--workers", default="1,4", help="worker counts to compare")
    args = parser.parse_args()
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([args.qorva, "make-sample", folder], check=True, stdout=subprocess.DEVNULL)
        # The cache keeps no file changed in the last two seconds: let the new sample age.
        time.sleep(2.5)
        settings = os.path.join(folder, "sim.ini")
        log = open(os.path.join(folder, "serve.log"), "w")
        rates = {}
        for workers in [int(w) for w in args.workers.split(",")]:
            process, port = start_server(args.qorva, settings, workers, log)
            try:
                # Warm every worker's cache before anything is measured.
                concurrent(port, workers, 4 * workers, args.seconds)
                latencies = sequential(port, args.requests, args.seconds)
                rates[workers] = concurrent(port, 2 * workers, args.requests, args.seconds)
            finally:
                stop_server(process)
            print("%d worker(s): one at a time p50 %.1f ms, p95 %.1f ms, mean %.1f ms over %d requests; "
                  "%d clients: %.2f requests/s" % (
                      workers, 1000 * percentile(latencies, 50), 1000 * percentile(latencies, 95),
                      1000 * sum(latencies) / len(latencies), len(latencies), 2 * workers, rates[workers]))
        # The same job without the server, in one warm process: what the server adds is the
        # difference.
        batch = os.path.join(folder, "batch.txt")
        with open(batch, "w") as out:
            request = open(os.path.join(folder, "request.txt")).read().strip()
            out.write((request + "\n") * min(args.requests, 50))
        run = subprocess.run([args.qorva, "render", "--settings", settings, "--batch", batch],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
        times = [float(t) for t in re.findall(r"\(([0-9.]+) s\)", run.stderr)][1:]
        if times:
            print("the job alone (qorva render --batch, warm): p50 %.0f ms, mean %.0f ms over %d requests" % (
                1000 * percentile(times, 50), 1000 * sum(times) / len(times), len(times)))
        counts = sorted(rates)
        if len(counts) > 1:
            print("requests/s with %d workers / with %d: %.2f x" % (
                counts[-1], counts[0], rates[counts[-1]] / rates[counts[0]]))
        print("cores on this machine: %d (a shared machine gives noisy figures)" % os.cpu_count())


if __name__ == "__main__":
    main()
