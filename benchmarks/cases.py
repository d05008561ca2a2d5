"""The cases, what each must reach, and the report."""
import json
import shutil
import sys
from functools import partial
from typing import Callable, NamedTuple

from benchmarks import archiving, cooking, exporting, printing, publishing, raster_task, staging, tracing


class Case(NamedTuple):
    run: Callable
    max_ratio: float
    max_size_ratio: float | None = None
    max_peak_mb: float | None = None

    def misses(self, result):
        bounds = {"time": (result.ratio, self.max_ratio), "size": (result.size_ratio, self.max_size_ratio),
                  "memory": (result.ours.peak_mb, self.max_peak_mb)}
        return [name for name, (value, bound) in bounds.items() if bound and value > bound]


def export_case(data_format):
    return Case(partial(exporting.export, data_format), 1.1, max_peak_mb=300)


CASES = {
    "cook-map": Case(cooking.cook_map, 0.25, max_size_ratio=1.25),
    "cook-image": Case(cooking.cook_image, 0.25, max_size_ratio=1.25),
    "cook-threads": Case(cooking.cook_threads, 0.2),
    "export-csv": export_case(exporting.CSV),
    "export-geojson": export_case(exporting.GEOJSON),
    "export-gpkg": export_case(exporting.GEOPACKAGE),
    "export-shp": export_case(exporting.SHAPEFILE),
    "archive": Case(archiving.archive, 1.1),
    "publish-csv": Case(publishing.publish_csv, 1.5),
    "stage-by-value": Case(staging.stage_by_value, 1.1),
    "upload-sd": Case(staging.upload_sd, 1.2),
    "print": Case(printing.print_map, 1.0),
    "trace": Case(tracing.trace, 0.2),
    "raster-task": Case(partial(raster_task.slope, 1), 1.0),
    "raster-task-8": Case(partial(raster_task.slope, 8), 0.3),
}

ROW = "{:<15}{:>7}{:>8}{:>7}{:>8}{:>9}{:>10}{:>10}  {:<12}  {}"
HEADINGS = ("case", "ours s", "peer s", "ratio", "target", "peak MB", "our CPU", "peer CPU", "verdict", "work")


def table_row(name, result):
    case, ours, peer = CASES[name], result.ours, result.peer
    verdict = "MISSES " + ", ".join(case.misses(result)) if case.misses(result) else "holds"
    work = result.work + (f", {result.size_ratio:.2f} times as large" if result.size_ratio else "")
    return ROW.format(name, f"{ours.wall_s:.1f}", f"{peer.wall_s:.1f}", f"{result.ratio:.2f}", case.max_ratio,
                      f"{ours.peak_mb:.0f}", f"{ours.cpu_s:.1f}", f"{peer.cpu_s:.1f}", verdict, work)


def json_record(name, result):
    return {"case": name, "ours_s": round(result.ours.wall_s, 2), "peer_s": round(result.peer.wall_s, 2),
            "ratio": round(result.ratio, 3), "peak_mb": round(result.ours.peak_mb)}


def run_cases(options, folder):
    """Prints the table as it goes: to standard error when standard output is for the JSON."""
    show = partial(print, file=sys.stderr if options.json else sys.stdout, flush=True)
    show(ROW.format(*HEADINGS))
    records = []
    for name in options.cases or CASES:
        (folder / name).mkdir()
        result = CASES[name].run(options, folder / name)
        shutil.rmtree(folder / name)
        show(table_row(name, result))
        records.append(json_record(name, result))
    if options.json:
        print(json.dumps(records, indent=2))
