#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asynctools/request_tool.h"
#include "platform/geodatabase/utilitynetwork/tracer.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geometry/spatial_reference.h"

// The requests of a feature service about its utility network: its topology, traces, locations, subnetworks and
// their exports. Each names the version to work in, and may name a client's session and a moment to read at.
namespace zandrel {

// Where a request finds its network: the client's version, session and moment, and the service's dataset.
struct NetworkRequest {
  std::string version_name;
  GUID session_id{};
  double moment = 0;
  std::string feature_dataset;
  std::string network_name;
};

// The network of one run, in the version that the request names (or the default).
struct NetworkContext {
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr version;
  UtilityNetworkPtr network;
};

// Which version a tool works in: the one that the request names, or the default whatever it names.
enum class NetworkVersion { kRequested, kDefault };

// Finds the version and opens the network, with the log lines that the clients' administrators look for (none
// without a log).
HRESULT OpenNetworkContext(Workspace& workspace, const NetworkRequest& request, NetworkVersion version,
                           const ServerLogger* log, NetworkContext& context);

// GDB_E_NOT_NETWORK_OWNER unless the user who asks is the network's owner, in any case.
HRESULT CheckNetworkOwner(const UtilityNetwork& network, const RequestIdentity& identity, const ServerLogger& log);

// The request's object set: [{"networkSourceId": 1, "globalIds": ["{...}"]}], by the source's class.
HRESULT ObjectSetFromJSON(const UtilityNetworkDefinition& definition, const JsonArray& json,
                          std::map<std::string, std::vector<std::string>>& objects);

// What a network tool reads of the client's request beside its own members.
struct NetworkReads {
  // How the tool reads the version's name: "gvx.DEFAULT" when absent or empty (or, for `kWhenEmptyOrNoText`, of
  // another kind than a text), "DEFAULT" when absent, or as read.
  enum class VersionDefault { kWhenEmpty, kWhenEmptyOrNoText, kWhenAbsent, kNone };
  VersionDefault version_default = VersionDefault::kWhenEmpty;
  bool version = true;  // The version's name and the client's session; a tool that reads neither works in the default.
  bool moment = false;
};

// A network tool: reads the members that all of them share, and those of its own.
class NetworkRequestTool : public RequestTool {
 protected:
  NetworkRequestTool(IUnknown* outer, const ClassInfo& class_info, std::string_view name, std::string_view purpose,
                     NetworkReads reads = {}, RequestNeeds needs = {})
      : RequestTool(outer, class_info, name, purpose, needs), reads_(reads) {}

  HRESULT ReadRequest(const RequestInput& input) final;
  virtual HRESULT ReadToolRequest(const JsonObject& request) = 0;

  NetworkRequest request_;

 private:
  NetworkReads reads_;
};

class GPEnableTopologyAsync final : public NetworkRequestTool {
 public:
  static constexpr ClassInfo kClass{"GPEnableTopologyAsync", "{07927B48-B1F1-4934-B300-375DB4AEF5B6}"_guid};
  explicit GPEnableTopologyAsync(IUnknown* outer)
      : NetworkRequestTool(outer, kClass, "EnableTopology", "Enable the topology of a utility network",
                           {.version = false}) {}

 private:
  HRESULT ReadToolRequest(const JsonObject& request) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
  // The errors that a topology writes at most, when the request does not say.
  static constexpr int kDefaultMaxErrors = 10000;
  int max_errors_ = kDefaultMaxErrors;
  bool only_errors_ = false;
};

class GPDisableTopologyAsync final : public NetworkRequestTool {
 public:
  static constexpr ClassInfo kClass{"GPDisableTopologyAsync", "{415CBA66-7DE2-4106-ADEC-C5A08C0009EF}"_guid};
  explicit GPDisableTopologyAsync(IUnknown* outer)
      : NetworkRequestTool(outer, kClass, "DisableTopology", "Disable the topology of a utility network") {}

 private:
  HRESULT ReadToolRequest(const JsonObject&) override { return S_OK; }
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
};

// Reads the result types of a request: absent is none, no array GDB_E_INVALID_REQUEST_VALUE, an entry that is no
// object GDB_E_INVALID_REQUEST.
HRESULT ReadResultTypes(const JsonObject& request, std::optional<std::vector<TraceResultType>>& types);
// An absent or null configuration is none; one that is no object is GDB_E_INVALID_REQUEST, since a request traced
// without its configuration would be answered as if with it.
HRESULT ReadTraceConfiguration(const JsonObject& request, std::optional<TraceConfiguration>& configuration);

class GPExportSubnetworkAsync final : public NetworkRequestTool {
 public:
  static constexpr ClassInfo kClass{"GPExportSubnetworkAsync", "{44DD98CE-5AD6-40AF-B2E0-44798ADCFD40}"_guid};
  explicit GPExportSubnetworkAsync(IUnknown* outer)
      : NetworkRequestTool(outer, kClass, "ExportSubnetwork", "Export a subnetwork of a utility network",
                           {.version_default = NetworkReads::VersionDefault::kWhenEmptyOrNoText, .moment = true},
                           {.privileges = true, .service_url = true, .no_privileges = GDB_E_NO_PORTAL_PRIVILEGES}) {}

 private:
  HRESULT ReadToolRequest(const JsonObject& request) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
  // Records that the subnetwork was exported as it was at `moment`.
  HRESULT Acknowledge(Workspace& workspace, NetworkContext& context, int64_t moment);
  std::string domain_, tier_, subnetwork_;
  bool acknowledge_ = false;
  std::optional<TraceConfiguration> configuration_;
  std::optional<std::vector<TraceResultType>> result_types_;
  std::optional<SpatialReference> out_sr_;
};

class GPUpdateIsConnectedAsync final : public NetworkRequestTool {
 public:
  static constexpr ClassInfo kClass{"GPUpdateIsConnectedAsync", "{5B019FBF-199B-481D-B291-D930BCA3FAB7}"_guid};
  explicit GPUpdateIsConnectedAsync(IUnknown* outer)
      : NetworkRequestTool(outer, kClass, "UpdateIsConnected", "Update whether network features are connected",
                           {.version = false}, {.reads_client_request = false}) {}

 private:
  HRESULT ReadToolRequest(const JsonObject&) override { return S_OK; }
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
};

class GPQueryLocationsAsync final : public NetworkRequestTool {
 public:
  static constexpr ClassInfo kClass{"GPQueryLocationsAsync", "{7748EF3C-74C2-4A57-9A67-0E9DC45B875A}"_guid};
  explicit GPQueryLocationsAsync(IUnknown* outer)
      : NetworkRequestTool(outer, kClass, "QueryLocations", "Locate features of a utility network", {.moment = true}) {}

 private:
  HRESULT ReadToolRequest(const JsonObject& request) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
  int max_geometries_ = 0;
  JsonArray objects_;
  bool locations_ = false, attachments_ = false, containment_ = false, connectivity_ = false;
  std::optional<SpatialReference> out_sr_;
};

class GPTraceAsync final : public NetworkRequestTool {
 public:
  static constexpr ClassInfo kClass{"GPTraceAsync", "{24AFFB7D-2082-4B88-B27E-9BCAB9AF505A}"_guid};
  explicit GPTraceAsync(IUnknown* outer)
      : NetworkRequestTool(outer, kClass, "Trace", "Trace a utility network", {.moment = true}) {}

 private:
  HRESULT ReadToolRequest(const JsonObject& request) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
  HRESULT AddLocations(Tracer& tracer) const;
  TraceType type_ = TraceType::kConnected;
  std::vector<TraceLocation> locations_;
  std::optional<GUID> configuration_id_;
  std::optional<TraceConfiguration> configuration_;
  std::vector<TraceResultType> result_types_;
};

class GPUpdateSubnetworkAsync final : public NetworkRequestTool {
 public:
  static constexpr ClassInfo kClass{"GPUpdateSubnetworkAsync", "{78A37278-E63E-4A77-84D2-18A5608765C8}"_guid};
  explicit GPUpdateSubnetworkAsync(IUnknown* outer)
      : NetworkRequestTool(outer, kClass, "UpdateSubnetwork", "Update subnetworks of a utility network",
                           {.version_default = NetworkReads::VersionDefault::kWhenAbsent},
                           {.privileges = true, .service_url = true, .no_privileges = GDB_E_NO_PORTAL_PRIVILEGES}) {}

 private:
  HRESULT ReadToolRequest(const JsonObject& request) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
  // The locks that keep concurrent updates apart: the version's, shared or exclusive, and on the default each
  // subnetwork's.
  struct LockPlan {
    bool on_default = false;
    bool shared_version_lock = false;
  };
  using Subnetworks = std::vector<std::pair<std::string, GUID>>;
  HRESULT PlanLocks(const NetworkContext& context, LockPlan& plan) const;
  HRESULT RequireArchivedClasses(Workspace& workspace, const NetworkContext& context) const;
  HRESULT LockVersion(Workspace& workspace, const NetworkContext& context, const LockPlan& plan, AutoApplock& lock);
  HRESULT ListSubnetworks(const NetworkContext& context, Subnetworks& subnetworks);
  HRESULT LockSubnetwork(Workspace& workspace, const std::string& name, const GUID& guid, AutoApplock& lock);
  HRESULT UpdateOne(const NetworkContext& context, VersionEditScope& scope, const std::string& name,
                    JsonArray& failures);

  std::string domain_, tier_, subnetwork_;
  bool all_in_tier_ = false;
  bool continue_on_failure_ = false;
  std::optional<TraceConfiguration> configuration_;
};

class GPValidateNetworkTopologyAsync final : public NetworkRequestTool {
 public:
  static constexpr ClassInfo kClass{"GPValidateNetworkTopologyAsync", "{74737278-E63E-4A77-84D2-18A5608765C8}"_guid};
  explicit GPValidateNetworkTopologyAsync(IUnknown* outer)
      : NetworkRequestTool(outer, kClass, "ValidateNetworkTopology", "Validate the topology of a utility network",
                           {.version_default = NetworkReads::VersionDefault::kNone},
                           {.privileges = true, .service_url = true, .no_privileges = GDB_E_NO_PORTAL_PRIVILEGES}) {}

 private:
  HRESULT ReadToolRequest(const JsonObject& request) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
  HRESULT AreaToValidate(UtilityNetwork& network, Geometry& area, bool& nothing_to_validate) const;
  NetworkValidationType type_ = NetworkValidationType::kNormal;
  Geometry area_;
  std::optional<std::map<std::string, std::vector<std::string>>> set_;
  JsonArray set_json_;
};

}  // namespace zandrel
