"""The cases that make tiles."""
import sys
from pathlib import Path

from benchmarks.cached_service import FILL, ORIGIN, OUTLINE, OUTLINE_PIXELS, publish_map, publish_photo
from benchmarks.local_server import WORKERS, LocalServer
from benchmarks.measuring import Comparison, expect_count, flush_disk, measure
from benchmarks.sample_data import IMAGE_ZOOMS, MAP_ZOOMS
from benchmarks.web_grid import TILE_PIXELS

MAPNIK_STYLE = f"""<Map srs="epsg:3857" buffer-size="2">
  <Style name="districts"><Rule>
    <PolygonSymbolizer fill="rgb{FILL}"/>
    <LineSymbolizer stroke="rgb{OUTLINE}" stroke-width="{OUTLINE_PIXELS}" stroke-linejoin="round"/>
  </Rule></Style>
  <Layer name="districts" srs="epsg:3857">
    <StyleName>districts</StyleName>
    <Datasource><Parameter name="type">shape</Parameter><Parameter name="file">districts.shp</Parameter></Datasource>
  </Layer>
</Map>"""


def cook_map(options, folder):
    with LocalServer(options.programs, folder) as server:
        service = publish_map(server, folder / "districts.shp", options.scale)
        service.create_cache("PNG32")
        ours = server.measure("ManageMapCacheTiles", **service.manage_tiles_values(WORKERS))

    (folder / "style.xml").write_text(MAPNIK_STYLE)
    flush_disk()
    peer = measure(sys.executable, "-m", "benchmarks.mapnik_seeder", folder / "style.xml", folder / "peer", WORKERS,
                   MAP_ZOOMS[0], MAP_ZOOMS[-1], *service.square, cwd=Path(__file__).parent.parent)
    return compare_tiles(service, ours, peer, folder / "peer")


def cook_image(options, folder):
    with LocalServer(options.programs, folder) as server:
        service = publish_photo(server, folder / "photo.tif", options.scale)
        service.create_cache("PNG")
        ours = server.measure("ManageMapCacheTiles", **service.manage_tiles_values(WORKERS))

    flush_disk()
    peer = measure("gdal2tiles.py", "--processes", WORKERS, "--zoom", f"{IMAGE_ZOOMS[0]}-{IMAGE_ZOOMS[-1]}",
                   "--webviewer", "none", folder / "photo.tif", folder / "peer")
    return compare_tiles(service, ours, peer, folder / "peer")


def cook_threads(options, folder):
    def generate(threads):
        with LocalServer(options.programs, folder / str(threads)) as server:
            service = publish_map(server, folder / str(threads) / "districts.shp", options.scale)
            cost = server.measure("GenerateMapServerCache", server_name="localhost", object_name=service.name,
                                  scales_type="CUSTOM", levels=service.scales, tile_origin=ORIGIN,
                                  tile_width=TILE_PIXELS, tile_height=TILE_PIXELS, cache_format="PNG32",
                                  Antialiasing="ANTIALIASING", thread_count=threads)
        expect_count(f"tiles of {threads} threads", len(service.tile_sizes()), service.tile_count)
        return cost, service.tile_count

    (many, tile_count), (one, _) = generate(WORKERS), generate(1)
    return Comparison(many, one, f"{tile_count:,} tiles")


def compare_tiles(service, ours, peer, peer_folder):
    our_sizes = service.tile_sizes()
    peer_sizes = [tile.stat().st_size for tile in peer_folder.rglob("*.png")]
    expect_count("our tiles", len(our_sizes), service.tile_count)
    expect_count("the peer's tiles", len(peer_sizes), service.tile_count)
    return Comparison(ours, peer, f"{service.tile_count:,} tiles", sum(our_sizes) / sum(peer_sizes))
