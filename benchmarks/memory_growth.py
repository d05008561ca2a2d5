"""Shows whether memory grows with the work, by doing it at two sizes ten times apart."""
from types import SimpleNamespace

from benchmarks import printing, publishing, staging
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


def publish_memory(programs, folder, scale):
    """The largest of the server, its workers and the upload, against `ogr2ogr`."""
    return case_memory(publishing.publish_csv, programs, folder, scale)


def stage_memory(programs, folder, scale):
    """StageService against `7z a`."""
    return case_memory(staging.stage_by_value, programs, folder, scale)


def print_memory(programs, folder, scale):
    """Both prints of the print case, on the same page: of the demo's town at a tenth of the scale, and at the whole of it
    of ten copies of the town side by side, so ten times the features drawn. Our largest process against Mapnik's."""
    copies = max(1, round(10 * scale))
    ours, features, extent = printing.print_ours(programs, folder, printing.DPI, copies)
    peer = printing.print_by_peer(folder, printing.DPI, extent)
    printing.check_prints(folder / "ours", folder / "peer", printing.DPI)
    return f"{features:,} features", max(cost.peak_mb for cost in ours), max(cost.peak_mb for cost in peer)


def case_memory(case, programs, folder, scale):
    # A folder of its own, since the staging cases keep their data beside theirs.
    (folder / "case").mkdir(parents=True)
    result = case(SimpleNamespace(programs=programs, scale=scale), folder / "case")
    return result.work.split(", ")[0], result.ours.peak_mb, result.peer.peak_mb


def cook(server, folder, scale, workers, bundle_tiles):
    service = publish_map(server, folder / "districts.shp", scale)
    service.create_cache("PNG32", bundle_tiles)
    master = server.run("ManageMapCacheTiles", **service.manage_tiles_values(workers))
    expect_count("our tiles", len(service.tile_sizes()), service.tile_count)
    return service, master


# What each runs, and how much smaller its small run is: the small map is a little under a tenth, because the levels
# that have only a tile or two do not shrink.
ROLES = {"worker": (worker_memory, 12), "master": (master_memory, 12), "publish": (publish_memory, 10),
         "stage": (stage_memory, 10), "print": (print_memory, 10)}


def print_memory_growth(options, folder):
    for role in options.cases or ROLES:
        find, smaller = ROLES[role]
        for scale in (options.scale / smaller, options.scale):
            work, peak, *peer = find(options.programs, folder / f"{role}-{scale}", scale)
            against = f", the peer {peer[0]:4.0f} MB" if peer else ""
            print(f"{role:<8} {work:>18}  {peak:4.0f} MB{against}", flush=True)
