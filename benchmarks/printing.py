"""The case that prints the demo's map on an A3 page, to PDF and to PNG."""
import json
import math
import subprocess
import sys
import time
from pathlib import Path

import numpy
from osgeo import gdal

from benchmarks.local_server import LocalServer
from benchmarks.measuring import Comparison, Cost, Failure, flush_disk, measure, median
from benchmarks.page import A3_POINTS, page_pixels

gdal.UseExceptions()

ROOT = Path(__file__).resolve().parent.parent
DPI = 300
LAYERS = ("Blocks", "River", "Roads", "Schools")  # From the bottom up, as a web map lists them.
FORMATS = ("PDF", "PNG32")
# A round of both prints takes under a second on either side, less than the load of a busy machine moves it: each side
# prints this many rounds, and the round of median time counts.
ROUNDS = 7


def write_town(folder, copies=1):
    """The demo's town, or as many copies of it in rows of two, each the demo's own features moved, which fill an A3
    page standing up."""
    subprocess.run([ROOT / "scripts/make-sample", folder], check=True, stdout=subprocess.DEVNULL)
    files = [folder / f"{name}.geojson" for name in LAYERS]
    collections = [json.loads(path.read_text()) for path in files]
    xs, ys = zip(*points_of(collections[0]))
    across = 1 if copies == 1 else 2
    for path, collection in zip(files, collections):
        features = collection["features"]
        collection["features"] = [moved(feature, 1.1 * (max(xs) - min(xs)) * (copy % across),
                                        1.1 * (max(ys) - min(ys)) * (copy // across))
                                  for copy in range(copies) for feature in features]
        path.write_text(json.dumps(collection))
    return sum(len(collection["features"]) for collection in collections)


def points_of(collection):
    for feature in collection["features"]:
        coordinates = feature["geometry"]["coordinates"]
        while isinstance(coordinates[0][0], list):
            coordinates = [point for part in coordinates for point in part]
        yield from coordinates if isinstance(coordinates[0], list) else [coordinates]


def moved(feature, east, north):
    def shift(coordinates):
        if isinstance(coordinates[0], list):
            return [shift(part) for part in coordinates]
        return [coordinates[0] + east, coordinates[1] + north]
    return {**feature, "geometry": {**feature["geometry"], "coordinates": shift(feature["geometry"]["coordinates"])}}


def web_map(server, dpi):
    town = f"{server.rest_url}/services/Town/MapServer"
    description = server.get(f"{town}?f=json")
    ids = {layer["name"]: layer["id"] for layer in description["layers"]}
    return {"mapOptions": {"extent": description["fullExtent"]},
            "operationalLayers": [{"title": name, "url": f"{town}/{ids[name]}"} for name in LAYERS],
            "exportOptions": {"outputSize": list(page_pixels(dpi)), "dpi": dpi}}


def print_on_server(server, request, format_name, target):
    """ExportWebMap on the server's printing service, as a user would call it, up to its file downloaded."""
    cost, results = server.measure_job("Printing", "ExportWebMap", Web_Map_as_JSON=json.dumps(request),
                                       Format=format_name, Layout_Template="MAP_ONLY")
    start = time.monotonic()
    with server.open(results[0]["value"]) as answer:
        target.write_bytes(answer.read())
    return cost + Cost(time.monotonic() - start, 0, 0)


def print_ours(programs, folder, dpi, copies=1, rounds=1):
    """Returns the costs of the rounds of both prints, each on the same server, and the number of features drawn."""
    features = write_town(folder / "sample", copies)
    with LocalServer(programs, folder) as server:
        server.create_service(serviceName="Town", type="MapServer",
                              properties={"filePath": str(folder / "sample/town.msd")})
        request = web_map(server, dpi)
        (folder / "webmap.json").write_text(json.dumps(request))
        costs = [sum((print_on_server(server, request, name, folder / f"ours.{extension(name)}") for name in FORMATS),
                     Cost(0, 0, 0)) for _ in range(rounds)]
    return costs, features, request["mapOptions"]["extent"]


def print_by_peer(folder, dpi, extent, rounds=1):
    """The costs of the rounds, each a run of the peer that makes both prints."""
    costs = []
    for _ in range(rounds):
        flush_disk()
        costs.append(measure(sys.executable, "-m", "benchmarks.mapnik_printer", folder / "sample/town.msd",
                             folder / "peer", dpi, *(extent[side] for side in ("xmin", "ymin", "xmax", "ymax")),
                             cwd=ROOT))
    return costs


def extension(format_name):
    return "pdf" if format_name == "PDF" else "png"


def print_map(options, folder):
    dpi = DPI * math.sqrt(options.scale)
    ours, features, extent = print_ours(options.programs, folder, dpi, rounds=ROUNDS)
    peer = print_by_peer(folder, dpi, extent, rounds=ROUNDS)
    inked = check_prints(folder / "ours", folder / "peer", dpi)
    rounds = "; ".join(f"{side} " + ", ".join(f"{cost.wall_s:.2f}" for cost in costs)
                       for side, costs in (("ours", ours), ("peer's", peer)))
    return Comparison(median(ours), median(peer),
                      f"{features:,} features on {page_pixels(dpi)[0]:,} by {page_pixels(dpi)[1]:,} pixels, "
                      f"{inked[0]:.1%} of ours inked against {inked[1]:.1%}; the median of {ROUNDS} rounds "
                      f"({rounds} s)")


def check_prints(ours, peer, dpi):
    """Both PDFs have an A3 page and both PNGs its pixels; none is blank, the PDFs as pdftoppm draws them; and our PNG is
    drawn on as much as the peer's, to within a tenth. Returns the shares of the two PNGs that are drawn on."""
    inked = []
    for side in (ours, peer):
        pages = subprocess.run(["pdfinfo", side.with_suffix(".pdf")], capture_output=True, text=True, check=True).stdout
        width, height = map(float, pages.partition("Page size:")[2].split()[0:3:2])
        if abs(width - A3_POINTS[0]) > 1 or abs(height - A3_POINTS[1]) > 1:
            raise Failure(f"{side.name}.pdf has a page of {width} by {height} points, not A3")
        png = read_rgb(side.with_suffix(".png"))
        if png.shape[:0:-1] != page_pixels(dpi):
            raise Failure(f"{side.name}.png is {png.shape[2]} by {png.shape[1]} pixels, not {page_pixels(dpi)}")
        drawn = side.with_name(f"{side.name}-pdf")
        subprocess.run(["pdftoppm", "-r", "36", "-png", "-singlefile", side.with_suffix(".pdf"), drawn], check=True)
        for name, picture in ((".png", png), (".pdf", read_rgb(drawn.with_suffix(".png")))):
            if share_inked(picture) < 0.2:
                raise Failure(f"{side.name}{name} is nearly blank: {share_inked(picture):.1%} of it is drawn on")
        inked.append(share_inked(png))
    if not 0.9 < inked[0] / inked[1] < 1.1:
        raise Failure(f"our PNG has {inked[0]:.1%} of its pixels drawn on, the peer's {inked[1]:.1%}")
    return inked


def read_rgb(path):
    return gdal.Open(str(path)).ReadAsArray()[:3]


def share_inked(picture):
    """The share of pixels that are not the colour of the page's corner, which is the background."""
    background = picture[:, :1, :1]
    return float(numpy.any(picture != background, axis=0).mean())
