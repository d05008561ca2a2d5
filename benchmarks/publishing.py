"""The case that publishes a CSV item of the portal as a hosted feature service."""
import csv
import json
import time

from osgeo import ogr

from benchmarks import sample_data
from benchmarks.local_server import LocalServer
from benchmarks.measuring import Comparison, Failure, expect_count, flush_disk, measure

# The publish projects the points into Web Mercator, so the peer does too.
PEER_OPTIONS = ("-f", "GPKG", "-oo", "X_POSSIBLE_NAMES=x", "-oo", "Y_POSSIBLE_NAMES=y", "-s_srs", "EPSG:4326",
                "-t_srs", "EPSG:3857")
COMPARED = ("species", "district", "height", "girth", "x", "y")  # All but "species" are numbers.
PUBLISH_LIMIT_S = 1800


def publish_csv(options, folder):
    table, row_count = sample_data.write_tree_table(folder / "trees.csv", options.scale)
    with LocalServer(options.programs, folder) as server:
        ours, url = publish(server, table)
        expect_count("the rows that our service counts", count_rows(server, url), row_count)
        our_rows = query_rows(server, url, sampled_names(row_count))
    peer, peer_rows = publish_by_peer(table, folder / "peer.gpkg", row_count)
    expected = source_rows(table, sampled_names(row_count))
    for side, rows in (("ours", our_rows), ("the peer's", peer_rows)):
        compare_rows(side, rows, expected)
    return Comparison(ours, peer, f"{row_count:,} points, {len(expected)} rows compared")


def publish(server, table):
    """From the upload of the file to the service's first answer, as a user of the portal would publish it."""
    found = {}

    def work():
        upload = measure("curl", "-sS", "--fail-with-body", "-H", f"Authorization: Bearer {server.token}",
                         "-F", "f=json", "-F", "title=Trees", "-F", "type=CSV", "-F", f"file=@{table}",
                         "-o", table.with_name("added.json"), f"{server.content_url}/users/admin/addItem")
        item = json.loads(table.with_name("added.json").read_text())["id"]
        analysis = server.post(f"{server.content_url}/features/analyze", f="json", itemid=item, filetype="csv")
        parameters = {**analysis["publishParameters"], "name": "Trees"}
        answer = server.post(f"{server.content_url}/users/admin/publish", f="json", itemId=item, filetype="csv",
                             publishParameters=json.dumps(parameters))
        service = answer["services"][0]
        wait_for(server, service["serviceItemId"])
        found["url"] = service["serviceurl"]
        count_rows(server, found["url"])
        return upload

    return server.cost_of(work), found["url"]


def wait_for(server, item):
    deadline = time.monotonic() + PUBLISH_LIMIT_S
    while time.monotonic() < deadline:
        status = server.post(f"{server.content_url}/items/{item}/status", f="json")
        if status["status"] == "completed":
            return
        if status["status"] != "processing":
            raise Failure(f"the publish failed: {status}")
        time.sleep(0.05)
    raise Failure(f"the publish took more than {PUBLISH_LIMIT_S} s")


def count_rows(server, url):
    return server.post(f"{url}/0/query", f="json", where="1=1", returnCountOnly="true")["count"]


def query_rows(server, url, names):
    where = "name IN ({})".format(",".join(f"'{name}'" for name in names))
    answer = server.post(f"{url}/0/query", f="json", where=where, outFields="*", returnGeometry="false")
    return {feature["attributes"]["name"]: feature["attributes"] for feature in answer["features"]}


def publish_by_peer(table, target, row_count):
    flush_disk()
    cost = measure("ogr2ogr", *PEER_OPTIONS, target, table)
    dataset = ogr.Open(str(target))
    layer = dataset.GetLayer()
    expect_count("the peer's points", layer.GetFeatureCount(), row_count)
    layer.SetAttributeFilter("name IN ({})".format(",".join(f"'{name}'" for name in sampled_names(row_count))))
    rows = {feature.GetField("name"): {name: feature.GetField(name) for name in COMPARED} for feature in layer}
    return cost, rows


def sampled_names(row_count):
    return [f"Tree {index}" for index in sorted({0, 1, row_count // 3, row_count // 2, row_count - 1})]


def source_rows(table, names):
    wanted = set(names)
    with table.open(newline="") as file:
        return {row["name"]: row for row in csv.DictReader(file) if row["name"] in wanted}


def compare_rows(side, rows, expected):
    expect_count(f"the sampled rows that {side} service or file has", len(rows), len(expected))
    for name, source in expected.items():
        for field in COMPARED:
            value, written = rows[name][field], source[field]
            differs = (value != written) if field == "species" else abs(float(value) - float(written)) > 1e-9
            if differs:
                raise Failure(f"{side} {name}: {field} is {value}, not {written}")
