"""The peer of cook-map: draws a shapefile with Mapnik in blocks of 8 by 8 tiles, into FOLDER/zoom/column/row.png.

    python3 -m benchmarks.mapnik_seeder STYLE FOLDER PROCESSES FIRST_ZOOM LAST_ZOOM WEST NORTH SIDE
"""
import itertools
import multiprocessing
import sys
from pathlib import Path

import mapnik

from benchmarks.web_grid import HALF_WORLD, TILE_PIXELS, Square, tile_side

BLOCK_TILES = 8


def cut(tiles):
    return [list(run) for _, run in itertools.groupby(tiles, lambda tile: tile // BLOCK_TILES)]


def load_style(style):
    global loaded_map
    loaded_map = mapnik.Map(TILE_PIXELS, TILE_PIXELS)
    mapnik.load_map(loaded_map, style)


def cook_block(folder, zoom, columns, rows):
    side = tile_side(zoom)
    west, north = columns[0] * side - HALF_WORLD, HALF_WORLD - rows[0] * side
    image = mapnik.Image(len(columns) * TILE_PIXELS, len(rows) * TILE_PIXELS)
    loaded_map.resize(image.width(), image.height())
    loaded_map.zoom_to_box(mapnik.Box2d(west, north - len(rows) * side, west + len(columns) * side, north))
    mapnik.render(loaded_map, image)
    for across, column in enumerate(columns):
        column_folder = Path(folder, str(zoom), str(column))
        column_folder.mkdir(parents=True, exist_ok=True)
        for down, row in enumerate(rows):
            tile = image.view(across * TILE_PIXELS, down * TILE_PIXELS, TILE_PIXELS, TILE_PIXELS)
            (column_folder / f"{row}.png").write_bytes(tile.tostring("png32"))


def main(style, folder, processes, first_zoom, last_zoom, *square):
    square = Square(*map(float, square))
    blocks = [(folder, zoom, columns, rows) for zoom in range(int(first_zoom), int(last_zoom) + 1)
              for columns in cut(square.columns(zoom)) for rows in cut(square.rows(zoom))]
    with multiprocessing.Pool(int(processes), load_style, [style]) as pool:
        pool.starmap(cook_block, blocks, chunksize=1)


if __name__ == "__main__":
    main(*sys.argv[1:])
