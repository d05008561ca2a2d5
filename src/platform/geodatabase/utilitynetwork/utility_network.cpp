#include "platform/geodatabase/utilitynetwork/utility_network.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <tuple>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/sqlite/tracking_triggers.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

constexpr std::string_view kIsConnectedField = "ISCONNECTED";
// The tables of the network's state that take part in versions. The nodes and edges do not: they are the default's
// topology as its last validation left it, which each validation builds anew from the features.
constexpr std::string_view kVersionedParts[] = {"DirtyAreas", "Errors", "Subnetworks", "Associations"};

template <class Enum>
HRESULT WordToEnum(std::string_view text, std::initializer_list<std::pair<std::string_view, Enum>> words,
                   std::string_view what, Enum& value) {
  for (const auto& [word, candidate] : words) {
    if (EqualsNoCase(text, word)) {
      value = candidate;
      return S_OK;
    }
  }
  return Fail(GDB_E_INVALID_REQUEST_VALUE, "'{}' is no {}.", text, what);
}

HRESULT RequireSql(Workspace& workspace, Database*& database) {
  database = workspace.Storage().Sql();
  if (!database) return Fail(E_NOTIMPL, "A utility network lives only in a geodatabase over SQLite.");
  return S_OK;
}

std::vector<std::vector<Point>> PathsOf(const Geometry& shape) {
  std::vector<std::vector<Point>> paths;
  const JsonObject json = ToJson(shape, WithReference::kNo);
  for (const JsonValue& path : json["paths"].Elements()) {
    std::vector<Point>& points = paths.emplace_back();
    for (const JsonValue& xy : path.Elements()) {
      points.push_back({xy.Elements()[0].AsDouble().value_or(0), xy.Elements()[1].AsDouble().value_or(0)});
    }
  }
  return paths;
}

double Distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

Geometry MakePolyline(const std::vector<std::vector<Point>>& paths, const SpatialReference& reference) {
  JsonArray json_paths;
  for (const auto& path : paths) {
    JsonArray points;
    for (const Point& p : path) points.Add(JsonArray{p.x, p.y});
    json_paths.Add(points);
  }
  Geometry line;
  IgnoreFailure(FromJson(JsonObject{{"paths", json_paths}, {"spatialReference", ToJson(reference)}}, line));
  return line;
}

Geometry MakeMultipoint(const std::vector<Point>& points, const SpatialReference& reference) {
  JsonArray json_points;
  for (const Point& p : points) json_points.Add(JsonArray{p.x, p.y});
  Geometry shape;
  IgnoreFailure(FromJson(JsonObject{{"points", json_points}, {"spatialReference", ToJson(reference)}}, shape));
  return shape;
}

bool Matches(const FilterBarrier& barrier, const FieldValue& value) {
  bool equal = false;
  if (const auto* text = std::get_if<std::string>(&barrier.value)) {
    equal = std::holds_alternative<std::string>(value) && EqualsNoCase(std::get<std::string>(value), *text);
  } else if (const auto* number = std::get_if<double>(&barrier.value)) {
    if (const auto* i = std::get_if<int64_t>(&value)) equal = static_cast<double>(*i) == *number;
    if (const auto* d = std::get_if<double>(&value)) equal = *d == *number;
  } else {
    equal = IsNull(value);
  }
  return barrier.op == "notEqual" ? !equal : equal;
}

}  // namespace

// Definition.

HRESULT DomainNetwork::GetTier(std::string_view tier, const NetworkTier*& found) const {
  for (const NetworkTier& candidate : tiers) {
    if (EqualsNoCase(candidate.name, tier)) {
      found = &candidate;
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "The domain network '{}' has no tier '{}'.", name, tier);
}

HRESULT UtilityNetworkDefinition::GetDomainNetwork(std::string_view domain, const DomainNetwork*& found) const {
  for (const DomainNetwork& candidate : domain_networks) {
    if (EqualsNoCase(candidate.name, domain)) {
      found = &candidate;
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "The utility network '{}' has no domain network '{}'.", name, domain);
}

int UtilityNetworkDefinition::SourceId(std::string_view table) const {
  for (size_t i = 0; i < sources.size(); ++i) {
    if (EqualsNoCase(sources[i].table, table)) return static_cast<int>(i) + 1;
  }
  return 0;
}

HRESULT UtilityNetworkDefinitionFromJson(const JsonObject& json, UtilityNetworkDefinition& definition) {
  definition = {};
  auto text = [](const JsonObject& object, std::string_view name, std::string& value, bool required) -> HRESULT {
    const JsonValue* member = object.Find(name);
    if (!member || member->IsNull()) {
      return required ? Fail(E_INVALIDARG, "The network definition lacks '{}'.", name) : S_OK;
    }
    if (!member->IsString()) return Fail(E_INVALIDARG, "The member '{}' of the network definition is no text.", name);
    value = member->Text();
    return S_OK;
  };
  RETURN_IF_FAILED(text(json, "name", definition.name, true));
  RETURN_IF_FAILED(text(json, "featureDataset", definition.feature_dataset, false));
  RETURN_IF_FAILED(text(json, "owner", definition.owner, true));
  if (const JsonValue* tolerance = json.Find("xyTolerance")) {
    if (!tolerance->IsNumber() || !(*tolerance->AsDouble() > 0)) {
      return Fail(E_INVALIDARG, "The XY tolerance must be a number above 0.");
    }
    definition.xy_tolerance = *tolerance->AsDouble();
  }
  for (const JsonValue& domain_json : json["domainNetworks"].Elements()) {
    DomainNetwork& domain = definition.domain_networks.emplace_back();
    RETURN_IF_FAILED(text(domain_json.Members(), "name", domain.name, true));
    for (const JsonValue& tier_json : domain_json["tiers"].Elements()) {
      NetworkTier& tier = domain.tiers.emplace_back();
      RETURN_IF_FAILED(text(tier_json.Members(), "name", tier.name, true));
      RETURN_IF_FAILED(text(tier_json.Members(), "subnetworkField", tier.subnetwork_field, false));
      tier.edit_mode_for_default = tier_json["editModeForDefaultVersion"].AsInt().value_or(1);
    }
    if (domain.tiers.empty()) return Fail(E_INVALIDARG, "The domain network '{}' has no tiers.", domain.name);
  }
  if (definition.domain_networks.empty()) return Fail(E_INVALIDARG, "The network definition has no domain network.");
  for (const auto& [key, is_edge] : {std::pair{"edges", true}, std::pair{"junctions", false}}) {
    for (const JsonValue& source_json : json[key].Elements()) {
      NetworkSource& source = definition.sources.emplace_back();
      source.is_edge = is_edge;
      RETURN_IF_FAILED(text(source_json.Members(), "class", source.table, true));
      for (const JsonValue& terminal : source_json["terminals"].Elements()) source.terminals.push_back(terminal.Text());
    }
  }
  for (const JsonValue& controller_json : json["controllers"].Elements()) {
    NetworkController& controller = definition.controllers.emplace_back();
    const JsonObject members = controller_json.Members();
    RETURN_IF_FAILED(text(members, "class", controller.table, true));
    RETURN_IF_FAILED(text(members, "domainNetwork", controller.domain_network, true));
    RETURN_IF_FAILED(text(members, "tier", controller.tier, true));
    const DomainNetwork* domain = nullptr;
    const NetworkTier* tier = nullptr;
    RETURN_IF_FAILED(definition.GetDomainNetwork(controller.domain_network, domain));
    RETURN_IF_FAILED(domain->GetTier(controller.tier, tier));
    const int source = definition.SourceId(controller.table);
    if (source == 0 || definition.sources[source - 1].is_edge) {
      return Fail(E_INVALIDARG, "The controller class '{}' is no junction class of the network.", controller.table);
    }
  }
  return S_OK;
}

JsonObject ToJson(const UtilityNetworkDefinition& definition) {
  JsonArray domains;
  for (const DomainNetwork& domain : definition.domain_networks) {
    JsonArray tiers;
    for (const NetworkTier& tier : domain.tiers) {
      tiers.Add(JsonObject{{"name", tier.name},
                           {"subnetworkField", tier.subnetwork_field},
                           {"editModeForDefaultVersion", tier.edit_mode_for_default}});
    }
    domains.Add(JsonObject{{"name", domain.name}, {"tiers", tiers}});
  }
  JsonArray edges, junctions, controllers;
  for (const NetworkSource& source : definition.sources) {
    JsonArray terminals;
    for (const std::string& terminal : source.terminals) terminals.Add(terminal);
    JsonObject entry{{"class", source.table}};
    if (!terminals.IsEmpty()) entry.Set("terminals", terminals);
    (source.is_edge ? edges : junctions).Add(entry);
  }
  for (const NetworkController& c : definition.controllers) {
    controllers.Add(JsonObject{{"class", c.table}, {"domainNetwork", c.domain_network}, {"tier", c.tier}});
  }
  return JsonObject{{"name", definition.name},   {"featureDataset", definition.feature_dataset},
                    {"owner", definition.owner}, {"xyTolerance", definition.xy_tolerance},
                    {"domainNetworks", domains}, {"edges", edges},
                    {"junctions", junctions},    {"controllers", controllers}};
}

// The words of requests.

HRESULT TraceTypeFromJSON(std::string_view text, TraceType& type) {
  return WordToEnum(text,
                    {{"connected", TraceType::kConnected},
                     {"upstream", TraceType::kUpstream},
                     {"downstream", TraceType::kDownstream},
                     {"subnetwork", TraceType::kSubnetwork},
                     {"shortestPath", TraceType::kShortestPath}},
                    "trace type", type);
}

HRESULT NetworkValidationTypeFromJSON(std::string_view text, NetworkValidationType& type) {
  return WordToEnum(text,
                    {{"normal", NetworkValidationType::kNormal},
                     {"rebuild", NetworkValidationType::kRebuild},
                     {"forceRebuild", NetworkValidationType::kForceRebuild}},
                    "validation type", type);
}

HRESULT TraceResultTypeFromJson(const JsonObject& json, TraceResultType& type) {
  const JsonValue* word = json.Find("type");
  if (!word || !word->IsString()) return Fail(GDB_E_INVALID_REQUEST, "A result type names its 'type'.");
  return WordToEnum(
      word->Text(),
      {{"elements", TraceResultType::kElements}, {"aggregatedGeometry", TraceResultType::kAggregatedGeometry}},
      "result type", type);
}

HRESULT TraceLocationFromJson(const JsonObject& json, TraceLocation& location) {
  location = {};
  static constexpr std::pair<std::string_view, int> kTypes[] = {
      {"startingPoint", 1}, {"barrier", 2}, {"stoppingPoint", 3}};
  const JsonValue& type = json["traceLocationType"];
  bool known = false;
  for (const auto& [word, value] : kTypes) {
    if (type.IsString() && EqualsNoCase(type.Text(), word)) {
      location.type = value;
      known = true;
    }
  }
  if (!known) return Fail(GDB_E_INVALID_REQUEST_VALUE, "A trace location's 'traceLocationType' is unknown.");
  const JsonValue& global_id = json["globalId"];
  if (!global_id.IsString()) return Fail(GDB_E_INVALID_REQUEST, "A trace location names its 'globalId'.");
  location.global_id = ReadGuidText(global_id.Text());
  location.terminal_id = json["terminalId"].AsInt().value_or(0);
  location.percent_along = json["percentAlong"].AsDouble().value_or(0);
  location.is_filter_barrier = json["isFilterBarrier"].AsBool().value_or(false);
  if (location.percent_along < 0 || location.percent_along > 1) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "A trace location's 'percentAlong' lies between 0 and 1.");
  }
  return S_OK;
}

HRESULT TraceConfigurationFromJson(const JsonObject& json, TraceConfiguration& configuration) {
  configuration = {};
  // A member of the wrong kind fails: a trace without the client's tier or barriers would answer as if with them.
  for (const auto& [key, text] :
       {std::pair{"domainNetworkName", &configuration.domain_network}, std::pair{"tierName", &configuration.tier}}) {
    const JsonValue* member = json.Find(key);
    if (!member || member->IsNull()) continue;
    if (!member->IsString()) return Fail(GDB_E_INVALID_REQUEST, "The trace configuration's '{}' is no text.", key);
    *text = member->Text();
  }
  const JsonValue* barriers = json.Find("filterBarriers");
  if (!barriers || barriers->IsNull()) return S_OK;
  if (barriers->GetKind() != JsonValue::Kind::kArray) {
    return Fail(GDB_E_INVALID_REQUEST, "The trace configuration's 'filterBarriers' is no array.");
  }
  for (const JsonValue& barrier_json : barriers->Elements()) {
    if (!barrier_json.AsObject()) return Fail(GDB_E_INVALID_REQUEST, "A filter barrier is no object.");
    FilterBarrier& barrier = configuration.filter_barriers.emplace_back();
    barrier.field = barrier_json["field"].Text();
    if (barrier.field.empty()) return Fail(GDB_E_INVALID_REQUEST, "A filter barrier names its 'field'.");
    barrier.op = barrier_json["operator"].IsString() ? barrier_json["operator"].Text() : "equal";
    if (barrier.op != "equal" && barrier.op != "notEqual") {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "A filter barrier's operator is 'equal' or 'notEqual'.");
    }
    const JsonValue& value = barrier_json["value"];
    if (value.IsString()) barrier.value = value.Text();
    if (value.IsNumber()) barrier.value = *value.AsDouble();
    if (!value.IsString() && !value.IsNumber() && !value.IsNull()) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "A filter barrier's 'value' is a text, a number or null.");
    }
  }
  return S_OK;
}

JsonObject SerializeUNTraceResponseToJSON(const TraceResult& result, const std::vector<TraceResultType>& types) {
  JsonObject results;
  const bool all = types.empty();
  if (all || std::ranges::find(types, TraceResultType::kElements) != types.end()) {
    JsonArray elements;
    for (const NetworkElement& e : result.elements) {
      elements.Add(JsonObject{{"networkSourceId", e.source_id}, {"globalId", e.global_id}, {"objectId", e.object_id}});
    }
    results.Set("elements", elements);
  }
  if (std::ranges::find(types, TraceResultType::kAggregatedGeometry) != types.end()) {
    JsonObject aggregated;
    if (!result.lines.IsEmpty()) aggregated.Set("line", ToJson(result.lines));
    if (!result.points.IsEmpty()) aggregated.Set("multipoint", ToJson(result.points));
    results.Set("aggregatedGeometry", aggregated);
  }
  return JsonObject{{"traceResults", results}};
}

JsonObject NetworkAssociation::ToJson() const {
  static constexpr std::string_view kKinds[] = {"", "connectivity", "containment", "attachment"};
  return JsonObject{{"associationType", kKinds[std::clamp(kind, 1, 3)]},
                    {"fromGlobalId", from_global_id},
                    {"toGlobalId", to_global_id}};
}

GUID SubnetworkLockGuid(std::string_view name) {
  std::string bytes;
  // UTF-8 to UTF-16 code units, low byte first.
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    uint32_t code = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) code = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < name.size(); ++k) code = (code << 6) | (name[i + k] & 0x3F);
    i += extra + 1;
    auto unit = [&](uint32_t u) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    } else {
      unit(code);
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  GUID guid{};
  // The digest is the GUID's memory image, whose first three groups are little-endian numbers.
  constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) guid.bytes[i] = digest[kOrder[i]];
  return guid;
}

// The graph: nodes where features meet, edges between them along the lines.

struct UtilityNetwork::Graph {
  struct Node {
    Point at;
    std::vector<int> edges;
    std::vector<NetworkElement> junctions;
  };
  struct Edge {
    int from = 0, to = 0;
    double length = 0;
    std::optional<NetworkElement> line;  // None for an association.
    double from_fraction = 0, to_fraction = 1;
    std::vector<Point> path;
  };
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::map<NetworkElement, std::vector<int>> junction_nodes, line_edges;
  std::map<std::string, NetworkElement> by_global_id;
  // Every feature's row; a graph read from the stored topology holds only those that a trace asked for.
  std::map<NetworkElement, Row> rows;
  std::vector<TablePtr> tables;  // By source ID less 1.
  std::map<std::pair<int64_t, int64_t>, std::vector<int>> grid;
  double tolerance = 0.001;
  SpatialReference reference;
  // Read from the stored topology: its edges get their paths, and its GlobalIDs a map, only when a trace needs them.
  bool stored = false;

  std::pair<int64_t, int64_t> Cell(Point p) const {
    return {static_cast<int64_t>(std::floor(p.x / tolerance)), static_cast<int64_t>(std::floor(p.y / tolerance))};
  }
  int Find(Point p) const {
    const auto [cx, cy] = Cell(p);
    for (int64_t dx = -1; dx <= 1; ++dx) {
      for (int64_t dy = -1; dy <= 1; ++dy) {
        const auto found = grid.find({cx + dx, cy + dy});
        if (found == grid.end()) continue;
        for (const int node : found->second) {
          if (Distance(nodes[node].at, p) <= tolerance) return node;
        }
      }
    }
    return -1;
  }
  int FindOrAdd(Point p) {
    if (const int found = Find(p); found >= 0) return found;
    nodes.push_back({p, {}, {}});
    grid[Cell(p)].push_back(static_cast<int>(nodes.size()) - 1);
    return static_cast<int>(nodes.size()) - 1;
  }
  int AddEdge(Edge edge) {
    edges.push_back(std::move(edge));
    const int index = static_cast<int>(edges.size()) - 1;
    nodes[edges.back().from].edges.push_back(index);
    nodes[edges.back().to].edges.push_back(index);
    if (const auto& line = edges.back().line) {
      // By source and object ID alone; the lines come in their order, so each goes at the end or onto the last.
      const NetworkElement key{line->source_id, line->object_id, {}};
      if (line_edges.empty() || line_edges.rbegin()->first < key) {
        line_edges.emplace_hint(line_edges.end(), key, std::vector<int>{index});
      } else {
        line_edges[key].push_back(index);
      }
    }
    return index;
  }
  std::optional<NetworkElement> FindElement(const std::string& global_id) const {
    if (!stored || !by_global_id.empty()) {
      const auto found = by_global_id.find(ToUpper(global_id));
      if (found == by_global_id.end()) return std::nullopt;
      return found->second;
    }
    for (const Node& node : nodes) {
      for (const NetworkElement& junction : node.junctions) {
        if (EqualsNoCase(junction.global_id, global_id)) return junction;
      }
    }
    for (const Edge& edge : edges) {
      if (edge.line && EqualsNoCase(edge.line->global_id, global_id)) return edge.line;
    }
    return std::nullopt;
  }
  void IndexGlobalIds() {
    for (const Node& node : nodes) {
      for (const NetworkElement& junction : node.junctions) by_global_id[ToUpper(junction.global_id)] = junction;
    }
    for (const Edge& edge : edges) {
      if (edge.line) by_global_id[ToUpper(edge.line->global_id)] = *edge.line;
    }
  }
  // The edges of a line between the nodes that lie along it, in order.
  std::vector<Edge> Split(const NetworkElement& line, const std::vector<std::vector<Point>>& paths) const {
    std::vector<Edge> split;
    double total = 0;
    for (const auto& path : paths) {
      for (size_t k = 1; k < path.size(); ++k) total += Distance(path[k - 1], path[k]);
    }
    double walked = 0;
    for (const auto& path : paths) {
      Edge edge;
      edge.line = line;
      edge.from = Find(path.front());
      edge.from_fraction = walked / total;
      edge.path = {path.front()};
      for (size_t k = 1; k < path.size(); ++k) {
        const double step = Distance(path[k - 1], path[k]);
        walked += step;
        edge.length += step;
        edge.path.push_back(path[k]);
        const int node = Find(path[k]);
        if (node < 0 || (k + 1 < path.size() && node == edge.from && edge.length <= tolerance)) continue;
        edge.to = node;
        edge.to_fraction = walked / total;
        split.push_back(edge);
        edge = Edge();
        edge.line = line;
        edge.from = node;
        edge.from_fraction = walked / total;
        edge.path = {path[k]};
      }
    }
    return split;
  }
  const FieldValue* Value(const NetworkElement& element, std::string_view field) const {
    const TablePtr& table = tables[element.source_id - 1];
    const int index = table->FindField(field);
    const auto row = rows.find(element);
    return index >= 0 && row != rows.end() ? &row->second[index] : nullptr;
  }
};

std::string UtilityNetwork::TopologyTable(std::string_view part) const {
  return QuoteIdentifier(fmt::format("GDB_UN_{}_{}", definition_.name, part));
}

HRESULT UtilityNetwork::Create(Workspace& workspace, const UtilityNetworkDefinition& definition) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(workspace, database));
  RETURN_IF_FAILED(RequireCatalog(workspace, "A utility network"));
  if (definition.name.empty() || definition.name.find_first_of("\"'; ") != std::string::npos) {
    return Fail(E_INVALIDARG, "'{}' cannot name a utility network.", definition.name);
  }
  JsonObject existing;
  RETURN_IF_FAILED(workspace.Storage().ReadItem(ItemKind::kUtilityNetwork, definition.name, existing));
  if (!existing.IsEmpty()) return Fail(E_ALREADYEXISTS, "The utility network '{}' exists.", definition.name);
  UtilityNetwork network(workspace.shared_from_this(), definition);

  // Each class gets a GlobalID, the tiers' subnetwork fields and the is-connected flag; edits of its shapes mark it.
  for (const NetworkSource& source : definition.sources) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(source.table, table));
    const GeometryType expected = source.is_edge ? GeometryType::kPolyline : GeometryType::kPoint;
    if (table->GetGeometryDef().type != expected) {
      return Fail(E_INVALIDARG, "The class '{}' holds no {}.", source.table, source.is_edge ? "lines" : "points");
    }
    if (table->GlobalIdIndex() < 0) RETURN_IF_FAILED(table->AddGlobalId("GlobalID"));
    for (const DomainNetwork& domain : definition.domain_networks) {
      for (const NetworkTier& tier : domain.tiers) {
        if (table->FindField(tier.subnetwork_field) < 0) {
          RETURN_IF_FAILED(table->AddField({tier.subnetwork_field, FieldType::kString, 64}));
        }
      }
    }
    if (table->FindField(kIsConnectedField) < 0) {
      RETURN_IF_FAILED(table->AddField({std::string(kIsConnectedField), FieldType::kSmallInteger}));
    }
  }
  const std::string statements[] = {
      fmt::format("CREATE TABLE {} (node_id INTEGER PRIMARY KEY, x REAL NOT NULL, y REAL NOT NULL)",
                  network.TopologyTable("Nodes")),
      fmt::format("CREATE TABLE {} (node_id INTEGER NOT NULL, source_id INTEGER NOT NULL, object_id INTEGER NOT NULL,"
                  " global_id TEXT)",
                  network.TopologyTable("NodeFeatures")),
      fmt::format("CREATE TABLE {} (edge_id INTEGER PRIMARY KEY, source_id INTEGER NOT NULL, object_id INTEGER NOT "
                  "NULL, global_id TEXT, from_node INTEGER NOT NULL, to_node INTEGER NOT NULL, length REAL NOT NULL,"
                  " from_fraction REAL, to_fraction REAL)",
                  network.TopologyTable("Edges")),
      fmt::format("CREATE TABLE {} (area_id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL, "
                  "object_id INTEGER NOT NULL, old_names TEXT)",
                  network.TopologyTable("DirtyAreas")),
      fmt::format("CREATE TABLE {} (error_id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL, "
                  "object_id INTEGER NOT NULL, global_id TEXT, description TEXT NOT NULL)",
                  network.TopologyTable("Errors")),
      fmt::format("CREATE TABLE {} (association_id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, "
                  "from_global_id TEXT NOT NULL, to_global_id TEXT NOT NULL)",
                  network.TopologyTable("Associations")),
      fmt::format("CREATE TABLE {} (subnetwork_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL COLLATE "
                  "NOCASE, domain TEXT NOT NULL COLLATE NOCASE, tier TEXT NOT NULL COLLATE NOCASE, dirty INTEGER NOT "
                  "NULL, guid TEXT NOT NULL, last_update INTEGER, last_export INTEGER, shape TEXT, UNIQUE (domain, "
                  "tier, name))",
                  network.TopologyTable("Subnetworks")),
      // One row while the default's features have changed since the nodes and edges were written. Unlike the dirty
      // areas it takes no part in versions: a post brings a version's validated dirty areas, not its nodes and edges.
      fmt::format("CREATE TABLE {} (changed INTEGER PRIMARY KEY CHECK (changed = 1))",
                  network.TopologyTable("Changed")),
  };
  for (const std::string& statement : statements) RETURN_IF_FAILED(database->Execute(statement));
  for (size_t i = 0; i < definition.sources.size(); ++i) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(definition.sources[i].table, table));
    const std::string oid = QuoteIdentifier(table->GetFields()[table->ObjectIdIndex()].name);
    const std::string shape = QuoteIdentifier(table->GetFields()[table->ShapeIndex()].name);
    const std::string target = network.TopologyTable("DirtyAreas");
    // An update marks the feature only when its shape changed.
    constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
        {"INSERT", "NEW"},
        {"DELETE", "OLD"},
        {"UPDATE OF {shape} ON {table} WHEN OLD.{shape} IS NOT NEW.{shape}", "NEW"}};
    for (const auto& [event, row] : kEvents) {
      const std::string quoted = QuoteIdentifier(table->StoredName());
      std::string when = fmt::format(fmt::runtime(event), fmt::arg("shape", shape), fmt::arg("table", quoted));
      if (when.find(" ON ") == std::string::npos) when += " ON " + quoted;
      // A deleted or moved feature leaves the names of the subnetworks that it was part of.
      std::vector<std::string> old_names;
      for (const DomainNetwork& domain : definition.domain_networks) {
        for (const NetworkTier& tier : domain.tiers) {
          old_names.push_back(row == "OLD" || event != "INSERT" ? "OLD." + QuoteIdentifier(tier.subnetwork_field)
                                                                : "NULL");
        }
      }
      if (event == "INSERT") old_names.assign(old_names.size(), "NULL");
      RETURN_IF_FAILED(database->Execute(fmt::format(
          "CREATE TRIGGER {} AFTER {} BEGIN INSERT INTO {} (source_id, object_id, old_names) VALUES ({}, {}.{}, "
          "json_array({})); INSERT OR IGNORE INTO {} VALUES (1); END",
          QuoteIdentifier(fmt::format("GDB_UN_{}_{}_{}", definition.name, table->StoredName(), event.substr(0, 6))),
          when, target, i + 1, row, oid, Join(old_names, ", "), network.TopologyTable("Changed"))));
    }
  }
  // What edits and validations make of the network's state is kept by each version, as its features are.
  for (const std::string_view part : kVersionedParts) {
    RETURN_IF_FAILED(TakePartInVersions(workspace, fmt::format("GDB_UN_{}_{}", definition.name, part)));
  }
  JsonObject item = ToJson(definition);
  item.Set("topologyEnabled", false);
  return workspace.Storage().WriteItem(ItemKind::kUtilityNetwork, definition.name, item);
}

HRESULT UtilityNetwork::Open(Workspace& workspace, std::string_view feature_dataset, std::string_view name,
                             UtilityNetworkPtr& network) {
  JsonObject item;
  const HRESULT found = workspace.Storage().ReadItem(ItemKind::kUtilityNetwork, name, item);
  RETURN_IF_FAILED(found);
  UtilityNetworkDefinition definition;
  if (found == S_OK) RETURN_IF_FAILED(UtilityNetworkDefinitionFromJson(item, definition));
  if (found != S_OK || !EqualsNoCase(definition.feature_dataset, feature_dataset)) {
    return Fail(GDB_E_DATASET_NOT_FOUND, "There is no utility network '{}' in the feature dataset '{}'.", name,
                feature_dataset);
  }
  network.reset(new UtilityNetwork(workspace.shared_from_this(), std::move(definition)));
  return S_OK;
}

HRESULT UtilityNetwork::IsTopologyEnabled(bool& enabled) {
  JsonObject item;
  RETURN_IF_FAILED(workspace_->Storage().ReadItem(ItemKind::kUtilityNetwork, definition_.name, item));
  enabled = item["topologyEnabled"].AsBool().value_or(false);
  return S_OK;
}

HRESULT UtilityNetwork::IsStateVersioned(bool& versioned) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  versioned = database->HasTable(HistoryTableName(fmt::format("GDB_UN_{}_{}", definition_.name, kVersionedParts[0])));
  return S_OK;
}

HRESULT UtilityNetwork::RequireTopology() {
  bool enabled = false;
  RETURN_IF_FAILED(IsTopologyEnabled(enabled));
  if (!enabled) return Fail(GDB_E_TOPOLOGY_NOT_ENABLED, "The topology of '{}' is not enabled.", definition_.name);
  return S_OK;
}

HRESULT UtilityNetwork::BuildGraph(Graph& graph, std::vector<std::pair<NetworkElement, std::string>>* errors) {
  graph = Graph();
  graph.tolerance = definition_.xy_tolerance;
  struct Line {
    NetworkElement element;
    std::vector<std::vector<Point>> paths;
  };
  std::vector<Line> lines;
  auto error = [&](const NetworkElement& element, std::string text) {
    if (errors) errors->emplace_back(element, std::move(text));
  };
  for (size_t i = 0; i < definition_.sources.size(); ++i) {
    const NetworkSource& source = definition_.sources[i];
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(source.table, table));
    graph.tables.push_back(table);
    graph.reference = table->GetGeometryDef().spatial_reference;
    Cursor cursor;
    RETURN_IF_FAILED(table->Search({}, cursor));
    const int oid = table->ObjectIdIndex(), gid = table->GlobalIdIndex(), shape_index = table->ShapeIndex();
    Row row;
    while (true) {
      const HRESULT hr = cursor.Next(row);
      RETURN_IF_FAILED(hr);
      if (hr != S_OK) break;
      NetworkElement element{static_cast<int>(i) + 1, IntegerOf(row[oid]), TextOf(row[gid])};
      graph.by_global_id[ToUpper(element.global_id)] = element;
      const auto* shape = std::get_if<Geometry>(&row[shape_index]);
      graph.rows[element] = row;
      if (!shape || shape->IsEmpty()) {
        error(element, "The feature has no shape.");
        continue;
      }
      if (!source.is_edge) {
        const JsonObject xy = ToJson(*shape, WithReference::kNo);
        const int node = graph.FindOrAdd({xy["x"].AsDouble().value_or(0), xy["y"].AsDouble().value_or(0)});
        graph.nodes[node].junctions.push_back(element);
        graph.junction_nodes[element].push_back(node);
        continue;
      }
      Line line{element, PathsOf(*shape)};
      bool zero_length = shape->Length() <= definition_.xy_tolerance;
      for (const auto& path : line.paths) zero_length = zero_length || path.size() < 2;
      if (zero_length) {
        error(element, "The line has no length.");
        continue;
      }
      lines.push_back(std::move(line));
    }
  }
  // Line ends are nodes; a vertex is one where a junction or another line's end lies.
  for (const Line& line : lines) {
    for (const auto& path : line.paths) {
      graph.FindOrAdd(path.front());
      graph.FindOrAdd(path.back());
    }
  }
  for (const Line& line : lines) {
    for (Graph::Edge& edge : graph.Split(line.element, line.paths)) graph.AddEdge(std::move(edge));
  }
  return AddAssociationEdges(graph);
}

// Connectivity associations join the features' nodes.
HRESULT UtilityNetwork::AddAssociationEdges(Graph& graph) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  std::vector<Row> associations;
  RETURN_IF_FAILED(database->Query(
      fmt::format("SELECT from_global_id, to_global_id FROM {} WHERE kind = 1", TopologyTable("Associations")), {},
      associations));
  if (graph.stored && !associations.empty()) graph.IndexGlobalIds();
  auto node_of = [&](const std::string& global_id) -> int {
    const std::optional<NetworkElement> found = graph.FindElement(global_id);
    if (!found) return -1;
    if (const auto j = graph.junction_nodes.find(*found); j != graph.junction_nodes.end()) return j->second[0];
    if (const auto e = graph.line_edges.find(*found); e != graph.line_edges.end()) {
      return graph.edges[e->second.front()].from;
    }
    return -1;
  };
  for (const Row& association : associations) {
    const int from = node_of(TextOf(association[0])), to = node_of(TextOf(association[1]));
    if (from >= 0 && to >= 0 && from != to) graph.AddEdge({.from = from, .to = to});
  }
  return S_OK;
}

HRESULT UtilityNetwork::WriteTopology(const Graph& graph) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  for (const std::string_view part : {"Nodes", "NodeFeatures", "Edges"}) {
    RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable(part))));
  }
  if (database->HasTable(fmt::format("GDB_UN_{}_Changed", definition_.name))) {
    RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable("Changed"))));
  }
  // Each statement is parsed once for all its rows.
  Statement node_insert, feature_insert, edge_insert;
  RETURN_IF_FAILED(
      database->Prepare(fmt::format("INSERT INTO {} VALUES (?, ?, ?)", TopologyTable("Nodes")), {}, node_insert));
  RETURN_IF_FAILED(database->Prepare(fmt::format("INSERT INTO {} VALUES (?, ?, ?, ?)", TopologyTable("NodeFeatures")),
                                     {}, feature_insert));
  RETURN_IF_FAILED(database->Prepare(
      fmt::format("INSERT INTO {} VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", TopologyTable("Edges")), {}, edge_insert));
  for (size_t n = 0; n < graph.nodes.size(); ++n) {
    const auto& node = graph.nodes[n];
    RETURN_IF_FAILED(database->Run(node_insert.get(), {static_cast<int64_t>(n), node.at.x, node.at.y}));
    for (const NetworkElement& junction : node.junctions) {
      RETURN_IF_FAILED(database->Run(feature_insert.get(), {static_cast<int64_t>(n), int64_t{junction.source_id},
                                                            junction.object_id, junction.global_id}));
    }
  }
  for (size_t e = 0; e < graph.edges.size(); ++e) {
    const auto& edge = graph.edges[e];
    if (!edge.line) continue;
    RETURN_IF_FAILED(database->Run(
        edge_insert.get(),
        {static_cast<int64_t>(e), int64_t{edge.line->source_id}, edge.line->object_id, edge.line->global_id,
         int64_t{edge.from}, int64_t{edge.to}, edge.length, edge.from_fraction, edge.to_fraction}));
  }
  return S_OK;
}

namespace {

double NumberOf(const FieldValue& value) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  return static_cast<double>(IntegerOf(value));
}

}  // namespace

HRESULT UtilityNetwork::ReadStoredGraph(Graph& graph) {
  graph = Graph();
  int dirty = 0;
  RETURN_IF_FAILED(DirtyAreaCount(dirty));
  if (dirty > 0) return S_FALSE;
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // A post leaves no dirty area for what its version validated, but the nodes and edges are the default's own. A
  // network made before this was noted keeps no note, and is traced over its features.
  if (!database->HasTable(fmt::format("GDB_UN_{}_Changed", definition_.name))) return S_FALSE;
  FieldValue changed;
  const HRESULT noted = database->QueryValue(fmt::format("SELECT 1 FROM {}", TopologyTable("Changed")), {}, changed);
  RETURN_IF_FAILED(noted);
  if (noted == S_OK) return S_FALSE;
  graph.stored = true;
  graph.tolerance = definition_.xy_tolerance;
  for (const NetworkSource& source : definition_.sources) {
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(source.table, table));
    graph.reference = table->GetGeometryDef().spatial_reference;
    graph.tables.push_back(std::move(table));
  }
  // The IDs are the places in the graph that the validation wrote, each edge's ends among them.
  bool whole = true;
  FieldValue nodes, edges;
  RETURN_IF_FAILED(database->QueryValue(fmt::format("SELECT count(*) FROM {}", TopologyTable("Nodes")), {}, nodes));
  RETURN_IF_FAILED(database->QueryValue(fmt::format("SELECT count(*) FROM {}", TopologyTable("Edges")), {}, edges));
  graph.nodes.reserve(IntegerOf(nodes));
  graph.edges.reserve(IntegerOf(edges));
  const auto source_of = [&](const FieldValue& value) {
    const int64_t source = IntegerOf(value);
    whole = whole && source >= 1 && source <= static_cast<int64_t>(graph.tables.size());
    return static_cast<int>(source);
  };
  const auto node_of = [&](const FieldValue& value) {
    const int64_t node = IntegerOf(value);
    whole = whole && node >= 0 && node < static_cast<int64_t>(graph.nodes.size());
    return static_cast<int>(node);
  };
  RETURN_IF_FAILED(database->ForEachRow(
      fmt::format("SELECT node_id, x, y FROM {} ORDER BY node_id", TopologyTable("Nodes")), {}, [&](const Row& row) {
        whole = whole && IntegerOf(row[0]) == static_cast<int64_t>(graph.nodes.size());
        graph.nodes.push_back({{NumberOf(row[1]), NumberOf(row[2])}, {}, {}});
        return S_OK;
      }));
  RETURN_IF_FAILED(
      database->ForEachRow(fmt::format("SELECT node_id, source_id, object_id, global_id FROM {} ORDER BY rowid",
                                       TopologyTable("NodeFeatures")),
                           {}, [&](const Row& row) {
                             const int node = node_of(row[0]);
                             const NetworkElement element{source_of(row[1]), IntegerOf(row[2]), TextOf(row[3])};
                             if (!whole) return S_OK;
                             graph.nodes[node].junctions.push_back(element);
                             graph.junction_nodes[element].push_back(node);
                             return S_OK;
                           }));
  RETURN_IF_FAILED(database->ForEachRow(
      fmt::format("SELECT edge_id, source_id, object_id, global_id, from_node, to_node, length, from_fraction, "
                  "to_fraction FROM {} ORDER BY edge_id",
                  TopologyTable("Edges")),
      {}, [&](const Row& row) {
        whole = whole && IntegerOf(row[0]) == static_cast<int64_t>(graph.edges.size());
        Graph::Edge edge{.from = node_of(row[4]),
                         .to = node_of(row[5]),
                         .length = NumberOf(row[6]),
                         .line = NetworkElement{source_of(row[1]), IntegerOf(row[2]), TextOf(row[3])},
                         .from_fraction = NumberOf(row[7]),
                         .to_fraction = NumberOf(row[8])};
        if (whole) graph.AddEdge(std::move(edge));
        return S_OK;
      }));
  if (!whole) {
    graph = Graph();
    return S_FALSE;
  }
  RETURN_IF_FAILED(AddAssociationEdges(graph));
  return S_OK;
}

// The paths of the edges of a stored graph: their lines split again at the stored nodes, as the validation split them.
HRESULT UtilityNetwork::ReadStoredPaths(Graph& graph, const std::vector<char>& edges) {
  std::vector<std::vector<int64_t>> lines(graph.tables.size());
  for (size_t e = 0; e < edges.size(); ++e) {
    if (!edges[e]) continue;
    const auto& edge = graph.edges[e];
    if (edge.line && edge.path.empty()) lines[edge.line->source_id - 1].push_back(edge.line->object_id);
  }
  if (graph.grid.empty()) {
    for (size_t n = 0; n < graph.nodes.size(); ++n) {
      graph.grid[graph.Cell(graph.nodes[n].at)].push_back(static_cast<int>(n));
    }
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::ranges::sort(lines[i]);
    lines[i].erase(std::unique(lines[i].begin(), lines[i].end()), lines[i].end());
    const TablePtr& table = graph.tables[i];
    QueryFilter filter;
    filter.object_ids = lines[i];
    Cursor cursor;
    RETURN_IF_FAILED(table->Search(filter, cursor));
    const int oid = table->ObjectIdIndex(), shape_index = table->ShapeIndex();
    RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
      const NetworkElement line{static_cast<int>(i) + 1, IntegerOf(row[oid]), ""};
      const auto* shape = std::get_if<Geometry>(&row[shape_index]);
      std::vector<Graph::Edge> split;
      if (shape && !shape->IsEmpty()) split = graph.Split(line, PathsOf(*shape));
      const auto stored = graph.line_edges.find(line);
      if (stored == graph.line_edges.end() || stored->second.size() != split.size()) {
        return Fail(E_UNEXPECTED, "The stored topology of '{}' does not match the line {} of '{}'.", definition_.name,
                    line.object_id, definition_.sources[i].table);
      }
      for (size_t k = 0; k < split.size(); ++k) graph.edges[stored->second[k]].path = std::move(split[k].path);
      return S_OK;
    }));
  }
  return S_OK;
}

// The rows of the tier's controllers, and of the junctions that share their nodes, into a stored graph.
HRESULT UtilityNetwork::ReadControllerRows(Graph& graph, const DomainNetwork& domain, const NetworkTier& tier) {
  std::set<int> nodes;
  for (const NetworkController& controller : definition_.controllers) {
    if (!EqualsNoCase(controller.domain_network, domain.name) || !EqualsNoCase(controller.tier, tier.name)) continue;
    const int source = definition_.SourceId(controller.table);
    for (const auto& [element, at] : graph.junction_nodes) {
      if (element.source_id == source) nodes.insert(at.begin(), at.end());
    }
  }
  for (const int node : nodes) {
    for (const NetworkElement& junction : graph.nodes[node].junctions) {
      if (graph.rows.contains(junction)) continue;
      Row row;
      RETURN_IF_FAILED(graph.tables[junction.source_id - 1]->GetRow(junction.object_id, row));
      graph.rows.emplace(junction, std::move(row));
    }
  }
  return S_OK;
}

// What the configuration's filter barriers bar: the features that meet one, read by the barrier's field alone.
HRESULT UtilityNetwork::AddFilterBarriers(const Graph& graph, const TraceConfiguration& configuration,
                                          std::set<int>& nodes, std::set<int>& edges) {
  for (const FilterBarrier& barrier : configuration.filter_barriers) {
    for (size_t i = 0; i < graph.tables.size(); ++i) {
      const TablePtr& table = graph.tables[i];
      const int field = table->FindField(barrier.field), oid = table->ObjectIdIndex();
      if (field < 0) continue;
      QueryFilter filter;
      filter.sub_fields = {table->GetFields()[oid].name};
      if (field != oid) filter.sub_fields.push_back(table->GetFields()[field].name);
      Cursor cursor;
      RETURN_IF_FAILED(table->Search(filter, cursor));
      RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
        if (!Matches(barrier, row[field])) return S_OK;
        const NetworkElement element{static_cast<int>(i) + 1, IntegerOf(row[oid]), ""};
        if (const auto j = graph.junction_nodes.find(element); j != graph.junction_nodes.end()) {
          nodes.insert(j->second.begin(), j->second.end());
        }
        if (const auto e = graph.line_edges.find(element); e != graph.line_edges.end()) {
          edges.insert(e->second.begin(), e->second.end());
        }
        return S_OK;
      }));
    }
  }
  return S_OK;
}

HRESULT UtilityNetwork::ReadSubnetworkNames(std::string_view domain, std::string_view tier,
                                            std::set<std::string>& names) {
  const DomainNetwork* domain_network = nullptr;
  const NetworkTier* network_tier = nullptr;
  RETURN_IF_FAILED(definition_.GetDomainNetwork(domain, domain_network));
  RETURN_IF_FAILED(domain_network->GetTier(tier, network_tier));
  for (const NetworkController& controller : definition_.controllers) {
    if (!EqualsNoCase(controller.domain_network, domain) || !EqualsNoCase(controller.tier, tier)) continue;
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(controller.table, table));
    const int field = table->FindField(network_tier->subnetwork_field);
    Cursor cursor;
    RETURN_IF_FAILED(table->Search({}, cursor));
    RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
      if (const std::string name = TextOf(row[field]); !name.empty()) names.insert(name);
      return S_OK;
    }));
  }
  return S_OK;
}

HRESULT UtilityNetwork::EnableTopology(int max_errors, bool only_errors, bool& has_errors) {
  Graph graph;
  std::vector<std::pair<NetworkElement, std::string>> errors;
  RETURN_IF_FAILED(BuildGraph(graph, &errors));
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // The dirty areas tell what the stored topology lacks: they go only with the topology that is built here.
  RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable("Errors"))));
  if (!only_errors) RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable("DirtyAreas"))));
  const size_t written = std::min(errors.size(), static_cast<size_t>(std::max(max_errors, 0)));
  for (size_t i = 0; i < written; ++i) {
    const auto& [element, text] = errors[i];
    RETURN_IF_FAILED(database->Execute(
        fmt::format("INSERT INTO {} (source_id, object_id, global_id, description) VALUES (?, ?, ?, ?)",
                    TopologyTable("Errors")),
        {int64_t{element.source_id}, element.object_id, element.global_id, text}));
  }
  has_errors = !errors.empty();
  if (only_errors) return S_OK;
  RETURN_IF_FAILED(WriteTopology(graph));
  for (const DomainNetwork& domain : definition_.domain_networks) {
    for (const NetworkTier& tier : domain.tiers) {
      std::set<std::string> names;
      RETURN_IF_FAILED(ReadSubnetworkNames(domain.name, tier.name, names));
      for (const std::string& name : names) {
        RETURN_IF_FAILED(
            database->Execute(fmt::format("INSERT INTO {} (name, domain, tier, dirty, guid) VALUES (?, ?, ?, 1, ?)"
                                          " ON CONFLICT DO UPDATE SET dirty = 1",
                                          TopologyTable("Subnetworks")),
                              {name, domain.name, tier.name, ToString(NewGuid())}));
      }
    }
  }
  JsonObject item = ToJson(definition_);
  item.Set("topologyEnabled", true);
  return workspace_->Storage().WriteItem(ItemKind::kUtilityNetwork, definition_.name, item);
}

HRESULT UtilityNetwork::DisableTopology() {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  for (const std::string_view part : {"Nodes", "NodeFeatures", "Edges", "Errors", "DirtyAreas"}) {
    RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable(part))));
  }
  JsonObject item = ToJson(definition_);
  item.Set("topologyEnabled", false);
  return workspace_->Storage().WriteItem(ItemKind::kUtilityNetwork, definition_.name, item);
}

HRESULT UtilityNetwork::DirtyAreaCount(int& count) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  FieldValue value;
  RETURN_IF_FAILED(
      database->QueryValue(fmt::format("SELECT count(*) FROM {}", TopologyTable("DirtyAreas")), {}, value));
  count = static_cast<int>(IntegerOf(value));
  return S_OK;
}

HRESULT UtilityNetwork::Validate(const Geometry& area, ValidationOutcome& outcome) {
  outcome = {};
  RETURN_IF_FAILED(RequireTopology());
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  std::vector<Row> dirty;
  RETURN_IF_FAILED(database->Query(
      fmt::format("SELECT area_id, source_id, object_id, old_names FROM {}", TopologyTable("DirtyAreas")), {}, dirty));

  // A dirty feature's area holds where it was (the stored topology) and where it is now.
  const Envelope extent = area.IsEmpty() ? Envelope() : area.Extent();
  std::vector<int64_t> cleared;
  std::set<NetworkElement> changed;
  std::vector<Point> places;  // Where the changed features were and are.
  std::vector<std::string> old_names;
  for (const Row& row : dirty) {
    const int source = static_cast<int>(IntegerOf(row[1]));
    const int64_t object_id = IntegerOf(row[2]);
    if (source < 1 || source > static_cast<int>(definition_.sources.size())) continue;
    Envelope where;
    std::vector<Point> was;
    std::vector<Row> stored;
    RETURN_IF_FAILED(database->Query(
        fmt::format("SELECT n.x, n.y FROM {0} n WHERE n.node_id IN (SELECT node_id FROM {1} WHERE source_id = ?1 AND "
                    "object_id = ?2 UNION SELECT from_node FROM {2} WHERE source_id = ?1 AND object_id = ?2 UNION "
                    "SELECT to_node FROM {2} WHERE source_id = ?1 AND object_id = ?2)",
                    TopologyTable("Nodes"), TopologyTable("NodeFeatures"), TopologyTable("Edges")),
        {int64_t{source}, object_id}, stored));
    for (const Row& xy : stored) {
      const double x = std::get<double>(xy[0]), y = std::get<double>(xy[1]);
      where = where.Union(Envelope{x, y, x, y});
      was.push_back({x, y});
    }
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(definition_.sources[source - 1].table, table));
    Row feature;
    if (SUCCEEDED(table->GetRow(object_id, feature))) {
      if (const auto* shape = std::get_if<Geometry>(&feature[table->ShapeIndex()]); shape && !shape->IsEmpty()) {
        where = where.Union(shape->Extent());
      }
    }
    if (!area.IsEmpty() && !where.IsEmpty() && !where.Intersects(extent)) continue;
    cleared.push_back(IntegerOf(row[0]));
    changed.insert({source, object_id, ""});
    places.insert(places.end(), was.begin(), was.end());
    JsonArray names;
    if (SUCCEEDED(JsonArray::Parse(TextOf(row[3]), names))) {
      for (const JsonValue& name : names) old_names.push_back(name.Text());
    }
  }

  // Subnetwork names of the changed features, before and after.
  Graph before;
  std::vector<std::pair<NetworkElement, std::string>> errors;
  RETURN_IF_FAILED(BuildGraph(before, &errors));
  std::set<std::tuple<std::string, std::string, std::string>> names;
  auto collect = [&](const NetworkElement& element) {
    for (const DomainNetwork& domain : definition_.domain_networks) {
      for (const NetworkTier& tier : domain.tiers) {
        if (const FieldValue* value = before.Value(element, tier.subnetwork_field); value && !IsNull(*value)) {
          if (const std::string name = TextOf(*value); !name.empty()) names.insert({domain.name, tier.name, name});
        }
      }
    }
  };
  for (const NetworkElement& element : changed) {
    const auto row = std::ranges::find_if(before.rows, [&](const auto& entry) {
      return entry.first.source_id == element.source_id && entry.first.object_id == element.object_id;
    });
    if (row != before.rows.end()) collect(row->first);
  }
  // The subnetworks that the features met, where they were and where they are now.
  for (const NetworkElement& element : changed) {
    for (const auto& [junction, nodes] : before.junction_nodes) {
      if (junction.source_id != element.source_id || junction.object_id != element.object_id) continue;
      for (const int node : nodes) places.push_back(before.nodes[node].at);
    }
    for (const auto& [line, edges] : before.line_edges) {
      if (line.source_id != element.source_id || line.object_id != element.object_id) continue;
      for (const int e : edges) {
        places.insert(places.end(), {before.nodes[before.edges[e].from].at, before.nodes[before.edges[e].to].at});
      }
    }
  }
  for (const Point& place : places) {
    const int node = before.Find(place);
    if (node < 0) continue;
    for (const NetworkElement& junction : before.nodes[node].junctions) collect(junction);
    for (const int e : before.nodes[node].edges) {
      if (before.edges[e].line) collect(*before.edges[e].line);
    }
  }
  // A name of the old values counts in each tier that has it.
  for (const std::string& name : old_names) {
    if (name.empty()) continue;
    for (const DomainNetwork& domain : definition_.domain_networks) {
      for (const NetworkTier& tier : domain.tiers) {
        std::set<std::string> known;
        RETURN_IF_FAILED(ReadStoredSubnetworkNames(domain.name, tier.name, known));
        if (known.contains(name)) names.insert({domain.name, tier.name, name});
      }
    }
  }

  RETURN_IF_FAILED(WriteTopology(before));
  // The validated features' errors are found anew: those of mended shapes go, those of broken ones are written.
  for (const NetworkElement& element : changed) {
    RETURN_IF_FAILED(
        database->Execute(fmt::format("DELETE FROM {} WHERE source_id = ? AND object_id = ?", TopologyTable("Errors")),
                          {int64_t{element.source_id}, element.object_id}));
  }
  for (const auto& [element, text] : errors) {
    if (!changed.contains(element)) continue;
    RETURN_IF_FAILED(database->Execute(
        fmt::format("INSERT INTO {} (source_id, object_id, global_id, description) VALUES (?, ?, ?, ?)",
                    TopologyTable("Errors")),
        {int64_t{element.source_id}, element.object_id, element.global_id, text}));
    outcome.errors_created = true;
  }
  for (const int64_t id : cleared) {
    RETURN_IF_FAILED(
        database->Execute(fmt::format("DELETE FROM {} WHERE area_id = ?", TopologyTable("DirtyAreas")), {id}));
  }
  for (const auto& [domain, tier, name] : names) {
    RETURN_IF_FAILED(
        database->Execute(fmt::format("INSERT INTO {} (name, domain, tier, dirty, guid) VALUES (?, ?, ?, 1, ?)"
                                      " ON CONFLICT DO UPDATE SET dirty = 1",
                                      TopologyTable("Subnetworks")),
                          {name, domain, tier, ToString(NewGuid())}));
    outcome.subnetworks.push_back({domain, tier, name});
  }
  RETURN_IF_FAILED(DirtyAreaCount(outcome.dirty_area_count));
  outcome.full_update = area.IsEmpty();
  return S_OK;
}

HRESULT UtilityNetwork::QueryLocations(const std::map<std::string, std::vector<std::string>>& objects,
                                       bool with_geometry, int max_geometries, bool connectivity, bool containment,
                                       bool attachment, bool& exceeded_limit, std::vector<LocatedFeature>& features,
                                       std::vector<NetworkAssociation>& associations) {
  features.clear();
  associations.clear();
  exceeded_limit = false;
  int geometries = 0;
  std::set<std::string> asked;
  for (const auto& [table_name, global_ids] : objects) {
    const int source = definition_.SourceId(table_name);
    if (source == 0) return Fail(E_INVALIDARG, "The class '{}' is none of the network's.", table_name);
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(definition_.sources[source - 1].table, table));
    for (const std::string& global_id : global_ids) {
      LocatedFeature& feature = features.emplace_back();
      feature.source_id = source;
      feature.global_id = ToString(ReadGuidText(global_id));
      asked.insert(feature.global_id);
      Row row;
      const HRESULT found = table->FindRow(table->GetFields()[table->GlobalIdIndex()].name, feature.global_id, row);
      if (found == GDB_E_ROW_NOT_FOUND || found == S_FALSE) continue;
      RETURN_IF_FAILED(found);
      const auto* shape = std::get_if<Geometry>(&row[table->ShapeIndex()]);
      feature.is_locatable = shape && !shape->IsEmpty();
      if (with_geometry && feature.is_locatable) {
        if (geometries < max_geometries) {
          feature.geometry = *shape;
          ++geometries;
        } else {
          exceeded_limit = true;
        }
      }
    }
  }
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  std::vector<Row> rows;
  RETURN_IF_FAILED(
      database->Query(fmt::format("SELECT kind, from_global_id, to_global_id FROM {} ORDER BY association_id",
                                  TopologyTable("Associations")),
                      {}, rows));
  for (const Row& row : rows) {
    const int kind = static_cast<int>(IntegerOf(row[0]));
    const bool wanted = (kind == 1 && connectivity) || (kind == 2 && containment) || (kind == 3 && attachment);
    NetworkAssociation association{kind, ToString(ReadGuidText(TextOf(row[1]))),
                                   ToString(ReadGuidText(TextOf(row[2])))};
    if (wanted && (asked.contains(association.from_global_id) || asked.contains(association.to_global_id))) {
      associations.push_back(association);
    }
  }
  return S_OK;
}

namespace {

// What a search may pass and where it stops.
struct Blocks {
  std::set<int> nodes, edges, stops;
};

}  // namespace

HRESULT UtilityNetwork::CheckTraceConfiguration(const TraceConfiguration& configuration) {
  const DomainNetwork* domain = &definition_.domain_networks.front();
  const NetworkTier* tier = nullptr;
  if (!configuration.domain_network.empty()) {
    RETURN_IF_FAILED(definition_.GetDomainNetwork(configuration.domain_network, domain));
  }
  if (!configuration.tier.empty()) RETURN_IF_FAILED(domain->GetTier(configuration.tier, tier));
  std::vector<TablePtr> tables;
  for (const NetworkSource& source : definition_.sources) {
    RETURN_IF_FAILED(workspace_->OpenTable(source.table, tables.emplace_back()));
  }
  for (const FilterBarrier& barrier : configuration.filter_barriers) {
    const bool found =
        std::any_of(tables.begin(), tables.end(), [&](const TablePtr& t) { return t->FindField(barrier.field) >= 0; });
    if (!found) {
      return Fail(GDB_E_FIELD_NOT_FOUND, "No class of the utility network '{}' has the field '{}' of a filter barrier.",
                  definition_.name, barrier.field);
    }
  }
  return S_OK;
}

HRESULT UtilityNetwork::Trace(TraceType type, const std::vector<TraceLocation>& locations,
                              const std::optional<TraceConfiguration>& configuration, TraceResult& result,
                              const TraceOptions& options) {
  result = {};
  RETURN_IF_FAILED(RequireTopology());
  Graph graph;
  HRESULT read = S_FALSE;
  if (options.stored_topology) {
    read = ReadStoredGraph(graph);
    RETURN_IF_FAILED(read);
  }
  if (read != S_OK) RETURN_IF_FAILED(BuildGraph(graph, nullptr));
  return TraceGraph(graph, type, locations, configuration, options.geometry, result);
}

HRESULT UtilityNetwork::TraceGraph(Graph& graph, TraceType type, const std::vector<TraceLocation>& locations,
                                   const std::optional<TraceConfiguration>& configuration, bool geometry,
                                   TraceResult& result) {
  Blocks blocks;
  std::vector<int> starts;
  auto resolve = [&](const TraceLocation& location, std::vector<int>& nodes, std::vector<int>& edges) -> HRESULT {
    const std::string global_id = ToString(location.global_id);
    const std::optional<NetworkElement> found = graph.FindElement(global_id);
    bool known = found.has_value();
    // A stored graph holds only what takes part in the topology.
    for (size_t i = 0; !known && graph.stored && i < graph.tables.size(); ++i) {
      const Table& table = *graph.tables[i];
      Row row;
      const HRESULT hr = graph.tables[i]->FindRow(table.GetFields()[table.GlobalIdIndex()].name, global_id, row);
      if (hr != GDB_E_ROW_NOT_FOUND) RETURN_IF_FAILED(hr);
      known = hr == S_OK;
    }
    if (!known) return Fail(E_INVALIDARG, "No feature of the network has the GlobalID {}.", global_id);
    if (!found) return Fail(E_INVALIDARG, "The feature {} takes no part in the topology.", global_id);
    if (const auto j = graph.junction_nodes.find(*found); j != graph.junction_nodes.end()) {
      nodes = j->second;
      return S_OK;
    }
    if (const auto e = graph.line_edges.find(*found); e != graph.line_edges.end()) {
      for (const int edge : e->second) {
        const auto& segment = graph.edges[edge];
        if (location.percent_along >= segment.from_fraction && location.percent_along <= segment.to_fraction) {
          edges.push_back(edge);
          break;
        }
      }
      if (edges.empty()) edges.push_back(e->second.front());
      return S_OK;
    }
    return Fail(E_INVALIDARG, "The feature {} takes no part in the topology.", ToString(location.global_id));
  };
  for (const TraceLocation& location : locations) {
    std::vector<int> nodes, edges;
    RETURN_IF_FAILED(resolve(location, nodes, edges));
    if (location.type == 1) {
      starts.insert(starts.end(), nodes.begin(), nodes.end());
      for (const int e : edges) starts.insert(starts.end(), {graph.edges[e].from, graph.edges[e].to});
    } else if (location.type == 3) {
      blocks.stops.insert(nodes.begin(), nodes.end());
      for (const int e : edges) blocks.stops.insert({graph.edges[e].from, graph.edges[e].to});
    } else {
      blocks.nodes.insert(nodes.begin(), nodes.end());
      blocks.edges.insert(edges.begin(), edges.end());
    }
  }
  if (configuration) RETURN_IF_FAILED(AddFilterBarriers(graph, *configuration, blocks.nodes, blocks.edges));
  if (starts.empty()) return Fail(E_INVALIDARG, "A trace needs a starting point.");

  // Distances by length from a set of nodes, over what the blocks let pass.
  auto dijkstra = [&](const std::vector<int>& from, std::vector<double>& distance, std::vector<int>* via) {
    distance.assign(graph.nodes.size(), std::numeric_limits<double>::infinity());
    if (via) via->assign(graph.nodes.size(), -1);
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (const int node : from) {
      if (blocks.nodes.contains(node)) continue;
      distance[node] = 0;
      queue.push({0, node});
    }
    while (!queue.empty()) {
      const auto [d, node] = queue.top();
      queue.pop();
      if (d > distance[node]) continue;
      if (blocks.stops.contains(node) && d > 0) continue;
      for (const int e : graph.nodes[node].edges) {
        if (blocks.edges.contains(e)) continue;
        const auto& edge = graph.edges[e];
        const int next = edge.from == node ? edge.to : edge.from;
        if (blocks.nodes.contains(next)) continue;
        if (d + edge.length < distance[next]) {
          distance[next] = d + edge.length;
          if (via) (*via)[next] = e;
          queue.push({distance[next], next});
        }
      }
    }
  };
  const DomainNetwork* domain = &definition_.domain_networks.front();
  const NetworkTier* tier = &domain->tiers.front();
  if (configuration && !configuration->domain_network.empty()) {
    RETURN_IF_FAILED(definition_.GetDomainNetwork(configuration->domain_network, domain));
    tier = &domain->tiers.front();
  }
  if (configuration && !configuration->tier.empty()) RETURN_IF_FAILED(domain->GetTier(configuration->tier, tier));
  auto controller_nodes = [&](const std::set<std::string>* names) {
    std::vector<int> nodes;
    for (const NetworkController& controller : definition_.controllers) {
      if (!EqualsNoCase(controller.domain_network, domain->name) || !EqualsNoCase(controller.tier, tier->name)) {
        continue;
      }
      const int source = definition_.SourceId(controller.table);
      for (const auto& [element, at] : graph.junction_nodes) {
        if (element.source_id != source) continue;
        const FieldValue* name = graph.Value(element, tier->subnetwork_field);
        if (names && (!name || !names->contains(TextOf(*name)))) continue;
        nodes.insert(nodes.end(), at.begin(), at.end());
      }
    }
    return nodes;
  };

  // By node and by edge: whether the trace reached it.
  std::vector<char> reached_nodes(graph.nodes.size()), reached_edges(graph.edges.size());
  auto take_reached = [&](const std::vector<double>& distance) {
    for (size_t n = 0; n < distance.size(); ++n) {
      if (!std::isfinite(distance[n])) continue;
      reached_nodes[n] = 1;
      if (blocks.stops.contains(static_cast<int>(n)) && distance[n] > 0) continue;
      for (const int e : graph.nodes[n].edges) {
        if (!blocks.edges.contains(e)) reached_edges[e] = 1;
      }
    }
  };
  std::vector<double> distance;
  switch (type) {
    case TraceType::kConnected:
      dijkstra(starts, distance, nullptr);
      take_reached(distance);
      break;
    case TraceType::kSubnetwork: {
      if (graph.stored) RETURN_IF_FAILED(ReadControllerRows(graph, *domain, *tier));
      dijkstra(starts, distance, nullptr);
      std::set<std::string> names;
      for (const int node : controller_nodes(nullptr)) {
        if (!std::isfinite(distance[node])) continue;
        for (const NetworkElement& junction : graph.nodes[node].junctions) {
          if (const FieldValue* name = graph.Value(junction, tier->subnetwork_field)) names.insert(TextOf(*name));
        }
      }
      const std::vector<int> sources = controller_nodes(&names);
      if (sources.empty()) return Fail(GDB_E_NO_SUBNETWORK_CONTROLLER, "The starting points reach no controller.");
      dijkstra(sources, distance, nullptr);
      take_reached(distance);
      break;
    }
    case TraceType::kUpstream:
    case TraceType::kDownstream: {
      std::vector<double> level;
      dijkstra(controller_nodes(nullptr), level, nullptr);
      // Upstream goes towards the controllers, downstream away from them.
      const bool up = type == TraceType::kUpstream;
      std::vector<int> pending = starts;
      std::vector<char> seen(graph.nodes.size());
      for (const int node : starts) seen[node] = 1;
      while (!pending.empty()) {
        const int node = pending.back();
        pending.pop_back();
        if (blocks.nodes.contains(node)) continue;
        reached_nodes[node] = 1;
        if (blocks.stops.contains(node) && !std::ranges::count(starts, node)) continue;
        for (const int e : graph.nodes[node].edges) {
          if (blocks.edges.contains(e)) continue;
          const auto& edge = graph.edges[e];
          const int next = edge.from == node ? edge.to : edge.from;
          if (blocks.nodes.contains(next) || !std::isfinite(level[next])) continue;
          if (up ? !(level[next] < level[node]) : !(level[next] > level[node])) continue;
          reached_edges[e] = 1;
          if (!std::exchange(seen[next], 1)) pending.push_back(next);
        }
      }
      break;
    }
    case TraceType::kShortestPath: {
      std::vector<int> first, second;
      int points = 0;
      for (const TraceLocation& location : locations) {
        if (location.type != 1) continue;
        std::vector<int> nodes, edges;
        RETURN_IF_FAILED(resolve(location, nodes, edges));
        for (const int e : edges) {
          nodes.insert(nodes.end(), {graph.edges[e].from, graph.edges[e].to});
          reached_edges[e] = 1;  // The path begins and ends on the edges of its points.
        }
        (points++ == 0 ? first : second) = nodes;
      }
      if (points != 2) return Fail(E_INVALIDARG, "A shortest path runs between exactly two starting points.");
      std::vector<int> via;
      dijkstra(first, distance, &via);
      int best = -1;
      for (const int node : second) {
        if (std::isfinite(distance[node]) && (best < 0 || distance[node] < distance[best])) best = node;
      }
      if (best < 0) break;
      for (int node = best; node >= 0;) {
        reached_nodes[node] = 1;
        const int e = via[node];
        if (e < 0) break;
        reached_edges[e] = 1;
        node = graph.edges[e].from == node ? graph.edges[e].to : graph.edges[e].from;
      }
      break;
    }
  }

  std::set<NetworkElement> elements;
  std::vector<std::vector<Point>> paths;
  std::vector<Point> points;
  for (size_t node = 0; node < reached_nodes.size(); ++node) {
    if (!reached_nodes[node]) continue;
    for (const NetworkElement& junction : graph.nodes[node].junctions) {
      if (elements.insert(junction).second) points.push_back(graph.nodes[node].at);
    }
  }
  if (geometry && graph.stored) RETURN_IF_FAILED(ReadStoredPaths(graph, reached_edges));
  for (size_t e = 0; e < reached_edges.size(); ++e) {
    if (!reached_edges[e] || !graph.edges[e].line) continue;
    elements.insert(*graph.edges[e].line);
    if (geometry) paths.push_back(graph.edges[e].path);
  }
  result.elements.assign(elements.begin(), elements.end());
  if (geometry && !paths.empty()) result.lines = MakePolyline(paths, graph.reference);
  if (geometry && !points.empty()) result.points = MakeMultipoint(points, graph.reference);
  return S_OK;
}

HRESULT UtilityNetwork::SubnetworkFeatures(const Graph& graph, std::string_view domain, std::string_view tier,
                                           std::string_view name,
                                           const std::optional<TraceConfiguration>& configuration, TraceResult& result,
                                           bool& has_controllers) {
  const DomainNetwork* domain_network = nullptr;
  const NetworkTier* network_tier = nullptr;
  RETURN_IF_FAILED(definition_.GetDomainNetwork(domain, domain_network));
  RETURN_IF_FAILED(domain_network->GetTier(tier, network_tier));
  std::vector<TraceLocation> controllers;
  for (const NetworkController& controller : definition_.controllers) {
    if (!EqualsNoCase(controller.domain_network, domain) || !EqualsNoCase(controller.tier, tier)) continue;
    const int source = definition_.SourceId(controller.table);
    for (const auto& [element, row] : graph.rows) {
      if (element.source_id != source || !graph.junction_nodes.contains(element)) continue;
      const FieldValue* value = graph.Value(element, network_tier->subnetwork_field);
      if (value && EqualsNoCase(TextOf(*value), name)) {
        controllers.push_back({.type = 1, .global_id = ReadGuidText(element.global_id), .terminal_id = 1});
      }
    }
  }
  has_controllers = !controllers.empty();
  result = {};
  if (!has_controllers) return S_OK;
  TraceConfiguration scoped = configuration.value_or(TraceConfiguration());
  scoped.domain_network = domain_network->name;
  scoped.tier = network_tier->name;
  return Trace(TraceType::kConnected, controllers, scoped, result);
}

HRESULT UtilityNetwork::ReadStoredSubnetworkNames(std::string_view domain, std::string_view tier,
                                                  std::set<std::string>& names) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  std::vector<Row> rows;
  RETURN_IF_FAILED(
      database->Query(fmt::format("SELECT name FROM {} WHERE domain = ? AND tier = ?", TopologyTable("Subnetworks")),
                      {std::string(domain), std::string(tier)}, rows));
  for (const Row& row : rows) names.insert(TextOf(row[0]));
  return S_OK;
}

HRESULT UtilityNetwork::UpdateIsConnected() {
  RETURN_IF_FAILED(RequireTopology());
  Graph graph;
  RETURN_IF_FAILED(BuildGraph(graph, nullptr));
  std::set<NetworkElement> connected;
  for (const NetworkController& controller : definition_.controllers) {
    const int source = definition_.SourceId(controller.table);
    std::vector<TraceLocation> starts;
    for (const auto& [element, nodes] : graph.junction_nodes) {
      if (element.source_id == source)
        starts.push_back({.global_id = ReadGuidText(element.global_id), .terminal_id = 1});
    }
    if (starts.empty()) continue;
    TraceResult reached;
    RETURN_IF_FAILED(Trace(TraceType::kConnected, starts, std::nullopt, reached));
    connected.insert(reached.elements.begin(), reached.elements.end());
  }
  for (size_t i = 0; i < graph.tables.size(); ++i) {
    std::vector<int64_t> on, off;
    for (const auto& [element, row] : graph.rows) {
      if (element.source_id == static_cast<int>(i) + 1)
        (connected.contains(element) ? on : off).push_back(element.object_id);
    }
    for (const auto& [ids, flag] : {std::pair{&on, int64_t{1}}, std::pair{&off, int64_t{0}}}) {
      if (ids->empty()) continue;
      QueryFilter filter;
      filter.object_ids = *ids;
      int64_t count = 0;
      RETURN_IF_FAILED(
          graph.tables[i]->UpdateRows(filter, {{std::string(kIsConnectedField), flag, ""}}, Stamping::kLeave, count));
    }
  }
  return S_OK;
}

HRESULT UtilityNetwork::GetSubnetworkStatus(std::string_view domain, std::string_view tier, std::string_view name,
                                            SubnetworkStatus& status, GUID& guid) {
  const DomainNetwork* domain_network = nullptr;
  const NetworkTier* network_tier = nullptr;
  RETURN_IF_FAILED(definition_.GetDomainNetwork(domain, domain_network));
  RETURN_IF_FAILED(domain_network->GetTier(tier, network_tier));
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  std::vector<Row> rows;
  RETURN_IF_FAILED(database->Query(fmt::format("SELECT dirty, guid FROM {} WHERE domain = ? AND tier = ? AND name = ?",
                                               TopologyTable("Subnetworks")),
                                   {std::string(domain), std::string(tier), std::string(name)}, rows));
  status = !rows.empty() && IntegerOf(rows[0][0]) ? SubnetworkStatus::kDirty : SubnetworkStatus::kClean;
  guid = rows.empty() ? GUID{} : ReadGuidText(TextOf(rows[0][1]));
  return S_OK;
}

HRESULT UtilityNetwork::GetDistinctSubnetworkNameAndGUIDs(std::string_view domain, std::string_view tier,
                                                          std::vector<std::pair<std::string, GUID>>& subnetworks) {
  const DomainNetwork* domain_network = nullptr;
  const NetworkTier* network_tier = nullptr;
  RETURN_IF_FAILED(definition_.GetDomainNetwork(domain, domain_network));
  RETURN_IF_FAILED(domain_network->GetTier(tier, network_tier));
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  std::vector<Row> rows;
  RETURN_IF_FAILED(database->Query(fmt::format("SELECT name, guid FROM {} WHERE domain = ? AND tier = ? AND dirty = 1 "
                                               "ORDER BY name",
                                               TopologyTable("Subnetworks")),
                                   {std::string(domain), std::string(tier)}, rows));
  subnetworks.clear();
  for (const Row& row : rows) subnetworks.emplace_back(TextOf(row[0]), ReadGuidText(TextOf(row[1])));
  return S_OK;
}

HRESULT UtilityNetwork::UpdateSubnetwork(std::string_view domain, std::string_view tier, std::string_view name,
                                         const std::optional<TraceConfiguration>& configuration) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // A failed update takes back what it wrote, so that a tier's request that goes on keeps no half of it; a subnetwork
  // without controllers keeps what its failure tells of.
  ScopedTransaction update(*database);
  RETURN_IF_FAILED(update.Begin());
  const HRESULT hr = WriteSubnetworkUpdate(domain, tier, name, configuration);
  if (SUCCEEDED(hr) || IsSaveEditRequiredOnUpdateSubnetworkFailure(hr)) RETURN_IF_FAILED(update.Commit());
  return hr;
}

HRESULT UtilityNetwork::WriteSubnetworkUpdate(std::string_view domain, std::string_view tier, std::string_view name,
                                              const std::optional<TraceConfiguration>& configuration) {
  RETURN_IF_FAILED(RequireTopology());
  SubnetworkStatus status;
  GUID guid;
  RETURN_IF_FAILED(GetSubnetworkStatus(domain, tier, name, status, guid));
  if (status != SubnetworkStatus::kDirty) {
    return Fail(GDB_E_SUBNETWORK_NO_LONGER_DIRTY, "The subnetwork '{}' is not dirty.", name);
  }
  const DomainNetwork* domain_network = nullptr;
  const NetworkTier* network_tier = nullptr;
  RETURN_IF_FAILED(definition_.GetDomainNetwork(domain, domain_network));
  RETURN_IF_FAILED(domain_network->GetTier(tier, network_tier));
  Graph graph;
  RETURN_IF_FAILED(BuildGraph(graph, nullptr));
  TraceResult reached;
  bool has_controllers = false;
  RETURN_IF_FAILED(SubnetworkFeatures(graph, domain, tier, name, configuration, reached, has_controllers));
  const std::set<NetworkElement> members(reached.elements.begin(), reached.elements.end());

  // The name goes into what is reached and out of what is not, controllers aside, which name their subnetwork.
  const std::string& field = network_tier->subnetwork_field;
  std::set<int> controller_sources;
  for (const NetworkController& c : definition_.controllers) controller_sources.insert(definition_.SourceId(c.table));
  for (size_t i = 0; i < graph.tables.size(); ++i) {
    std::vector<int64_t> add, clear;
    const int source = static_cast<int>(i) + 1;
    for (const auto& [element, row] : graph.rows) {
      if (element.source_id != source) continue;
      const FieldValue* value = graph.Value(element, field);
      const bool holds = value && EqualsNoCase(TextOf(*value), name);
      if (members.contains(element) && !holds) add.push_back(element.object_id);
      if (!members.contains(element) && holds && !controller_sources.contains(source))
        clear.push_back(element.object_id);
    }
    for (const auto& [ids, value] : {std::pair{&add, FieldValue(std::string(name))}, std::pair{&clear, FieldValue()}}) {
      if (ids->empty()) continue;
      QueryFilter filter;
      filter.object_ids = *ids;
      int64_t count = 0;
      RETURN_IF_FAILED(graph.tables[i]->UpdateRows(filter, {{field, value, ""}}, Stamping::kLeave, count));
    }
  }
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  const std::vector<FieldValue> key{std::string(domain_network->name), std::string(network_tier->name),
                                    std::string(name)};
  if (!has_controllers) {
    RETURN_IF_FAILED(database->Execute(
        fmt::format("DELETE FROM {} WHERE domain = ? AND tier = ? AND name = ?", TopologyTable("Subnetworks")), key));
    return Fail(GDB_E_NO_SUBNETWORK_CONTROLLER, "The subnetwork '{}' has no controller left.", name);
  }
  FieldValue moment;
  RETURN_IF_FAILED(database->QueryValue("SELECT generation FROM GDB_State WHERE id = 1", {}, moment));
  return database->Execute(
      fmt::format("UPDATE {} SET dirty = 0, last_update = ?, shape = ? WHERE domain = ? AND tier "
                  "= ? AND name = ?",
                  TopologyTable("Subnetworks")),
      {IntegerOf(moment), reached.lines.IsEmpty() ? FieldValue() : FieldValue(reached.lines.ToWkt()), key[0], key[1],
       key[2]});
}

HRESULT UtilityNetwork::ExportSubnetwork(std::string_view domain, std::string_view tier, std::string_view name,
                                         const FileSystemPath& path,
                                         const std::optional<TraceConfiguration>& configuration,
                                         const std::vector<TraceResultType>& types, const SpatialReference* out_sr,
                                         int64_t moment, SubnetworkExport& exported) {
  RETURN_IF_FAILED(RequireTopology());
  Graph graph;
  RETURN_IF_FAILED(BuildGraph(graph, nullptr));
  TraceResult reached;
  bool has_controllers = false;
  RETURN_IF_FAILED(SubnetworkFeatures(graph, domain, tier, name, configuration, reached, has_controllers));
  exported.subnetwork_deleted = !has_controllers;
  exported.moment = moment;
  if (moment == 0) {
    Database* database = nullptr;
    RETURN_IF_FAILED(RequireSql(*workspace_, database));
    FieldValue present;
    RETURN_IF_FAILED(database->QueryValue("SELECT generation FROM GDB_State WHERE id = 1", {}, present));
    exported.moment = IntegerOf(present);
  }

  JsonObject file = SerializeUNTraceResponseToJSON(reached, types);
  file.Set("domainNetworkName", std::string(domain));
  file.Set("tierName", std::string(tier));
  file.Set("subnetworkName", std::string(name));
  file.Set("moment", exported.moment);
  file.Set("subnetworkHasBeenDeleted", exported.subnetwork_deleted);
  // Each element's attributes and shape.
  JsonArray features;
  for (const NetworkElement& element : reached.elements) {
    const TablePtr& table = graph.tables[element.source_id - 1];
    const Row& row = graph.rows.at(element);
    JsonObject attributes;
    JsonObject feature;
    for (size_t f = 0; f < table->GetFields().size(); ++f) {
      const FieldValue& value = row[f];
      if (const auto* shape = std::get_if<Geometry>(&value)) {
        Geometry output = *shape;
        if (out_sr && !out_sr->IsUnknown()) RETURN_IF_FAILED(Project(*shape, *out_sr, output));
        feature.Set("geometry", ToJson(output));
        continue;
      }
      const std::string& field = table->GetFields()[f].name;
      if (const auto* i = std::get_if<int64_t>(&value)) attributes.Set(field, *i);
      if (const auto* d = std::get_if<double>(&value)) attributes.Set(field, *d);
      if (const auto* t = std::get_if<std::string>(&value)) attributes.Set(field, *t);
      if (IsNull(value)) attributes.Set(field, nullptr);
    }
    feature.Set("networkSourceId", element.source_id);
    feature.Set("attributes", attributes);
    features.Add(feature);
  }
  file.Set("features", features);
  return path.Write(file.ToString());
}

HRESULT UtilityNetwork::AcknowledgeSubnetworkExport(std::string_view domain, std::string_view tier,
                                                    std::string_view name, int64_t moment) {
  RETURN_IF_FAILED(RequireTopology());
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  return database->Execute(fmt::format("UPDATE {} SET last_export = ? WHERE domain = ? AND tier = ? AND name = ?",
                                       TopologyTable("Subnetworks")),
                           {moment, std::string(domain), std::string(tier), std::string(name)});
}

HRESULT UtilityNetwork::AddAssociation(const NetworkAssociation& association) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  return database->Execute(fmt::format("INSERT INTO {} (kind, from_global_id, to_global_id) VALUES (?, ?, ?)",
                                       TopologyTable("Associations")),
                           {int64_t{association.kind}, association.from_global_id, association.to_global_id});
}

bool IsSaveEditRequiredOnUpdateSubnetworkFailure(HRESULT hr) { return hr == GDB_E_NO_SUBNETWORK_CONTROLLER; }

}  // namespace zandrel
