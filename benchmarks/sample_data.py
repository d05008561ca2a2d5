"""The data that the cases work on: made up, and the same in every run. `scale` multiplies the amount of work."""
import math

import numpy
from osgeo import gdal, ogr, osr

from benchmarks.web_grid import TILE_PIXELS, Square, tile_side

gdal.UseExceptions()
ogr.UseExceptions()

SEED = 1
CENTRE_X, CENTRE_Y = 1113194.9, 6446275.8  # 10 degrees east and 50 north, wherever that falls among tiles and bundles.
MAP_ZOOMS = range(5, 17)
IMAGE_ZOOMS = range(11, 18)


def web_mercator():
    reference = osr.SpatialReference()
    reference.ImportFromEPSG(3857)
    return reference


def centred_square(side):
    return Square(CENTRE_X - side / 2, CENTRE_Y + side / 2, side)


def write_districts(path, scale):
    """A shapefile of 55 by 55 adjoining polygons of 100 vertices, which fill the square that is returned."""
    along, steps = max(1, round(55 * math.sqrt(scale))), 25
    square = centred_square(244 * math.sqrt(scale) * tile_side(MAP_ZOOMS[-1]))
    random = numpy.random.default_rng(SEED)

    # Neighbours take their common border from one lattice, bent by shifting the corners and then every vertex.
    size = along * steps + 1
    nodes = numpy.arange(size) / steps
    spread = numpy.maximum(0, 1 - abs(nodes[:, None] - numpy.arange(along + 1)))

    def shifts():
        corners = random.uniform(-0.3, 0.3, (along + 1, along + 1))
        corners[:, [0, -1]] = 0
        vertices = random.uniform(-0.015, 0.015, (size, size))
        vertices[:, [0, -1]] = 0
        return spread @ corners @ spread.T + vertices

    x = square.west + (nodes + shifts()) * square.side / along
    y = square.north - (nodes + shifts()).T * square.side / along

    def border(grid, top, left):
        cell = grid[top : top + steps + 1, left : left + steps + 1]
        return numpy.concatenate([cell[0, :-1], cell[:-1, -1], cell[-1, :0:-1], cell[::-1, 0]])

    dataset = gdal.GetDriverByName("Memory").Create("", 0, 0, 0)
    layer = dataset.CreateLayer(path.stem, web_mercator(), ogr.wkbPolygon)
    for top in range(0, size - 1, steps):
        for left in range(0, size - 1, steps):
            ring = ",".join(f"{east} {north}" for east, north in zip(border(x, top, left), border(y, top, left)))
            feature = ogr.Feature(layer.GetLayerDefn())
            feature.SetGeometry(ogr.CreateGeometryFromWkt(f"POLYGON(({ring}))"))
            layer.CreateFeature(feature)
    gdal.VectorTranslate(str(path), dataset)
    return square


def write_photo(path, scale):
    """A tiled RGB GeoTIFF of 16,384 pixels square, with the patches and the grain of an aerial photograph."""
    pixels = round(16384 * math.sqrt(scale))
    resolution = tile_side(IMAGE_ZOOMS[-1]) / TILE_PIXELS
    square = centred_square(pixels * resolution)
    random = numpy.random.default_rng(SEED)

    # Each patch is the one landscape, shifted and tinted, which is quick to make and leaves no two tiles alike.
    patch = 2048
    landscape = random.integers(0, 6, (3, patch, patch), numpy.uint8)
    for cells, contrast in ((8, 90), (64, 60), (512, 24)):
        spread = numpy.maximum(0, 1 - abs(numpy.linspace(0, cells, patch)[:, None] - numpy.arange(cells + 1)))
        landscape += (spread @ random.uniform(0, contrast, (cells + 1, cells + 1)) @ spread.T).astype(numpy.uint8)

    dataset = gdal.GetDriverByName("GTiff").Create(str(path), pixels, pixels, 3, options=["TILED=YES"])
    dataset.SetSpatialRef(web_mercator())
    dataset.SetGeoTransform([square.west, resolution, 0, square.north, 0, -resolution])
    for top in range(0, pixels, patch):
        for left in range(0, pixels, patch):
            shifted = numpy.roll(landscape, random.integers(0, patch, 2), (1, 2))
            tinted = shifted + random.integers(0, 64, (3, 1, 1), numpy.uint8)
            dataset.WriteArray(tinted[:, : pixels - top, : pixels - left], left, top)
            dataset.FlushCache()
    return square


def write_trees(path, scale, seed=SEED):
    """A GeoPackage of a million points with six fields. Returns their number."""
    text, count = write_tree_table(path.with_suffix(".csv"), scale, seed)
    points = gdal.OpenEx(str(text), gdal.OF_VECTOR,
                         open_options=["X_POSSIBLE_NAMES=x", "Y_POSSIBLE_NAMES=y", "KEEP_GEOM_COLUMNS=NO"])
    gdal.VectorTranslate(str(path), points, options="-f GPKG -a_srs EPSG:4326 -lco SPATIAL_INDEX=NO")
    text.unlink()
    text.with_suffix(".csvt").unlink()
    return count


def write_tree_table(text, scale, seed=SEED):
    """The trees as a CSV file, their longitude and latitude in the columns x and y, and their types in a CSVT file
    beside it. Returns the file and the number of rows."""
    count = round(1_000_000 * scale)
    random = numpy.random.default_rng(seed)
    columns = {
        "name": ("String(24)", numpy.char.add("Tree ", numpy.arange(count).astype(str))),
        "species": ("String(12)", random.choice(["ash", "beech", "birch", "lime", "maple", "oak", "spruce"], count)),
        "district": ("Integer", random.integers(0, 3000, count)),
        "height": ("Real", random.uniform(2, 40, count).round(2)),
        "girth": ("Real", random.uniform(0.1, 6, count).round(3)),
        "surveyed": ("DateTime", numpy.datetime64("2020-01-01T00:00:00") + random.integers(0, 10**8, count)),
        "x": ("Real", random.uniform(5, 15, count).round(7)),
        "y": ("Real", random.uniform(45, 55, count).round(7)),
    }
    text.with_suffix(".csvt").write_text(",".join(kind for kind, _ in columns.values()))
    with text.open("w") as file:
        print(*columns, sep=",", file=file)
        rows = zip(*(map(str, values.tolist()) for _, values in columns.values()))
        file.writelines(",".join(row) + "\n" for row in rows)
    return text, count


def write_project_folder(folder, scale):
    """500 MB in 550 files: uncompressed land-cover grids, which shrink well, and tiles, which do not."""
    random = numpy.random.default_rng(SEED)
    for sheet in range(max(1, round(50 * scale))):
        sheet_folder = folder / f"sheet{sheet}"
        sheet_folder.mkdir(parents=True)
        run_lengths = random.multinomial(8_000_000, random.dirichlet(numpy.ones(20_000)))
        random.integers(0, 16, len(run_lengths), numpy.uint8).repeat(run_lengths).tofile(sheet_folder / "cover.bil")
        for tile in range(10):
            (sheet_folder / f"tile{tile}.bin").write_bytes(random.bytes(200_000))


def write_water_grid(path, scale):
    """A GeoPackage of a water network in a square grid: the layer mains, each a straight line of 10 m between
    neighbours of the grid, of which a tenth are left out at random, so about a million; and the layer sources, of one
    point at the grid's corner (0 0), which feeds the zone Zone1. Returns the grid's side in points."""
    side = max(3, round(math.sqrt(scale * 1_000_000 / 1.8)))
    random = numpy.random.default_rng(SEED)
    column, row = (axis.ravel() for axis in numpy.meshgrid(numpy.arange(side), numpy.arange(side)))
    ends = [(column, row, column + 1, row), (column, row, column, row + 1)]
    x0, y0, x1, y1 = (numpy.concatenate(parts) * 10 for parts in zip(*ends))
    kept = (x1 < side * 10) & (y1 < side * 10) & (random.random(len(x0)) >= 0.1)
    text = path.with_suffix(".csv")
    with text.open("w") as file:
        print("WKT,label", file=file)
        file.writelines(f'"LINESTRING({a} {b},{c} {d})",M{n}\n'
                        for n, (a, b, c, d) in enumerate(zip(*(values[kept].tolist() for values in (x0, y0, x1, y1)))))
    gdal.VectorTranslate(str(path), str(text), options="-f GPKG -a_srs EPSG:3857 -nlt LINESTRING -nln mains "
                                                       "-oo KEEP_GEOM_COLUMNS=NO")
    text.unlink()
    dataset = gdal.OpenEx(str(path), gdal.OF_VECTOR | gdal.OF_UPDATE)
    sources = dataset.CreateLayer("sources", web_mercator(), ogr.wkbPoint)
    for name in ("name", "SUBNETWORKNAME"):
        sources.CreateField(ogr.FieldDefn(name, ogr.OFTString))
    feature = ogr.Feature(sources.GetLayerDefn())
    feature.SetGeometry(ogr.CreateGeometryFromWkt("POINT(0 0)"))
    feature["name"], feature["SUBNETWORKNAME"] = "Plant", "Zone1"
    sources.CreateFeature(feature)
    return side


def write_surface(path, scale):
    """A tiled Float32 GeoTIFF of 16,384 cells of 10 m square: smooth hills on three scales, for slope to measure."""
    cells = round(16384 * math.sqrt(scale))
    random = numpy.random.default_rng(SEED)
    # Each scale is a lattice of random heights, interpolated with cosine weights so that the surface has no creases.
    lattices = [(knots, random.uniform(0, relief, (knots + 1, knots + 1))) for knots, relief in
                ((8, 1500), (64, 300), (512, 40))]

    def weights(knots, first, count):
        at = numpy.arange(first, first + count) * knots / cells
        below = numpy.minimum(at.astype(int), knots - 1)
        return below, (1 + numpy.cos(numpy.pi * (at - below))) / 2

    dataset = gdal.GetDriverByName("GTiff").Create(str(path), cells, cells, 1, gdal.GDT_Float32, options=["TILED=YES"])
    reference = osr.SpatialReference()
    reference.ImportFromEPSG(32633)
    dataset.SetSpatialRef(reference)
    dataset.SetGeoTransform([500000, 10, 0, 5000000 + cells * 10, 0, -10])
    columns = {knots: weights(knots, 0, cells) for knots, _ in lattices}
    strip = 1024
    for top in range(0, cells, strip):
        rows = min(strip, cells - top)
        heights = numpy.zeros((rows, cells))
        for knots, lattice in lattices:
            below, near = weights(knots, top, rows)
            across = near[:, None] * lattice[below] + (1 - near[:, None]) * lattice[below + 1]
            left, weight = columns[knots]
            heights += weight * across[:, left] + (1 - weight) * across[:, left + 1]
        dataset.WriteArray(heights.astype(numpy.float32), 0, top)
    dataset.FlushCache()
    return cells
