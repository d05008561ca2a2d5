"""The tiling scheme of web maps, in Web Mercator, which is the only one that all the peers know."""
import math
from typing import NamedTuple

HALF_WORLD = 20037508.342789244
TILE_PIXELS = 256
DPI = 96


def tile_side(zoom):
    return 2 * HALF_WORLD / 2**zoom


def map_scale(zoom):
    return tile_side(zoom) / TILE_PIXELS * 39.37 * DPI


class Square(NamedTuple):
    west: float
    north: float
    side: float

    def columns(self, zoom):
        return self._tiles_from(HALF_WORLD + self.west, zoom)

    def rows(self, zoom):
        return self._tiles_from(HALF_WORLD - self.north, zoom)

    def tile_count(self, zooms):
        return sum(len(self.columns(zoom)) * len(self.rows(zoom)) for zoom in zooms)

    def _tiles_from(self, start, zoom):
        return range(math.floor(start / tile_side(zoom)), math.ceil((start + self.side) / tile_side(zoom)))
