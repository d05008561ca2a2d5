"""Answers of the local server to many clients at once, on loopback: a hosted feature service's description, and the
server's info for comparison. Every client keeps one connection, and the load is bounded in requests and in time."""
import http.client
import json
import statistics
import threading
import time
import urllib.parse

from benchmarks import sample_data
from benchmarks.exporting import publish_trees
from benchmarks.local_server import LocalServer

CLIENTS = 50
REQUESTS_PER_CLIENT = 40
TIME_LIMIT_S = 60


def run(options, folder):
    database = folder / "trees.gpkg"
    sample_data.write_trees(database, 0.01 * options.scale)
    with LocalServer(options.programs, folder) as server:
        publish_trees(server, database)
        rest_url = json.loads((server.root / "connection.json").read_text())["restUrl"]
        targets = {"description": f"{rest_url}/services/Trees/FeatureServer?f=json", "info": f"{rest_url}/info?f=json"}
        rows = []
        for name, url in targets.items():
            single = load(server.token, url, clients=1, requests=20)
            loaded = load(server.token, url, clients=CLIENTS, requests=REQUESTS_PER_CLIENT)
            rows.append((name, single, loaded))
    print(f"{'request':<12} {'alone ms':>9} {f'{CLIENTS} clients: median ms':>24} {'p90 ms':>8} {'requests/s':>11}")
    for name, single, loaded in rows:
        print(f"{name:<12} {single['median_ms']:>9.1f} {loaded['median_ms']:>24.1f} {loaded['p90_ms']:>8.1f} "
              f"{loaded['per_s']:>11.0f}")


def load(token, url, clients, requests):
    """Each client asks `requests` times, one request after the other, until the time limit."""
    parts = urllib.parse.urlsplit(url)
    target = f"{parts.path}?{parts.query}" if parts.query else parts.path
    latencies, failures, lock = [], [], threading.Lock()
    deadline = time.monotonic() + TIME_LIMIT_S
    start = threading.Barrier(clients + 1)

    def client():
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=TIME_LIMIT_S)
        own = []
        start.wait()
        for _ in range(requests):
            if time.monotonic() > deadline:
                break
            began = time.perf_counter()
            connection.request("GET", target, headers={"Authorization": f"Bearer {token}"})
            answer = connection.getresponse()
            body = answer.read()
            own.append(time.perf_counter() - began)
            if answer.status != 200 or b'"error"' in body[:20]:
                failures.append(answer.status)
        connection.close()
        with lock:
            latencies.extend(own)

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for thread in threads:
        thread.start()
    start.wait()
    began = time.perf_counter()
    for thread in threads:
        thread.join()
    elapsed = time.perf_counter() - began
    if failures:
        raise RuntimeError(f"{len(failures)} of {len(latencies)} requests to {url} failed: {failures[:5]}")
    latencies.sort()
    return {"median_ms": 1000 * statistics.median(latencies),
            "p90_ms": 1000 * latencies[int(0.9 * (len(latencies) - 1))],
            "per_s": len(latencies) / elapsed}
