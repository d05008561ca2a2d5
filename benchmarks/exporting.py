"""The cases that export a feature service."""
import json
import shutil
from typing import NamedTuple

from osgeo import ogr

from benchmarks import sample_data
from benchmarks.local_server import LocalServer
from benchmarks.measuring import Comparison, expect_count, flush_disk, measure


class Format(NamedTuple):
    name: str  # As ExportService calls it.
    item_type: str
    extension: str
    is_zipped: bool
    peer_options: tuple = ()


CSV = Format("csv", "CSV Collection", ".csv", True, ("-lco", "GEOMETRY=AS_XY"))
GEOJSON = Format("GeoJSON", "GeoJson", ".geojson", False)
GEOPACKAGE = Format("GeoPackage", "GeoPackage", ".gpkg", False)
SHAPEFILE = Format("shapefile", "Shapefile", ".shp", True)


def export(data_format, options, folder):
    # Made once for all formats. Each export gets a copy of its own.
    source = folder.parent / "trees.gpkg"
    if not source.exists():
        sample_data.write_trees(source, options.scale)
    row_count = count_rows(source)

    extension = ".zip" if data_format.is_zipped else data_format.extension
    our_file, peer_file = folder / f"ours{extension}", folder / f"peer{extension}"
    with LocalServer(options.programs, folder) as server:
        publish_trees(server, shutil.copy(source, folder))
        ours = export_service(server, data_format, our_file)
    peer = export_by_peer(source, data_format, peer_file, options.zip_level)

    expect_count("our rows", count_rows(our_file), row_count)
    expect_count("the peer's rows", count_rows(peer_file), row_count)
    sizes = f"{our_file.stat().st_size / 1e6:.0f} MB against {peer_file.stat().st_size / 1e6:.0f}"
    return Comparison(ours, peer, f"{row_count:,} rows, {sizes}")


def publish_trees(server, database):
    store = {"path": "/enterpriseDatabases/Trees", "type": "egdb", "info": {"connectionString": f"DATABASE={database}"}}
    server.post(f"{server.admin_url}/data/registerItem", item=json.dumps(store))
    server.create_service(serviceName="Trees", type="FeatureServer", capabilities="Query,Extract",
                          portalProperties={"isHosted": True},
                          jsonProperties={"adminServiceInfo": {"database": {"datasource": {"name": "Trees"}}}})


def export_service(server, data_format, target):
    """The upload into the portal's item is timed, as it is part of the tool. Fetching the item is not."""
    item = server.post(f"{server.content_url}/users/admin/addItem", title="Trees", type=data_format.item_type)["id"]
    request = {"dataOnly": True, "dataFormat": data_format.name,
               "portalInfo": {"exportItemId": item, "exporterUser": "admin", "exporterToken": server.token}}
    request_file = target.with_name("request.json")
    request_file.write_text(json.dumps(request))
    cost = server.measure("ExportService", serviceName="Trees", serviceType="FeatureServer",
                          exportOptions=f"@{request_file}")
    with server.open(f"{server.content_url}/items/{item}/data") as data, target.open("wb") as file:
        shutil.copyfileobj(data, file)
    return cost


def export_by_peer(source, data_format, target, zip_level):
    flush_disk()
    if not data_format.is_zipped:
        return measure("ogr2ogr", *data_format.peer_options, target, source)
    loose = target.with_suffix("")
    loose.mkdir()
    level = [] if zip_level is None else [f"-mx={zip_level}"]
    return (measure("ogr2ogr", *data_format.peer_options, loose / f"trees{data_format.extension}", source)
            + measure("7z", "a", "-tzip", *level, target, ".", cwd=loose))


def count_rows(path):
    if path.suffix == GEOJSON.extension:  # OGR would take longer over this than the case does.
        return path.read_bytes().count(b'"Feature"')
    dataset = ogr.Open(f"/vsizip/{path}" if path.suffix == ".zip" else str(path))
    return dataset.GetLayer().GetFeatureCount()
