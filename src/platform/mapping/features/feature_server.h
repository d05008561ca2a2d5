#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/mapping/services/map_server.h"

namespace zandrel {

namespace FeatureOperation {
inline constexpr std::string_view kApplyEdits = "applyEdits";
inline constexpr std::string_view kCalculate = "calculate";
inline constexpr std::string_view kCreateReplica = "createReplica";
inline constexpr std::string_view kExtractChanges = "extractChanges";
inline constexpr std::string_view kSynchronizeReplica = "synchronizeReplica";
}  // namespace FeatureOperation

// The properties that a feature server acts on. Each is "true" or "false".
namespace FeatureServerProperty {
inline constexpr std::string_view kAllowGeometryUpdates = "allowGeometryUpdates";  // On unless it is false.
inline constexpr std::string_view kSyncEnabled = "syncEnabled";                    // Likewise.
inline constexpr std::string_view kSyncRowsMovedOutsideFilter = "syncRowsMovedOutsideFilter";
// With this one, users may do to the rows that others made only what the next three allow.
inline constexpr std::string_view kOwnershipBasedAccess = "enableOwnershipBasedAccessControl";
inline constexpr std::string_view kAllowOthersToQuery = "allowOthersToQuery";
inline constexpr std::string_view kAllowOthersToUpdate = "allowOthersToUpdate";
inline constexpr std::string_view kAllowOthersToDelete = "allowOthersToDelete";
}  // namespace FeatureServerProperty

// The server object of a feature service: edits and replicates the layers and tables of a map server's default map,
// for the user whom the server environment names. It keeps no data open between requests.
class FeatureServer {
 public:
  // The map server must be loaded.
  HRESULT Initialize(std::shared_ptr<const MapServer> map_server, PropertySet properties);
  const PropertySet& Properties() const { return properties_; }

  // Runs one operation as one transaction; docs/formats.md has the inputs and answers. `capabilities` is the service's
  // list ("Query,Create,Sync"), and `resource` a layer's ID, or empty for the service. A request that fails has changed
  // nothing, and is answered with {"error": {"code", "message", "details"}}.
  JsonObject HandleRequest(std::string_view capabilities, std::string_view resource, std::string_view operation,
                           const JsonObject& input) const;

 private:
  std::shared_ptr<const MapServer> map_server_;
  PropertySet properties_;
};

}  // namespace zandrel
