"""Shows whether memory grows with the work, by doing it at two sizes ten times apart."""
from benchmarks.cached_service import publish_map
from benchmarks.local_server import WORKERS, LocalServer, peak_mb
from benchmarks.measuring import expect_count


def worker_memory(programs, folder, scale):
    """One worker cooks the whole map."""
    with LocalServer(programs, folder) as server:
        service, _ = cook(server, folder, scale, workers=1, bundle_tiles=128)
        return f"{service.tile_count:,} tiles", max(map(peak_mb, server.worker_ids()))


def master_memory(programs, folder, scale):
    """A unit is a bundle, so small bundles make many units of the same map."""
    with LocalServer(programs, folder) as server:
        service, master = cook(server, folder, scale, workers=WORKERS, bundle_tiles=4)
        return f"{len(service.bundles()):,} units", master.peak_mb


def cook(server, folder, scale, workers, bundle_tiles):
    service = publish_map(server, folder / "districts.shp", scale)
    service.create_cache("PNG32", bundle_tiles)
    master = server.run("ManageMapCacheTiles", **service.manage_tiles_values(workers))
    expect_count("our tiles", len(service.tile_sizes()), service.tile_count)
    return service, master


def print_memory_growth(options, folder):
    for role, find in (("worker", worker_memory), ("master", master_memory)):
        # The small run is a little under a tenth, because the levels that have only a tile or two do not shrink.
        for scale in (options.scale / 12, options.scale):
            work, peak = find(options.programs, folder / f"{role}-{scale}", scale)
            print(f"{role}  {work:>14}  {peak:4.0f} MB", flush=True)
