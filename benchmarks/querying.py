"""One client's queries of a hosted feature layer of a million points: counts and pages, each asked several times in a
row on the local server. Each answer's digest is printed, so that two builds can be seen to answer alike.

Then a page and a count of one layer of the managed database, on a server of 1 hosted service and on one of 1,000,
asked of the two in turns, beside Python's sqlite3 on the same table of each with a connection that it keeps."""
import hashlib
import json
import sqlite3
import statistics
import time
import urllib.parse
from concurrent.futures import ThreadPoolExecutor

from osgeo import gdal

from benchmarks import sample_data
from benchmarks.exporting import publish_trees
from benchmarks.local_server import LocalServer

TIMES = 7
ROUNDS = 51  # A page takes about a millisecond, which a busy machine moves by half from one run to the next.
SERVICES = 1000
MOST_GROWTH = 1.2  # A query's time with all those services, against its time with one.
TABLE = "managed_trees"  # And its service.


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
            times, body = time_query(server, layer, parameters, name)
            digest = hashlib.sha256(body).hexdigest()[:16]
            print(f"{name:<26} {statistics.median(times):>10.1f} {min(times):>11.1f}  {digest:<16} {len(body):>9,}",
                  flush=True)
    print(flush=True)
    time_with_many_services(options, folder, database)


def time_query(server, layer, parameters, name, times_asked=TIMES):
    """The times of a query asked several times in a row, in ms, and its answer, which must be the same each time."""
    url = f"{layer}?{urllib.parse.urlencode({**parameters, 'f': 'json'})}"
    times, answers = [], set()
    for _ in range(times_asked):
        start = time.perf_counter()
        with server.open(url) as answer:
            body = answer.read()
        times.append(1000 * (time.perf_counter() - start))
        answers.add(body)
    if len(answers) != 1 or b'"error"' in body[:20]:
        raise RuntimeError(f"{name}: {body[:300]}")
    return times, body


def time_with_many_services(options, folder, trees):
    """Two servers of no other services, each with the trees copied into its managed database as the table of one
    hosted service; the second has 999 services more, each with a small table of its own there. The two are asked in
    turns, so that the load of the machine, which moves from one second to the next, falls on both alike."""
    small = trees.with_name("small.gpkg")
    gdal.VectorTranslate(str(small), str(trees), options="-f GPKG -limit 10")
    with (LocalServer(options.programs, folder / "one") as one,
          LocalServer(options.programs, folder / "many") as many):
        for server in (one, many):
            copy_into(server.managed_database, trees, [TABLE])
        others = [f"other_{number}" for number in range(1, SERVICES)]
        copy_into(many.managed_database, small, others)
        create_hosted_services(one, [TABLE])
        create_hosted_services(many, [TABLE, *others])
        print_layer_times({1: one, SERVICES: many})


def copy_into(managed, source, tables):
    """Each table a copy of the source's one layer, written by GDAL beside the running server."""
    target = gdal.OpenEx(str(managed), gdal.OF_VECTOR | gdal.OF_UPDATE)
    opened = gdal.OpenEx(str(source), gdal.OF_VECTOR)  # Its layer is valid only while it is open.
    layer = opened.GetLayer()
    for table in tables:
        target.CopyLayer(layer, table, ["SPATIAL_INDEX=NO"])
    target = None


def create_hosted_services(server, tables):
    def create(table):
        layers = [{"id": 0, "name": table, "adminLayerInfo": {"tableName": table}}]
        server.create_service(serviceName=table, type="FeatureServer", capabilities="Query",
                              portalProperties={"isHosted": True}, jsonProperties={"layers": layers})

    with ThreadPoolExecutor(8) as pool:
        list(pool.map(create, tables))


LAYER_QUERIES = {
    "page": ({"resultOffset": "0", "resultRecordCount": "100"}, f"SELECT * FROM {TABLE} LIMIT 100 OFFSET 0"),
    "count": ({"returnCountOnly": "true"}, f"SELECT COUNT(*) FROM {TABLE}"),
}


def print_layer_times(servers):
    """For each query, the median times, ours and the peer's, on each server by its number of services."""
    print(f"{'hosted services':>15} {'query':<10} {'ours ms':>8} {'peer ms':>8} {'ratio':>6}  rows", flush=True)
    peers = {services: sqlite3.connect(server.managed_database) for services, server in servers.items()}
    growth = {}
    for query, (parameters, statement) in LAYER_QUERIES.items():
        ours = {services: [] for services in servers}
        theirs = {services: [] for services in servers}
        for services, server in servers.items():  # The first opens the database, which later ones find open.
            time_query(server, layer_of(server), parameters, query, 1)
        answers = {}
        for _ in range(ROUNDS):
            for services, server in servers.items():
                times, body = time_query(server, layer_of(server), parameters, query, 1)
                ours[services] += times
                peer_ms, rows = time_peer(peers[services], statement)
                theirs[services].append(peer_ms)
                expect_same_rows(query, body, rows)
                answers[services] = rows
        for services, rows in answers.items():
            ours_ms, peer_ms = statistics.median(ours[services]), statistics.median(theirs[services])
            print(f"{services:>15,} {query:<10} {ours_ms:>8.2f} {peer_ms:>8.2f} {ours_ms / peer_ms:>6.2f}"
                  f"  {count_of(query, rows):,}", flush=True)
        fewest, most = min(servers), max(servers)
        growth[query] = statistics.median(ours[most]) / statistics.median(ours[fewest])
    for query, ratio in growth.items():
        verdict = "holds" if ratio <= MOST_GROWTH else "MISSES"
        print(f"{query}: {ratio:.2f} times as long with {max(servers):,} services as with {min(servers)}, at most "
              f"{MOST_GROWTH}: {verdict}", flush=True)


def layer_of(server):
    return f"{server.rest_url}/services/{TABLE}/FeatureServer/0/query"


def time_peer(connection, statement):
    start = time.perf_counter()
    rows = connection.execute(statement).fetchall()
    return 1000 * (time.perf_counter() - start), rows


def count_of(query, rows):
    return rows[0][0] if query == "count" else len(rows)


def expect_same_rows(query, body, rows):
    answer = json.loads(body)
    ours = answer["count"] if "count" in answer else len(answer["features"])
    if ours != count_of(query, rows):
        raise RuntimeError(f"{query}: we answered {ours} rows, the peer {count_of(query, rows)}")
