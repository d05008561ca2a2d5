#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/framework/data/json.h"

// The definition of a utility network: its domain networks and their tiers, the classes whose features it connects,
// and the controllers that feed its tiers. It is stored as a catalog item, in the JSON form of docs/formats.md.
namespace zandrel {

// Of every network class: 1 where a controller reaches the feature, 0 elsewhere.
inline constexpr std::string_view kIsConnectedField = "ISCONNECTED";

// How the subnetworks of a tier are updated in the default version. The numbers are those of the stored definition.
enum class DefaultVersionEditMode {
  kOneAtATime = 1,  // A request holds the whole version while it updates.
  kSideBySide = 2,  // Requests share the version, and exclude each other per subnetwork only.
};

struct NetworkTier {
  std::string name;
  std::string subnetwork_field = "SUBNETWORKNAME";  // Of every network class: the name of its subnetwork.
  DefaultVersionEditMode edit_mode_for_default = DefaultVersionEditMode::kOneAtATime;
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

}  // namespace zandrel
