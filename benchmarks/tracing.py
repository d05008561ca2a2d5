"""The case that traces a utility network downstream."""
import json
import sys
from pathlib import Path

from osgeo import ogr

from benchmarks import sample_data
from benchmarks.local_server import LocalServer
from benchmarks.measuring import Comparison, Failure, expect_count, flush_disk, measure
from benchmarks.networkx_tracer import points_of

ROOT = Path(__file__).resolve().parent.parent
NETWORK = {"name": "Water_Net", "owner": "admin", "xyTolerance": 0.001,
           "domainNetworks": [{"name": "Water", "tiers": [{"name": "Pressure", "subnetworkField": "SUBNETWORKNAME"}]}],
           "edges": [{"class": "mains"}], "junctions": [{"class": "sources"}],
           "controllers": [{"class": "sources", "domainNetwork": "Water", "tier": "Pressure"}]}


def trace(options, folder):
    source = folder / "water.gpkg"
    side = sample_data.write_water_grid(source, options.scale)
    with LocalServer(options.programs, folder) as server:
        database = make_network(server, folder, source)
        start = middle_main(database, side)
        ours, results = server.measure_job(
            "RequestTools", "Trace", in_service_properties=json.dumps(service_properties(database)),
            in_request_context=json.dumps({"serverLoggedInUser": "admin"}),
            in_client_request=json.dumps({"traceType": "downstream", "traceLocations": [
                {"traceLocationType": "startingPoint", "globalId": start["GlobalID"], "percentAlong": 0.5}]}))
    answer = json.loads(results[0]["value"])
    if "traceResults" not in answer:
        raise Failure(f"the trace answered {json.dumps(answer)[:2000]}")
    our_mains = {element["objectId"] for element in answer["traceResults"]["elements"]
                 if element["networkSourceId"] == 1}

    flush_disk()
    reached = folder / "peer.json"
    peer = measure(sys.executable, "-m", "benchmarks.networkx_tracer", database, start["FID"], reached, cwd=ROOT)
    peer_mains = set(json.loads(reached.read_text()))
    expect_count("the mains that both reached", len(our_mains & peer_mains), len(peer_mains))
    expect_count("the mains that we reached", len(our_mains), len(peer_mains))
    mains = count_mains(database)
    return Comparison(ours, peer, f"{len(our_mains):,} of {mains:,} mains reached")


def make_network(server, folder, source):
    """As a user would: the classes copied into the managed database, made a network, its topology built."""
    database = server.root / "data/managed.gpkg"
    connection = folder / "managed.gvx"
    connection.write_text(service_properties(database)["gvxConnectionString"])
    for name in ("sources", "mains"):
        server.run("FeatureClassToFeatureClass", in_features=f"{source}/{name}", out_path=connection, out_name=name)
    definition = folder / "network.json"
    definition.write_text(json.dumps(NETWORK))
    server.run("CreateUtilityNetwork", in_workspace=service_properties(database)["gvxConnectionString"],
               in_definition=f"@{definition}")
    server.run("EnableTopology", in_service_properties=json.dumps(service_properties(database)),
               in_request_context=json.dumps({"serverLoggedInUser": "admin"}), in_client_request="{}")
    return database


def count_mains(database):
    dataset = ogr.Open(str(database))
    return dataset.GetLayerByName("mains").GetFeatureCount()


def service_properties(database):
    return {"gvxConnectionString": f"DATABASE={database};USER=gvx", "utilityNetworkName": "Water_Net"}


def middle_main(database, side):
    """The main that leaves the point nearest the grid's centre eastwards, or else northwards."""
    dataset = ogr.Open(str(database))  # Its layers are valid only while it is open.
    layer = dataset.GetLayerByName("mains")
    centre = side // 2 * 10
    for east, north in ((centre + 10, centre), (centre, centre + 10)):
        layer.SetAttributeFilter(None)
        layer.SetSpatialFilterRect(centre - 1, centre - 1, east + 1, north + 1)
        for feature in layer:
            if points_of(feature.GetGeometryRef()) == [(centre, centre), (east, north)]:
                return {"FID": feature.GetFID(), "GlobalID": feature["GlobalID"]}
    raise Failure("there is no main from the grid's centre")
