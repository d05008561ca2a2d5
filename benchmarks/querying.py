"""One client's queries of a hosted feature layer of a million points: counts and pages, each asked several times in a
row on the local server. Each answer's digest is printed, so that two builds can be seen to answer alike."""
import hashlib
import json
import statistics
import time
import urllib.parse

from benchmarks import sample_data
from benchmarks.exporting import publish_trees
from benchmarks.local_server import LocalServer

TIMES = 7


def queries(rows):
    """By name: the parameters of each query. The shape is the west half of the trees' square of 10 by 10 degrees."""
    west = json.dumps({"xmin": 5, "ymin": 45, "xmax": 10, "ymax": 55, "spatialReference": {"wkid": 4326}})
    near_end = round(0.99 * rows)
    return {
        "count": {"returnCountOnly": "true"},
        "count where": {"returnCountOnly": "true", "where": "species = 'oak'"},
        "count in shape": {"returnCountOnly": "true", "geometry": west},
        "count and extent": {"returnCountOnly": "true", "returnExtentOnly": "true"},
        "page at 0": {"resultOffset": "0", "resultRecordCount": "100"},
        f"page at {near_end:,}": {"resultOffset": str(near_end), "resultRecordCount": "100"},
        f"page at {near_end // 7:,} where": {"resultOffset": str(near_end // 7), "resultRecordCount": "100",
                                        "where": "species = 'oak'"},
        "page past the end": {"resultOffset": str(rows + 10), "resultRecordCount": "100"},
    }


def run(options, folder):
    database = folder / "trees.gpkg"
    rows = sample_data.write_trees(database, options.scale)
    with LocalServer(options.programs, folder) as server:
        publish_trees(server, database)
        layer = f"{server.rest_url}/services/Trees/FeatureServer/0/query"
        print(f"{'query':<26} {'median ms':>10} {'fastest ms':>11}  {'answer':<16} {'bytes':>9}", flush=True)
        for name, parameters in queries(rows).items():
            url = f"{layer}?{urllib.parse.urlencode({**parameters, 'f': 'json'})}"
            times, answers = [], set()
            for _ in range(TIMES):
                start = time.perf_counter()
                with server.open(url) as answer:
                    body = answer.read()
                times.append(1000 * (time.perf_counter() - start))
                answers.add(body)
            if len(answers) != 1 or b'"error"' in body[:20]:
                raise RuntimeError(f"{name}: {body[:300]}")
            digest = hashlib.sha256(body).hexdigest()[:16]
            print(f"{name:<26} {statistics.median(times):>10.1f} {min(times):>11.1f}  {digest:<16} {len(body):>9,}",
                  flush=True)
