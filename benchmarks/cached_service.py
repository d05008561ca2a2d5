"""The services that are cooked, and what their caches hold."""
import json
from xml.etree import ElementTree

import numpy

from benchmarks import sample_data
from benchmarks.web_grid import DPI, HALF_WORLD, TILE_PIXELS, map_scale

FILL = (222, 235, 200)
OUTLINE = (70, 90, 60)
OUTLINE_PIXELS = 1
ORIGIN = f"{-HALF_WORLD} {HALF_WORLD}"


class CachedService:
    def __init__(self, server, name, kind, square, zooms):
        self.server, self.name, self.square = server, name, square
        self.url = f"{name}:{kind}"
        self.scales = ";".join(str(map_scale(zoom)) for zoom in zooms)
        self.tile_count = square.tile_count(zooms)
        self.caches = server.root / "directories/tolvarcache"

    def create_cache(self, tile_format, bundle_tiles=128):
        self.server.run("CreateMapCache", service_url=self.url, out_folder=self.caches, tile_origin=ORIGIN,
                        levels=self.scales, cache_format=tile_format, tile_width=TILE_PIXELS, tile_height=TILE_PIXELS)
        # The tool has a parameter for neither. Without antialiasing we would draw less than the peer does.
        path, = self.caches.rglob("conf.xml")
        configuration = ElementTree.parse(path)
        configuration.find("TileImageInfo/Antialiasing").text = "true"
        configuration.find("CacheStorageInfo/PacketSize").text = str(bundle_tiles)
        configuration.write(path)

    def manage_tiles_values(self, workers):
        return dict(service_url=self.url, levels=self.scales, thread_count=workers, update_mode="RECREATE_ALL_TILES")

    def bundles(self):
        return list(self.caches.rglob("*.bundle"))

    def tile_sizes(self):
        """Read from the bundles' indexes (docs/formats.md), so as not to take the tools' word for it."""
        sizes = []
        for bundle in self.bundles():
            side = int(numpy.fromfile(bundle, "<u4", count=1, offset=12)[0])
            separate = bundle.with_suffix(".bundlx")
            slots = numpy.fromfile(separate if separate.exists() else bundle, "<u8", count=side * side, offset=32)
            sizes += [slot >> 40 for slot in slots.tolist() if slot >> 40]
        return sizes


def publish_map(server, shapefile, scale):
    square = sample_data.write_districts(shapefile, scale)
    symbol = {"type": "kelmSFS", "color": FILL, "outline": {"color": OUTLINE, "width": OUTLINE_PIXELS * 72 / DPI}}
    layer = {"name": "Districts", "path": shapefile.name, "renderer": {"type": "simple", "symbol": symbol}}
    document = shapefile.with_suffix(".msd")
    document.write_text(json.dumps({"maps": [{"name": "Layers", "layers": [layer]}]}))
    server.create_service(serviceName="Districts", type="MapServer", properties={"filePath": str(document)})
    return CachedService(server, "Districts", "MapServer", square, sample_data.MAP_ZOOMS)


def publish_photo(server, raster, scale):
    square = sample_data.write_photo(raster, scale)
    server.create_service(serviceName="Photo", type="ImageServer", properties={"path": str(raster)})
    return CachedService(server, "Photo", "ImageServer", square, sample_data.IMAGE_ZOOMS)
