#include "staging/stage/versioning_extension.h"

#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"

namespace zandrel::staging {
namespace {

// Registered as versioned, in a geodatabase that keeps versions.
bool IsDatasetVersionManaged(const Table& table) {
  return table.IsRegisteredAsVersioned() && table.GetWorkspace().Kind() == WorkspaceKind::kEnterprise;
}

bool HasDataConnection(const DataConnection& data) { return !data.path.IsEmpty() || !data.connection_string.empty(); }

// A dataset of a workspace: a table that a file alone holds cannot be versioned.
bool IsWorkspaceDataset(const DataConnection& data) { return !data.dataset.empty(); }

bool OpensVersionManaged(DataSources& sources, const DataConnection& data) {
  TablePtr table;
  const bool managed = SUCCEEDED(sources.OpenTable(data, table)) && IsDatasetVersionManaged(*table);
  ClearErrorInfo();
  return managed;
}

bool AllLayersQualify(const std::vector<Layer>& layers, DataSources& sources) {
  for (const Layer& layer : layers) {
    if (layer.type == LayerType::kGroup) {
      if (!AllLayersQualify(layer.layers, sources)) return false;
      continue;
    }
    if (layer.type != LayerType::kFeature || !HasDataConnection(layer.data)) continue;
    if (!IsWorkspaceDataset(layer.data) || !OpensVersionManaged(sources, layer.data)) return false;
  }
  return true;
}

}  // namespace

bool IsFeatureServerEditingEnabled(const ServiceConfiguration& configuration) {
  const std::optional<ServiceExtension> feature_access = configuration.FindExtension("FeatureServer");
  if (!feature_access || !feature_access->enabled) return false;
  const JsonValue& listed = feature_access->properties["WebCapabilities"];
  const std::string capabilities = listed.IsString() ? listed.Text() : feature_access->capabilities;
  return FindNoCase(capabilities, "Editing") != std::string_view::npos;
}

bool AllStandaloneTablesQualify(const Map& map) {
  DataSources sources;
  for (const Layer& table : map.tables) {
    if (!OpensVersionManaged(sources, table.data)) return false;
  }
  return true;
}

bool AllFeatureClassesQualify(const Map& map) {
  DataSources sources;
  return AllLayersQualify(map.layers, sources);
}

bool EnableVersioningSOE(const VersioningCandidate& candidate, const std::function<void(std::string_view)>& log) {
  if (!candidate.configuration.FindExtension(kVersionManagementServer)) return false;
  if (!EqualsNoCase(GetGlobalProfileString("Sharing", "TestSOE"), kVersionManagementServer) ||
      candidate.server_type != ServerType::kServer || !candidate.is_map_service ||
      !IsFeatureServerEditingEnabled(candidate.configuration)) {
    return false;
  }
  if (!AllStandaloneTablesQualify(candidate.map)) {
    log("Some or all of the standalone tables do not meet the criteria for the VersionManagementServer SOE");
    return false;
  }
  if (!AllFeatureClassesQualify(candidate.map)) {
    log("Some or all of the feature classes do not meet the criteria for the VersionManagementServer SOE");
    return false;
  }
  return candidate.configuration.SetExtensionEnabled(kVersionManagementServer, true);
}

}  // namespace zandrel::staging
