#pragma once

#include <functional>
#include <string_view>

#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"

// The version management extension of a map service, which staging switches on when the data can take it.
namespace zandrel::staging {

inline constexpr char kVersionManagementServer[] = "VersionManagementServer";

struct VersioningCandidate {
  const Map& map;  // The published map.
  ServerType server_type = ServerType::kServer;
  bool is_map_service = false;
  ServiceConfiguration& configuration;
};

// Switches the extension on when the profile text "TestSOE" of section "Sharing" asks for it, the draft has the
// extension, the service is a map service for a server with feature access that allows editing, and every standalone
// table and every feature class of the map is registered as versioned in an enterprise geodatabase. `log` is told
// which kind of data does not qualify. True when it was switched on.
bool EnableVersioningSOE(const VersioningCandidate& candidate, const std::function<void(std::string_view)>& log);

// "Editing" among the "WebCapabilities" of the enabled feature access extension.
bool IsFeatureServerEditingEnabled(const ServiceConfiguration& configuration);
// A map without such members qualifies.
bool AllStandaloneTablesQualify(const Map& map);
bool AllFeatureClassesQualify(const Map& map);

}  // namespace zandrel::staging
