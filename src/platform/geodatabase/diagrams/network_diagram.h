#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry.h"

// Network diagrams: catalog items that show features of a network as junctions, edges and containers, each at a
// place of its own in the diagram, which a layout sets. The elements are the rows of the diagram's feature table,
// "<name>_Diagram", archived so that a branch version keeps a layout of its own. Each element remembers the feature it
// shows, by its table and GlobalID, and the shape the feature had when the diagram was made or last laid out
// geographically.
namespace zandrel {

enum class DiagramElementKind { kJunction = 0, kEdge = 1, kContainer = 2 };

struct DiagramElement {
  DiagramElementKind kind = DiagramElementKind::kJunction;
  int64_t id = 0;  // The diagram's own object ID, from 1 in each kind.
  std::string table;
  std::string global_id;
  Geometry place;          // In the diagram.
  Geometry network_shape;  // Of the feature, as the diagram last knew it.
  int64_t from = 0;        // Of an edge: the junctions at its ends, 0 for none.
  int64_t to = 0;
  std::vector<int64_t> contents;  // Of a container: the junctions inside.
  int64_t row_id = 0;             // Of its row in the diagram's table.
};

struct NetworkDiagram {
  std::string name;
  std::string network;        // The utility network that it shows.
  std::string template_name;  // Which says how the diagram is drawn; a diagram without one cannot be used.
  bool stored = true;         // Kept, not made for one request: its answers carry the version's moment.
  std::string table;          // Of its elements.
  std::vector<DiagramElement> elements;

  DiagramElement* Find(DiagramElementKind kind, int64_t id);
};

// The definition that `CreateNetworkDiagram` takes: {"name", "network", "template", "stored", "tables": [...]}. The
// tables' point features become junctions, their lines edges (joined to the junctions at their ends, within
// `tolerance`) and their polygons containers of the junctions inside them.
struct DiagramDefinition {
  std::string name;
  std::string network;
  std::string template_name;
  bool stored = true;
  std::vector<std::string> tables;
  double tolerance = 0.001;
};
HRESULT DiagramDefinitionFromJson(const JsonObject& json, DiagramDefinition& definition);

// The name must do for a table's: letters, digits and "_".
HRESULT CreateNetworkDiagram(Workspace& workspace, const DiagramDefinition& definition, NetworkDiagram& diagram);
// With the elements as the workspace's tables show them now. GDB_E_DIAGRAM_NOT_FOUND when there is none of that name.
HRESULT FindNetworkDiagram(Workspace& workspace, std::string_view name, NetworkDiagram& diagram);
// Writes the places, shapes and links of the elements into their rows.
HRESULT StoreNetworkDiagram(Workspace& workspace, const NetworkDiagram& diagram);

// The state flag: true when a feature that the diagram shows is gone or has another shape than the diagram knew, as the
// workspace's tables show them now. A diagram in that state takes no layout.
HRESULT IsDiagramInconsistent(Workspace& workspace, const NetworkDiagram& diagram, bool& inconsistent);

// Which elements a layout moves; null lays out all of a kind.
struct DiagramSelection {
  std::optional<std::vector<int64_t>> junctions;
  std::optional<std::vector<int64_t>> containers;
  std::optional<std::vector<int64_t>> edges;
};

// "Geographic": the elements go back to the shapes of their features, as the workspace's tables show them.
// "Tree": the junctions stand in levels below a root junction, `{"rootJunction": id, "levelSpacing": 10,
// "siblingSpacing": 10}`, the edges run straight between them, and the containers enclose their contents.
// E_INVALIDARG for another name or a bad parameter.
HRESULT ApplyDiagramLayout(Workspace& workspace, NetworkDiagram& diagram, std::string_view layout,
                           const JsonObject& parameters, const DiagramSelection& selection);

// {"name", "network", "template", "isStored", "junctionCount", "edgeCount", "containerCount", "extent",
// "junctions": [{"objectId", "globalId", "geometry"}], "edges": [...], "containers": [...]}
JsonObject QueryJsonDiagramInfo(const NetworkDiagram& diagram);

}  // namespace zandrel
