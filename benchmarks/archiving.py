"""The case that writes a folder as 7z and reads it back."""
import filecmp

from benchmarks import sample_data
from benchmarks.measuring import Comparison, expect_count, flush_disk, measure

SAME_SETTINGS = ("-t7z", "-ms=off", "-mm=LZMA", "-md=22")  # Those of src/portal/archive/archive_writer.cpp.


def archive(options, folder):
    source, our_archive, peer_archive = folder / "source", folder / "ours.7z", folder / "peer.7z"
    sample_data.write_project_folder(source, options.scale)
    driver = options.programs / "archive-driver"

    flush_disk()
    ours = measure(driver, "write", our_archive, source) + measure(driver, "read", our_archive, folder / "ours")
    flush_disk()
    peer = (measure("7z", "a", *SAME_SETTINGS, peer_archive, ".", cwd=source)
            + measure("7z", "x", f"-o{folder / 'peer'}", peer_archive))

    names = [path.relative_to(source) for path in source.rglob("*") if path.is_file()]
    for side in ("ours", "peer"):
        same, _, _ = filecmp.cmpfiles(source, folder / side, names, shallow=False)
        expect_count(f"files that came back unchanged ({side})", len(same), len(names))
    sizes = f"{our_archive.stat().st_size / 1e6:.1f} MB against {peer_archive.stat().st_size / 1e6:.1f}"
    return Comparison(ours, peer, f"{len(names):,} files, {sizes}")
