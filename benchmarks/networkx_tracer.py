"""The peer of trace: reads the mains and the sources of a water network from its GeoPackage into a networkx graph and
traces it downstream from the main START, as our network does: away from the sources, along each main whose far end
lies farther from them by the length of the mains. Writes the object IDs of the mains reached to REACHED as JSON.

    python3 -m benchmarks.networkx_tracer DATABASE START REACHED
"""
import json
import math
import sys
from pathlib import Path

import networkx
from osgeo import ogr


def points_of(line):
    """The copy in the network's database makes each line a multi-part one, of one part."""
    parts = [line.GetGeometryRef(index) for index in range(line.GetGeometryCount())] or [line]
    return [point for part in parts for point in part.GetPoints()]


def read_graph(database, start):
    dataset = ogr.Open(database)
    graph = networkx.Graph()
    for feature in dataset.GetLayerByName("mains"):
        points = points_of(feature.GetGeometryRef())
        length = sum(math.dist(a, b) for a, b in zip(points, points[1:]))
        graph.add_edge(points[0], points[-1], main=feature.GetFID(), length=length)
    sources = [feature.GetGeometryRef().GetPoint_2D() for feature in dataset.GetLayerByName("sources")]
    first = dataset.GetLayerByName("mains").GetFeature(int(start))  # Its shape is valid only while it is.
    ends = points_of(first.GetGeometryRef())
    return graph, sources, [ends[0], ends[-1]]


def downstream(graph, sources, starts):
    level = networkx.multi_source_dijkstra_path_length(graph, sources, weight="length")
    reached, pending, seen = set(), list(starts), set(starts)
    while pending:
        node = pending.pop()
        for following, edge in graph[node].items():
            if following not in level or not level[following] > level[node]:
                continue
            reached.add(edge["main"])
            if following not in seen:
                seen.add(following)
                pending.append(following)
    return reached


if __name__ == "__main__":
    database, start, target = sys.argv[1:]
    Path(target).write_text(json.dumps(sorted(downstream(*read_graph(database, start)))))
