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
#include "platform/geodatabase/utilitynetwork/network_definition.h"
#include "platform/geodatabase/utilitynetwork/network_requests.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry.h"

// A utility network: line classes (edges) and point classes (junctions) of one geodatabase, whose features connect
// where a line's end or vertex meets a junction or another line's end within the XY tolerance, or by a connectivity
// association. Its definition is a catalog item; its topology lies in the tables "GDB_UN_<name>_<part>"
// (docs/formats.md). A subnetwork is what the controllers of one name reach in a tier.
namespace zandrel {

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

struct NetworkGraph;
struct TraceBlocks;
// Errors of the topology: features, and what is wrong with their shapes.
using TopologyErrors = std::vector<std::pair<NetworkElement, std::string>>;

// What a location query asks for: the features' shapes, up to a number, and the kinds of association to answer.
struct LocationQuery {
  bool with_geometry = false;
  int max_geometries = 0;
  bool connectivity = false;
  bool containment = false;
  bool attachment = false;
};

struct LocatedFeatures {
  bool exceeded_limit = false;  // More shapes were asked for than the query's largest number.
  std::vector<LocatedFeature> features;
  std::vector<NetworkAssociation> associations;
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

  // The features of the object set, by source table and GlobalID, and the associations of those asked for.
  HRESULT QueryLocations(const std::map<std::string, std::vector<std::string>>& objects, const LocationQuery& query,
                         LocatedFeatures& located);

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
  friend class Tracer;
  UtilityNetwork(WorkspacePtr workspace, UtilityNetworkDefinition definition)
      : workspace_(std::move(workspace)), definition_(std::move(definition)) {}
  std::string TopologyTable(std::string_view part) const;
  HRESULT RequireTopology();
  HRESULT FindTier(std::string_view domain, std::string_view tier, const DomainNetwork*& found_domain,
                   const NetworkTier*& found_tier) const;
  // The graph that a trace searches: the stored topology when the options allow it and it is current.
  HRESULT ReadTraceGraph(const TraceOptions& options, NetworkGraph& graph);
  HRESULT TraceGraph(NetworkGraph& graph, TraceType type, const std::vector<TraceLocation>& locations,
                     const std::optional<TraceConfiguration>& configuration, bool geometry, TraceResult& result);
  // The search from the starting points placed on the graph, over what the blocks and the configuration let pass. A
  // shortest path places its two starting points itself, from `starting_points`.
  HRESULT SearchGraph(NetworkGraph& graph, TraceType type, const std::vector<int>& starts, TraceBlocks& blocks,
                      const std::vector<TraceLocation>& starting_points,
                      const std::optional<TraceConfiguration>& configuration, bool geometry, TraceResult& result);
  HRESULT WriteTopologyErrors(const TopologyErrors& errors, size_t count);
  HRESULT MarkSubnetworkDirty(std::string_view domain, std::string_view tier, std::string_view name);
  HRESULT WriteTopologyItem(bool enabled);
  HRESULT WriteSubnetworkUpdate(std::string_view domain, std::string_view tier, std::string_view name,
                                const std::optional<TraceConfiguration>& configuration);
  HRESULT WriteSubnetworkNames(const NetworkGraph& graph, const NetworkTier& tier, std::string_view name,
                               const TraceResult& reached);
  HRESULT ReadSubnetworkNames(std::string_view domain, std::string_view tier, std::set<std::string>& names);
  HRESULT SubnetworkFeatures(const NetworkGraph& graph, std::string_view domain, std::string_view tier,
                             std::string_view name, const std::optional<TraceConfiguration>& configuration,
                             TraceResult& result, bool& has_controllers);
  HRESULT PresentMoment(int64_t& moment);
  // The rows of the tier's subnetworks that meet `condition` (SQL after the tier's own, with `values` bound).
  HRESULT QueryTierSubnetworks(std::string_view domain, std::string_view tier, std::string_view columns,
                               std::string_view condition, const std::vector<FieldValue>& values,
                               std::vector<Row>& rows);

  WorkspacePtr workspace_;
  UtilityNetworkDefinition definition_;
};

// An update that failed with this code has changed what is still to be kept: the subnetwork without a controller.
bool IsSaveEditRequiredOnUpdateSubnetworkFailure(HRESULT hr);

}  // namespace zandrel
