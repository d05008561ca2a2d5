"""Runs programs, and says what they cost."""
import os
import subprocess
import tempfile
import time
from dataclasses import dataclass


class Failure(Exception):
    """One side did not do the work, so there is nothing to compare."""


@dataclass
class Cost:
    wall_s: float
    cpu_s: float
    peak_mb: float  # The resident memory of the largest process.

    def __add__(self, later):
        return Cost(self.wall_s + later.wall_s, self.cpu_s + later.cpu_s, max(self.peak_mb, later.peak_mb))


@dataclass
class Comparison:
    ours: Cost
    peer: Cost
    work: str  # What both were seen to have done.
    size_ratio: float | None = None  # The bytes of our tiles to those of the peer's.

    @property
    def ratio(self):
        return self.ours.wall_s / self.peer.wall_s


def median(costs):
    """The cost of the run of median wall time, with the peak memory of all runs: for work that is repeated because one
    run is too short to be timed on a busy machine."""
    ordered = sorted(costs, key=lambda cost: cost.wall_s)
    middle = ordered[(len(ordered) - 1) // 2]
    return Cost(middle.wall_s, middle.cpu_s, max(cost.peak_mb for cost in costs))


def measure(*command, **options):
    """Runs a command to its end. The options are those of subprocess.run."""
    # GNU time stands in between because a child of this process would inherit its peak memory.
    with tempfile.NamedTemporaryFile("r") as usage:
        start = time.monotonic()
        ended = subprocess.run(["/usr/bin/time", "-o", usage.name, "-f", "%U %S %M", *map(str, command)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)
        wall_s = time.monotonic() - start
        if ended.returncode:
            raise Failure(f"{command[0]} failed:\n{ended.stdout[-4000:]}")
        user_s, system_s, peak_kb = map(float, usage.read().split())
    return Cost(wall_s, user_s + system_s, peak_kb * 1024 / 1e6)


def flush_disk():
    """Keeps the writes of one step from being paid for by the next."""
    os.sync()


def expect_count(what, found, expected):
    if found != expected:
        raise Failure(f"{what}: {found:,} instead of {expected:,}")
