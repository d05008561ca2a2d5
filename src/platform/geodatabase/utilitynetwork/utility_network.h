#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/com/guid.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry.h"

// A utility network: line classes (edges) and point classes (junctions) of one geodatabase, whose features connect
// where a line's end or vertex meets a junction or another line's end within the XY tolerance, or by a connectivity
// association. Its definition is a catalog item; its topology lies in the tables "GDB_UN_<name>_<part>"
// (docs/formats.md). A subnetwork is what the controllers of one name reach in a tier.
namespace zandrel {

struct NetworkTier {
  std::string name;
  std::string subnetwork_field = "SUBNETWORKNAME";  // Of every network class: the name of its subnetwork.
  int edit_mode_for_default = 1;                    // 2: subnetworks of the default are updated side by side.
};

struct DomainNetwork {
  std::string name;
  std::vector<NetworkTier> tiers;
  // Unknown names fail with E_INVALIDARG.
  HRESULT GetTier(std::string_view tier, const NetworkTier*& found) const;
};

struct NetworkSource {
  std::string table;  // A line class for an edge source, a point class for a junction source.
  bool is_edge = false;
  std::vector<std::string> terminals;  // Of a device; its terminals meet at one node.
};

// The features of a point class that feed a tier; each names its subnetwork in the tier's field.
struct NetworkController {
  std::string table;
  std::string domain_network;
  std::string tier;
};

struct UtilityNetworkDefinition {
  std::string name;
  std::string feature_dataset;
  std::string owner;  // The portal identity that may enable, disable and update.
  double xy_tolerance = 0.001;
  std::vector<DomainNetwork> domain_networks;
  std::vector<NetworkSource> sources;  // A source's ID is its place here, from 1.
  std::vector<NetworkController> controllers;

  HRESULT GetDomainNetwork(std::string_view name, const DomainNetwork*& found) const;
  int SourceId(std::string_view table) const;  // 0 for a table that is none of the network's.
};

// The definition's JSON form (docs/formats.md): unknown or missing members fail with E_INVALIDARG.
HRESULT UtilityNetworkDefinitionFromJson(const JsonObject& json, UtilityNetworkDefinition& definition);
JsonObject ToJson(const UtilityNetworkDefinition& definition);

// A feature of the network.
struct NetworkElement {
  int source_id = 0;
  int64_t object_id = 0;
  std::string global_id;  // "{...}", upper case.
  bool operator<(const NetworkElement& other) const {
    return std::tie(source_id, object_id) < std::tie(other.source_id, other.object_id);
  }
  bool operator==(const NetworkElement& other) const = default;
};

// Trace types and the other words of the requests.
enum class TraceType { kConnected = 1, kUpstream = 2, kDownstream = 3, kSubnetwork = 4, kShortestPath = 5 };
HRESULT TraceTypeFromJSON(std::string_view text, TraceType& type);  // "connected", "upstream", ...
enum class NetworkValidationType { kNormal = 1, kRebuild = 2, kForceRebuild = 3 };
HRESULT NetworkValidationTypeFromJSON(std::string_view text, NetworkValidationType& type);  // "normal", ...
enum class TraceResultType { kElements, kAggregatedGeometry };
HRESULT TraceResultTypeFromJson(const JsonObject& json, TraceResultType& type);  // {"type": "elements"}

// Where a trace starts, stops or is barred: a junction by its terminal (above 0), an edge by a fraction along it.
enum class TraceLocationKind { kStartingPoint = 1, kBarrier = 2, kStoppingPoint = 3 };
struct TraceLocation {
  int type = 1;  // 1 start, 3 stop, others barrier.
  GUID global_id{};
  int terminal_id = 0;
  double percent_along = 0;
  bool is_filter_barrier = false;
};
HRESULT TraceLocationFromJson(const JsonObject& json, TraceLocation& location);

// A condition that bars the features that meet it: `field` compared with `value`.
struct FilterBarrier {
  std::string field;
  std::string op = "equal";  // "equal", "notEqual"
  FieldValue value;
};
// {"domainNetworkName", "tierName", "includeBarriers", "filterBarriers": [{"field", "operator", "value"}]}
struct TraceConfiguration {
  std::string domain_network;
  std::string tier;
  std::vector<FilterBarrier> filter_barriers;
  bool include_barriers = true;
};
HRESULT TraceConfigurationFromJson(const JsonObject& json, TraceConfiguration& configuration);

// Where a trace reads the network from, and what of its answer it makes.
struct TraceOptions {
  // The topology that the last validation stored, while no dirty area is left: the trace then reads only the rows of
  // the features that its configuration and answer need, where it otherwise builds the graph from every feature. That
  // topology is the default version's as it is now, so only a trace of the default at the present may ask for it;
  // with dirty areas, or elsewhere, the graph is built from the features as the tables show them.
  bool stored_topology = false;
  bool geometry = true;  // The result's lines and points.
};

struct TraceResult {
  std::vector<NetworkElement> elements;  // In source and object order.
  Geometry lines;                        // The union of the edges reached, a polyline.
  Geometry points;                       // The junctions reached, a multipoint.
};

// {"traceResults": {"elements": [...], "aggregatedGeometry": {"line", "multipoint"}}} per result type.
JsonObject SerializeUNTraceResponseToJSON(const TraceResult& result, const std::vector<TraceResultType>& types);

// A connectivity, containment or attachment association between two features.
struct NetworkAssociation {
  int kind = 1;  // 1 connectivity, 2 containment, 3 attachment.
  std::string from_global_id;
  std::string to_global_id;
  JsonObject ToJson() const;  // {"associationType", "fromGlobalId", "toGlobalId"}
};

struct LocatedFeature {
  int source_id = 0;
  std::string global_id;
  bool is_locatable = false;
  Geometry geometry;  // Null when none was asked for.
};

struct ValidationOutcome {
  bool errors_created = false;
  int dirty_area_count = 0;  // Left after the validation.
  bool full_update = false;
  struct Named {
    std::string domain, tier, subnetwork;
  };
  std::vector<Named> subnetworks;  // Made dirty by the validation.
};

enum class SubnetworkStatus { kClean = 0, kDirty = 1 };

struct SubnetworkExport {
  bool subnetwork_deleted = false;
  int64_t moment = 0;  // Of what was exported.
};

class UtilityNetwork;
using UtilityNetworkPtr = std::shared_ptr<UtilityNetwork>;

class UtilityNetwork {
 public:
  // Writes the definition and adds the network's columns and edit triggers; the topology stays disabled.
  static HRESULT Create(Workspace& workspace, const UtilityNetworkDefinition& definition);
  // By the feature dataset and name; GDB_E_DATASET_NOT_FOUND.
  static HRESULT Open(Workspace& workspace, std::string_view feature_dataset, std::string_view name,
                      UtilityNetworkPtr& network);

  const UtilityNetworkDefinition& Definition() const { return definition_; }
  const std::string& Owner() const { return definition_.owner; }
  Workspace& GetWorkspace() { return *workspace_; }
  HRESULT IsTopologyEnabled(bool& enabled);
  // Whether each version keeps its own dirty areas, errors, subnetworks and associations, as it keeps its features.
  // A network made before they took part has them once, for all versions.
  HRESULT IsStateVersioned(bool& versioned);

  // Builds the topology from the features as the workspace's tables show them. An error is an empty, invalid or
  // zero-length shape, of which at most `max_errors` are written; with `only_errors` nodes and edges stay empty.
  HRESULT EnableTopology(int max_errors, bool only_errors, bool& has_errors);
  HRESULT DisableTopology();
  // Rebuilds the topology, and clears the dirty areas that meet `area` (an empty one is everywhere: a full update).
  // The subnetworks whose features changed become dirty.
  HRESULT Validate(const Geometry& area, ValidationOutcome& outcome);
  HRESULT DirtyAreaCount(int& count);

  // The features of the object set, by source table and GlobalID; `with_geometry` up to `max_geometries`.
  HRESULT QueryLocations(const std::map<std::string, std::vector<std::string>>& objects, bool with_geometry,
                         int max_geometries, bool connectivity, bool containment, bool attachment, bool& exceeded_limit,
                         std::vector<LocatedFeature>& features, std::vector<NetworkAssociation>& associations);

  // Whether the network can trace with the configuration: E_INVALIDARG for a domain network or tier that it lacks,
  // GDB_E_FIELD_NOT_FOUND for a filter barrier on a field that none of its classes has, which would bar nothing.
  HRESULT CheckTraceConfiguration(const TraceConfiguration& configuration);
  HRESULT Trace(TraceType type, const std::vector<TraceLocation>& locations,
                const std::optional<TraceConfiguration>& configuration, TraceResult& result,
                const TraceOptions& options = {});

  // Writes 1 into "ISCONNECTED" of what a controller reaches, 0 elsewhere.
  HRESULT UpdateIsConnected();

  HRESULT GetSubnetworkStatus(std::string_view domain, std::string_view tier, std::string_view name,
                              SubnetworkStatus& status, GUID& guid);
  // The dirty subnetworks of a tier, in name order.
  HRESULT GetDistinctSubnetworkNameAndGUIDs(std::string_view domain, std::string_view tier,
                                            std::vector<std::pair<std::string, GUID>>& subnetworks);
  // Writes the subnetwork's name into what its controllers reach, clears it where it is no longer reached, and stores
  // the subnetwork's row and line. GDB_E_NO_SUBNETWORK_CONTROLLER when no controller is left (the row goes),
  // GDB_E_SUBNETWORK_NO_LONGER_DIRTY when there is nothing to do. Any other failure leaves nothing written.
  HRESULT UpdateSubnetwork(std::string_view domain, std::string_view tier, std::string_view name,
                           const std::optional<TraceConfiguration>& configuration);
  HRESULT AddAssociation(const NetworkAssociation& association);
  // The subnetwork's elements, as the configuration's barriers let its controllers reach them, and per result type
  // their attributes and geometry, written beside `path` and renamed. `moment` is that of what the tables show (a
  // version's read moment), 0 for the present; the file states it.
  HRESULT ExportSubnetwork(std::string_view domain, std::string_view tier, std::string_view name,
                           const FileSystemPath& path, const std::optional<TraceConfiguration>& configuration,
                           const std::vector<TraceResultType>& types, const SpatialReference* out_sr, int64_t moment,
                           SubnetworkExport& exported);
  // Records that the subnetwork was exported as it was at `moment`.
  HRESULT AcknowledgeSubnetworkExport(std::string_view domain, std::string_view tier, std::string_view name,
                                      int64_t moment);

 private:
  struct Graph;
  UtilityNetwork(WorkspacePtr workspace, UtilityNetworkDefinition definition)
      : workspace_(std::move(workspace)), definition_(std::move(definition)) {}
  std::string TopologyTable(std::string_view part) const;
  HRESULT RequireTopology();
  HRESULT BuildGraph(Graph& graph, std::vector<std::pair<NetworkElement, std::string>>* errors);
  // S_FALSE, with the graph left empty, while dirty areas are left or the stored topology is not whole.
  HRESULT ReadStoredGraph(Graph& graph);
  HRESULT AddAssociationEdges(Graph& graph);
  HRESULT ReadStoredPaths(Graph& graph, const std::vector<char>& edges);
  HRESULT ReadControllerRows(Graph& graph, const DomainNetwork& domain, const NetworkTier& tier);
  HRESULT AddFilterBarriers(const Graph& graph, const TraceConfiguration& configuration, std::set<int>& nodes,
                            std::set<int>& edges);
  HRESULT TraceGraph(Graph& graph, TraceType type, const std::vector<TraceLocation>& locations,
                     const std::optional<TraceConfiguration>& configuration, bool geometry, TraceResult& result);
  HRESULT WriteTopology(const Graph& graph);
  HRESULT WriteSubnetworkUpdate(std::string_view domain, std::string_view tier, std::string_view name,
                                const std::optional<TraceConfiguration>& configuration);
  HRESULT ReadSubnetworkNames(std::string_view domain, std::string_view tier, std::set<std::string>& names);
  HRESULT ReadStoredSubnetworkNames(std::string_view domain, std::string_view tier, std::set<std::string>& names);
  HRESULT SubnetworkFeatures(const Graph& graph, std::string_view domain, std::string_view tier, std::string_view name,
                             const std::optional<TraceConfiguration>& configuration, TraceResult& result,
                             bool& has_controllers);

  WorkspacePtr workspace_;
  UtilityNetworkDefinition definition_;
};

// An update that failed with this code has changed what is still to be kept: the subnetwork without a controller.
bool IsSaveEditRequiredOnUpdateSubnetworkFailure(HRESULT hr);

// Of a subnetwork that has no platform GUID: the MD5 of its name's UTF-16LE code units, as a GUID's bytes.
GUID SubnetworkLockGuid(std::string_view name);

}  // namespace zandrel
