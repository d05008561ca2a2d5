"""The cases that stage a map service by value, and upload its definition to the server."""
import json
import subprocess
import time
from concurrent.futures import ProcessPoolExecutor
from functools import partial

from osgeo import ogr

from benchmarks import sample_data
from benchmarks.archiving import SAME_SETTINGS
from benchmarks.local_server import LocalServer, client_environment
from benchmarks.measuring import Comparison, Failure, expect_count, flush_disk, measure

LAYERS = 10  # Of a million points each: some 100 MB of GeoPackage.
SERVICE = "Trees"
PUBLISH_LIMIT_S = 1800
ENDED = ("kelmJobSucceeded", "kelmJobFailed", "kelmJobCancelled")


class Layers:
    """The GeoPackages of the map, one layer each, made once for all cases in the folder `layers` beside theirs."""

    def __init__(self, folder, scale):
        self.folder = folder.parent / "layers"
        self.files = [self.folder / f"trees{index}.gpkg" for index in range(LAYERS)]
        if not self.folder.exists():
            self.folder.mkdir()
            with ProcessPoolExecutor(4) as pool:
                seeds = [sample_data.SEED + index for index in range(LAYERS)]
                counts = list(pool.map(sample_data.write_trees, self.files, [scale] * LAYERS, seeds))
            (self.folder / "counts.json").write_text(json.dumps(counts))
        self.counts = json.loads((self.folder / "counts.json").read_text())

    def write_draft(self, folder):
        layers = [{"name": file.stem, "path": str(file), "dataset": file.stem} for file in self.files]
        document = folder / "trees.msd"
        document.write_text(json.dumps({"maps": [{"name": "Layers", "layers": layers}]}))
        configuration = {"serviceName": SERVICE, "type": "MapServer", "clusterName": "default",
                         "configuredState": "STARTED", "properties": {}}
        manifest = {"kind": 1, "serverType": 0, "byReference": False,
                    "properties": {"CallingContext": 0, "includeDataInSDFile": "true"},
                    "itemInfo": {"title": SERVICE, "tags": ["trees"], "snippet": "Trees"},
                    "resources": [{"name": SERVICE, "documentPath": str(document), "mapUri": "Layers"}],
                    "configurations": [{"folderName": "", "service": configuration}]}
        draft = folder / "trees.sddraft"
        draft.write_text(json.dumps({"manifest": manifest}))
        return draft


def stage_by_value(options, folder):
    layers = Layers(folder, options.scale)
    ours, definition = stage(options.programs, layers, folder)
    flush_disk()
    peer_archive = folder / "peer.7z"
    peer = measure("7z", "a", *SAME_SETTINGS, peer_archive, *(file.name for file in layers.files), cwd=layers.folder)

    peer_entries = archive_entries(peer_archive)
    for file in layers.files:
        expect_count(f"the bytes of {file.name} in the peer's archive", peer_entries.get(file.name, 0),
                     file.stat().st_size)
    read_back(definition, layers, folder / "ours")
    our_entries = archive_entries(definition)
    sizes = (f"{sum(our_entries.values()) / 1e6:.0f} MB in {len(our_entries)} entries, "
             f"{definition.stat().st_size / 1e6:.0f} MB packed, against {sum(peer_entries.values()) / 1e6:.0f} MB "
             f"in {len(peer_entries)}, {peer_archive.stat().st_size / 1e6:.0f} MB")
    # Kept for upload-sd.
    definition.rename(folder.parent / "staged.sd")
    return Comparison(ours, peer, f"{sum(layers.counts):,} points, {sizes}")


def stage(programs, layers, folder):
    draft, definition = layers.write_draft(folder), folder / "trees.sd"
    flush_disk()
    cost = measure(programs / "zandrel", "run", "StageService", f"in_service_definition_draft={draft}",
                   f"out_service_definition={definition}", env=client_environment(folder))
    return cost, definition


def archive_entries(archive):
    """The size of each file in the archive, by its path there."""
    listing = subprocess.run(["7z", "l", "-slt", archive], capture_output=True, text=True, check=True).stdout
    entries, path = {}, None
    for line in listing.partition("----------")[2].splitlines():
        name, _, value = line.partition(" = ")
        if name == "Path":
            path = value
        elif name == "Size" and value:
            entries[path] = int(value)
    return entries


def read_back(definition, layers, folder):
    """Unpacks our definition, and reads each layer's copy as other programs do: its rows and some of their values."""
    subprocess.run(["7z", "x", f"-o{folder}", definition], capture_output=True, check=True)
    document = json.loads((folder / "p310/trees.msd").read_text())
    copies = {layer["name"]: layer for layer in document["maps"][0]["layers"]}
    expect_count("the layers of our staged document", len(copies), LAYERS)
    for file, count in zip(layers.files, layers.counts):
        # A layer is valid only while its dataset is.
        copy_dataset, source_dataset = ogr.Open(str(folder / "p310" / copies[file.stem]["path"])), ogr.Open(str(file))
        copy, source = copy_dataset.GetLayer(copies[file.stem]["dataset"]), source_dataset.GetLayer()
        expect_count(f"the rows of our copy of {file.stem}", copy.GetFeatureCount(), count)
        for name in (f"Tree {index}" for index in (0, count // 2, count - 1)):
            copied, written = sampled_row(copy, name), sampled_row(source, name)
            if copied != written:
                raise Failure(f"our copy of {file.stem}: {copied} in place of {written}")


def sampled_row(layer, name):
    layer.SetAttributeFilter(f"name = '{name}'")
    # A geodatabase stores coordinates on a grid: to the seventh decimal, as the trees are written, it is exact.
    rows = [(feature.GetField("species"), feature.GetField("height"), round(feature.GetGeometryRef().GetX(), 7),
             round(feature.GetGeometryRef().GetY(), 7)) for feature in layer]
    layer.SetAttributeFilter(None)
    return rows


def upload_sd(options, folder):
    definition = folder.parent / "staged.sd"
    if not definition.exists():
        layers = Layers(folder, options.scale)
        stage(options.programs, layers, folder)[1].rename(definition)
    counts = json.loads((folder.parent / "layers/counts.json").read_text())

    with LocalServer(options.programs, folder / "ours") as server:
        ours = server.measure("UploadServiceDefinition", in_sd_file=definition, in_server=server.root)
        check_service(server, counts)
    with LocalServer(options.programs, folder / "peer") as server:
        peer = server.cost_of(partial(upload_by_hand, server, definition, folder))
        check_service(server, counts)
    return Comparison(ours, peer, f"{definition.stat().st_size / 1e6:.0f} MB, {len(counts)} layers of "
                                  f"{sum(counts):,} points")


def upload_by_hand(server, definition, folder):
    """Sends the file as one form, as a user of the server's API would, and submits the tool's publishing job."""
    answer = folder / "upload.json"
    cost = measure("curl", "-sS", "--fail-with-body", "-H", f"Authorization: Bearer {server.token}",
                   "-F", f"itemFile=@{definition}", "-o", answer, f"{server.admin_url}/uploads/upload?f=json")
    upload = json.loads(answer.read_text())["itemID"]
    task = f"{server.rest_url}/services/System/PublishingTools/GPServer/PublishServiceDefinition"
    job = server.post(f"{task}/submitJob", f="json", in_sdp_id=upload,
                      in_publish_options=json.dumps({"buildInitialCache": False}))["jobId"]
    deadline = time.monotonic() + PUBLISH_LIMIT_S
    while (status := server.post(f"{task}/jobs/{job}/status", f="json")["status"]) not in ENDED:
        if time.monotonic() > deadline:
            raise Failure(f"the publishing job took more than {PUBLISH_LIMIT_S} s")
        time.sleep(0.05)
    if status != "kelmJobSucceeded":
        raise Failure(f"the publishing job ended {status}")
    return cost


def check_service(server, counts):
    for layer, count in enumerate(counts):
        answer = server.post(f"{server.rest_url}/services/{SERVICE}/MapServer/{layer}/query", f="json", where="1=1",
                             returnCountOnly="true")
        expect_count(f"the rows of layer {layer} of the published service", answer.get("count", -1), count)
