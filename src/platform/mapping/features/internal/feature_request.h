#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapping/features/internal/served_layer.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {

namespace Capability {
inline constexpr std::string_view kCreate = "Create";
inline constexpr std::string_view kUpdate = "Update";
inline constexpr std::string_view kDelete = "Delete";
inline constexpr std::string_view kSync = "Sync";
inline constexpr std::string_view kChangeTracking = "ChangeTracking";
}  // namespace Capability

// The HTTP status that stands for a failure: 500 unless the request is to blame.
inline constexpr int kServerError = 500;
int ErrorCodeOf(HRESULT hr);

// One request to a feature server, and its transaction, which begins when the first layer is opened. Without `Commit`
// its edits are undone and its output files deleted.
class FeatureRequest {
 public:
  FeatureRequest(const MapServer& map_server, const PropertySet& properties, std::string_view capabilities,
                 std::string_view resource, JsonObject input);
  ~FeatureRequest();

  const JsonObject& Input() const { return input_; }
  const PropertySet& Properties() const { return properties_; }
  bool AddressesLayer() const { return !resource_.empty(); }
  // The member must be one of `choices`, in any case. The first is the default.
  HRESULT ReadChoice(std::string_view name, std::initializer_list<std::string_view> choices, std::string& choice) const;

  // E_ACCESSDENIED when the service lacks it.
  HRESULT Require(std::string_view capability) const;
  const std::vector<std::string>& Capabilities() const { return capabilities_; }
  const MapServer& GetMapServer() const { return map_server_; }

  // Of the service's feature layers and tables.
  JsonArray LayerIds() const;
  // All layers of one request must lie in one database.
  HRESULT OpenLayer(const JsonValue& id, ServedLayer& layer);
  HRESULT OpenAddressedLayer(ServedLayer& layer) { return OpenLayer(resource_, layer); }
  // Once a layer is open.
  Workspace& GetWorkspace() const { return *workspace_; }

  // A new name in the service's output directory.
  HRESULT NameOutputFile(std::string_view extension, FileSystemPath& file, std::string& url);

  HRESULT Commit();

 private:
  HRESULT JoinTransaction(TablePtr& table);

  const MapServer& map_server_;
  const PropertySet& properties_;
  std::vector<std::string> capabilities_;
  std::string resource_;
  JsonObject input_;

  DataSources sources_;
  WorkspacePtr workspace_;
  std::vector<TablePtr> tables_;  // Their schema locks last as long as the transaction.
  EditSession session_;
  std::vector<FileSystemPath> uncommitted_files_;
};

}  // namespace zandrel
