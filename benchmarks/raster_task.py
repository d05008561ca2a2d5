"""The case that computes the slope of a surface with a raster analysis task, in one part or spread over machines."""
import json
import os
import time

import numpy
from osgeo import gdal

from benchmarks import sample_data
from benchmarks.local_server import LocalServer
from benchmarks.measuring import Comparison, Failure, expect_count, flush_disk, measure

# Those of our rasters (src/platform/raster/raster_cells.cpp), so that both sides write the same file. We compress
# on every core, and the peer, by default, on one.
SAME_SETTINGS = ("-of", "COG", "-co", "COMPRESS=DEFLATE", "-co", "BLOCKSIZE=256", "-co", "OVERVIEWS=NONE")
SAMPLES = 64  # Windows of 64 by 64 cells, at places drawn from the seed, the corners among them.
TOLERANCE_DEGREES = 1e-3


def slope(parts, options, folder):
    # Made once for both cases. Each server gets a link to it in its data folder, as a user would put it there.
    surface = folder.parent / "surface.tif"
    if not surface.exists():
        sample_data.write_surface(surface, options.scale)
    settings = {"machines": parts} if parts > 1 else {}
    with LocalServer(options.programs, folder, settings) as server:
        wait_for_machines(server, parts)
        data = server.root / "directories/tolvarinput"
        data.mkdir(parents=True, exist_ok=True)
        os.link(surface, data / surface.name)
        tasks = folder / "tasks.json"
        tasks.write_text(json.dumps([{"name": "GenerateRaster", "parameters": {
            "outputName": "slope", "rasterFunction": {"name": "Slope", "variables": [{"name": "DEM"}]},
            "functionArguments": {"DEM": str(data / surface.name)}}}]))
        ours = server.measure("ExecuteRasterAnalysisTasks", "--env", f"parallelParts={parts}", in_tasks=f"@{tasks}")
        our_file = data / "rasterstore/admin/slope.tif"
        flush_disk()
        peer_file = folder / "peer.tif"
        threads = ("-co", "NUM_THREADS=ALL_CPUS") if options.peer_threads else ()
        peer = measure("gdaldem", "slope", "-q", *SAME_SETTINGS, *threads, surface, peer_file)
        cells = compare_cells(our_file, peer_file)
    size = f"{our_file.stat().st_size / 1e6:.0f} MB against {peer_file.stat().st_size / 1e6:.0f}"
    return Comparison(ours, peer, f"{cells:,} cells of slope, {size}")


def wait_for_machines(server, count):
    """The server starts its other machines as it starts, and a part goes only to one that has joined."""
    deadline = time.monotonic() + 60
    while True:
        with server.open(f"{server.admin_url}/machines?f=json") as answer:
            machines = json.load(answer)["machines"]
        if sum(machine["realTimeState"] == "STARTED" for machine in machines) >= count:
            return
        if time.monotonic() > deadline:
            raise Failure(f"{count} machines did not join the server within a minute")
        time.sleep(0.1)


def compare_cells(our_file, peer_file):
    """Both rasters have the same size and cell type, and where either has a value both do, and it is the same."""
    ours, peer = gdal.Open(str(our_file)), gdal.Open(str(peer_file))
    for what, read in (("columns", lambda d: d.RasterXSize), ("rows", lambda d: d.RasterYSize),
                       ("bands", lambda d: d.RasterCount)):
        expect_count(f"{what} of our slope", read(ours), read(peer))
    our_band, peer_band = ours.GetRasterBand(1), peer.GetRasterBand(1)
    if our_band.DataType != peer_band.DataType:
        raise Failure(f"our slope has cells of {gdal.GetDataTypeName(our_band.DataType)}, "
                      f"the peer's of {gdal.GetDataTypeName(peer_band.DataType)}")
    width, height = ours.RasterXSize, ours.RasterYSize
    side = min(64, width, height)
    random = numpy.random.default_rng(sample_data.SEED)
    corners = [(0, 0), (width - side, 0), (0, height - side), (width - side, height - side)]
    places = corners + list(zip(random.integers(0, width - side + 1, SAMPLES - len(corners)),
                                random.integers(0, height - side + 1, SAMPLES - len(corners))))
    valid = 0
    for left, top in places:
        windows = [band.ReadAsArray(int(left), int(top), side, side) for band in (our_band, peer_band)]
        masks = [window != band.GetNoDataValue() for window, band in zip(windows, (our_band, peer_band))]
        expect_count(f"cells with a value at ({left}, {top})", int(masks[0].sum()), int(masks[1].sum()))
        if (masks[0] != masks[1]).any():
            raise Failure(f"our slope and the peer's have values in other cells at ({left}, {top})")
        difference = numpy.abs(windows[0][masks[0]] - windows[1][masks[1]])
        if difference.size and difference.max() > TOLERANCE_DEGREES:
            raise Failure(f"our slope differs from the peer's by {difference.max():.4f} degrees at ({left}, {top})")
        valid += int(masks[0].sum())
    # Slope needs the cells all round, so the raster's outer cells have no value on either side, and all others have.
    inner = sum((side - (left == 0) - (left + side == width)) * (side - (top == 0) - (top + side == height))
                for left, top in places)
    expect_count("sampled cells with a value", valid, inner)
    return width * height
