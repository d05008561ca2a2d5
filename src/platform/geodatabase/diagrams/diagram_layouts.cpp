/*
 * Gives the elements of a diagram in memory new places and leaves writing them to the caller. The
 * geographic layout reads each feature's present shape again. The tree layout ranks the junctions
 * by their distance from a root, sets them in rows, and then has edges and containers follow. A
 * selection narrows which junctions move, but the rows are worked out over the whole graph, so a
 * selected junction lands where a full layout would put it. The tree's parameters are checked
 * before anything moves.
 */
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/diagrams/internal/element_shapes.h"
#include "platform/geodatabase/diagrams/network_diagram.h"
#include "platform/geometry/geometry_json.h"

// The layouts of a diagram: its elements where the network's features stand, or as a tree from a root junction.
namespace zandrel {
namespace {

Geometry Line(Point from, Point to, const SpatialReference& reference) {
  JsonObject json{{"paths", JsonArray{JsonArray{JsonArray{from.x, from.y}, JsonArray{to.x, to.y}}}}};
  json.Set("spatialReference", ToJson(reference));
  Geometry line;
  IgnoreFailure(FromJson(json, line));
  return line;
}

// No list selects everything, while an empty list selects nothing.
bool Selected(const std::optional<std::vector<int64_t>>& ids, int64_t id) {
  return !ids || std::ranges::find(*ids, id) != ids->end();
}

const std::optional<std::vector<int64_t>>& SelectionOf(const DiagramSelection& selection, DiagramElementKind kind) {
  switch (kind) {
    case DiagramElementKind::kJunction:
      return selection.junctions;
    case DiagramElementKind::kEdge:
      return selection.edges;
    default:
      return selection.containers;
  }
}

// Renews the network shape together with the place, because `IsDiagramInconsistent` compares with
// the former. An element that is not selected keeps its older shape and may still count as
// inconsistent.
HRESULT LayOutGeographically(Workspace& workspace, NetworkDiagram& diagram, const DiagramSelection& selection) {
  for (DiagramElement& element : diagram.elements) {
    if (!Selected(SelectionOf(selection, element.kind), element.id)) continue;
    Geometry shape;
    RETURN_IF_FAILED(ReadNetworkShape(workspace, element, shape));
    // The feature is gone or has no shape, so the element stays where it was.
    if (shape.IsNull()) continue;
    element.place = shape;
    element.network_shape = shape;
  }
  return S_OK;
}

// An absent parameter leaves `value` as the caller set it, which is how the defaults come through.
HRESULT ReadSpacing(const JsonObject& parameters, std::string_view name, double& value) {
  if (!parameters.Has(name)) return S_OK;
  const std::optional<double> number = parameters[name].AsDouble();
  // The negated comparison refuses NaN along with zero and negative numbers.
  if (!number || !(*number > 0))
    return Fail(E_INVALIDARG, "The layout parameter '{}' must be a positive number.", name);
  value = *number;
  return S_OK;
}

// Redraws the edges and containers whose junctions moved, and those selected.
void FollowJunctions(NetworkDiagram& diagram, const std::set<int64_t>& moved, const DiagramSelection& selection,
                     double margin) {
  // Filled after the junctions have moved, so that lines and boxes are drawn from the new places.
  // A junction without a point gets no entry and is passed over below.
  std::map<int64_t, Point> places;
  SpatialReference reference;
  for (const DiagramElement& element : diagram.elements) {
    if (element.kind != DiagramElementKind::kJunction) continue;
    if (const auto point = PointOf(element.place)) places[element.id] = *point;
    reference = element.place.GetSpatialReference();
  }
  for (DiagramElement& element : diagram.elements) {
    if (element.kind == DiagramElementKind::kEdge) {
      const bool follows = moved.contains(element.from) || moved.contains(element.to);
      // An edge follows if either end moved. The list is tested for presence first because
      // `Selected` takes a missing one as everything, which would redraw each edge here.
      if (!(follows || (selection.edges && Selected(selection.edges, element.id)))) continue;
      if (places.contains(element.from) && places.contains(element.to)) {
        element.place = Line(places[element.from], places[element.to], reference);
      }
    } else if (element.kind == DiagramElementKind::kContainer) {
      // The box spans all the placed junctions of the container, starting from the first as a box
      // of no size. A container without any keeps its shape.
      Envelope box;
      for (const int64_t id : element.contents) {
        if (!places.contains(id)) continue;
        const Point p = places[id];
        box = box.IsEmpty() ? Envelope{p.x, p.y, p.x, p.y, reference}
                            : box.Union(Envelope{p.x, p.y, p.x, p.y, reference});
      }
      // The margin keeps a box around a single junction or a straight row from being flat.
      if (!box.IsEmpty()) element.place = Geometry::FromEnvelope(box.Grown(margin, margin));
    }
  }
}

// The diagram's junctions, in the order of its elements, and the junctions that its edges join to each.
struct DiagramGraph {
  std::vector<int64_t> junctions;
  std::map<int64_t, std::vector<int64_t>> neighbours;
};

DiagramGraph GraphOf(const NetworkDiagram& diagram) {
  DiagramGraph graph;
  for (const DiagramElement& element : diagram.elements) {
    if (element.kind == DiagramElementKind::kJunction) graph.junctions.push_back(element.id);
    // An end of 0 meets no junction, as ids count from 1, and such an edge joins nothing. Both
    // directions are entered, so the tree ignores which way an edge was drawn.
    if (element.kind == DiagramElementKind::kEdge && element.from && element.to) {
      graph.neighbours[element.from].push_back(element.to);
      graph.neighbours[element.to].push_back(element.from);
    }
  }
  return graph;
}

// The "rootJunction" of the parameters, or else the first junction.
HRESULT RootJunction(const JsonObject& parameters, const std::vector<int64_t>& junctions, int64_t& root) {
  // The list must not be empty, which `LayOutTree` makes sure of before the call.
  root = junctions.front();
  if (!parameters.Has("rootJunction")) return S_OK;
  const std::optional<int64_t> id = parameters["rootJunction"].AsInt64();
  if (!id || std::ranges::find(junctions, *id) == junctions.end()) {
    return Fail(E_INVALIDARG, "The diagram has no junction {} to be the root.", parameters["rootJunction"].ToString());
  }
  root = *id;
  return S_OK;
}

// Levels by breadth from the root, neighbours in the order of their ids; what it does not reach stands one level
// below the lowest.
std::vector<std::vector<int64_t>> TreeLevels(DiagramGraph& graph, int64_t root) {
  // A junction gets its level when it is queued, so loops and parallel edges still place it once.
  // With the edges 1-2, 1-3, 2-4 and 3-4, the root 1 and a lone junction 5, the levels are {1},
  // {2, 3}, {4} and {5}.
  std::map<int64_t, int> level{{root, 0}};
  std::deque<int64_t> queue{root};
  std::vector<std::vector<int64_t>> levels{{root}};
  while (!queue.empty()) {
    const int64_t at = queue.front();
    queue.pop_front();
    // Sorted as a copy, which leaves the graph's own order alone. A junction without edges gets an
    // empty list here.
    std::vector<int64_t> next = graph.neighbours[at];
    std::ranges::sort(next);
    for (const int64_t other : next) {
      if (level.contains(other)) continue;
      level[other] = level[at] + 1;
      // Going by breadth, a level is at most one deeper than the last row, so one new row is
      // enough.
      if (levels.size() <= static_cast<size_t>(level[other])) levels.emplace_back();
      levels[level[other]].push_back(other);
      queue.push_back(other);
    }
  }
  std::vector<int64_t> unreached;
  for (const int64_t id : graph.junctions) {
    if (!level.contains(id)) unreached.push_back(id);
  }
  if (!unreached.empty()) levels.push_back(unreached);
  return levels;
}

HRESULT LayOutTree(NetworkDiagram& diagram, const JsonObject& parameters, const DiagramSelection& selection) {
  double level_spacing = 10;
  double sibling_spacing = 10;
  RETURN_IF_FAILED(ReadSpacing(parameters, "levelSpacing", level_spacing));
  RETURN_IF_FAILED(ReadSpacing(parameters, "siblingSpacing", sibling_spacing));
  DiagramGraph graph = GraphOf(diagram);
  if (graph.junctions.empty()) return S_OK;
  int64_t root = 0;
  RETURN_IF_FAILED(RootJunction(parameters, graph.junctions, root));
  const std::vector<std::vector<int64_t>> levels = TreeLevels(graph, root);

  // Each level in a row centred under the root, the levels downwards.
  DiagramElement* root_element = diagram.Find(DiagramElementKind::kJunction, root);
  // A root that has no point is taken to stand at (0, 0).
  const Point origin = PointOf(root_element->place).value_or(Point{0, 0});
  const SpatialReference reference = root_element->place.GetSpatialReference();
  std::set<int64_t> moved;
  for (size_t depth = 0; depth < levels.size(); ++depth) {
    // No level is empty, so the subtraction cannot wrap. Three junctions with a spacing of 10 are
    // 20 wide and stand at x - 10, x and x + 10.
    const double width = static_cast<double>(levels[depth].size() - 1) * sibling_spacing;
    for (size_t i = 0; i < levels[depth].size(); ++i) {
      const int64_t id = levels[depth][i];
      // A junction that is not selected stays where it is, but its slot in the row is left free.
      if (!Selected(selection.junctions, id)) continue;
      const Point place{origin.x - width / 2 + static_cast<double>(i) * sibling_spacing,
                        origin.y - static_cast<double>(depth) * level_spacing};
      diagram.Find(DiagramElementKind::kJunction, id)->place = Geometry::FromPoint(place, reference);
      moved.insert(id);
    }
  }
  // Comes last, since it reads the places that the loop has set.
  FollowJunctions(diagram, moved, selection, sibling_spacing / 4);
  return S_OK;
}

}  // namespace

HRESULT ApplyDiagramLayout(Workspace& workspace, NetworkDiagram& diagram, std::string_view layout,
                           const JsonObject& parameters, const DiagramSelection& selection) {
  if (EqualsNoCase(layout, "Geographic")) return LayOutGeographically(workspace, diagram, selection);
  if (EqualsNoCase(layout, "Tree")) return LayOutTree(diagram, parameters, selection);
  return Fail(E_INVALIDARG, "There is no layout '{}': Geographic or Tree.", layout);
}

}  // namespace zandrel
