#pragma once

#include "platform/client/admin/server_admin.h"
#include "platform/client/portal/sharing_admin.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "staging/upload/definition_copy.h"
#include "staging/upload/upload_log.h"
#include "staging/upload/upload_progress.h"

namespace zandrel::upload {

// Whether `in_server` is the URL of a portal (or of the online service) rather than of a server: the portal's sharing
// interface answers there.
bool NamesPortal(std::string_view text);

// The hosted items that publishing through a portal made. Empty where it made none.
struct HostedItems {
  std::string map_service_id;
  std::string map_service_url;
  std::string feature_service_id;
  std::string feature_service_url;
  std::string vector_tile_service_id;
  std::string vector_tile_service_url;
  std::string layer_id_map;  // [{"id": 0, "name": "Wells"}, ...], of the layers and of the standalone tables.
  std::string table_id_map;
};

// The road of a definition through a portal, whose hosting server publishes it, as whoever is signed in to it.
class PortalRoad {
 public:
  PortalRoad(const DefinitionCopy& definition, IGPMessages& messages, ITrackCancel* cancel)
      : definition_(definition), messages_(messages), cancel_(cancel) {}

  // Error 2901 when nobody is signed in to the portal.
  HRESULT Connect(std::string_view portal_url);
  // Refuses names that the portal refuses (1397) and an existing service that the definition does not overwrite
  // (1398).
  HRESULT CheckTarget() const;
  // Adds the file to the user's content as a "Service Definition" item and has the portal publish it. The item is
  // deleted again when the portal does not publish it.
  HRESULT Publish(const FileSystemPath& file, HostedItems& items) const;
  // Shares the map, feature and vector tile service items, in this order, as `overrides` ask; the first that cannot
  // be shared is warned of, and ends the sharing.
  HRESULT Share(const HostedItems& items, const Overrides& overrides) const;
  // Where the road writes its steps; none until it is given one.
  void SetLog(UploadLog& log) { log_ = &log; }
  // Where the road shows its steps; nowhere until it is given one.
  void SetProgress(UploadProgress& progress) { progress_ = &progress; }

 private:
  // What the draft says, else what the portal says of itself.
  bool IsTargetPortal() const;
  // The definition's folder, which the portal makes when the user has none of that name.
  void MoveIntoFolder(const std::vector<std::string>& item_ids) const;

  const DefinitionCopy& definition_;
  IGPMessages& messages_;
  ITrackCancel* cancel_;
  std::string portal_url_;
  std::string user_;
  SharingAdmin portal_;
  UploadLog no_log_;
  UploadLog* log_ = &no_log_;
  UploadProgress no_progress_{nullptr};
  UploadProgress* progress_ = &no_progress_;
};

// After a publishing call (calling context 2 or 3) on a server: gives each portal item of the service the
// definition's item information, and moves it into the definition's portal folder unless the service was replaced.
// Every item updated is added to `item_ids`. Nothing that fails here fails the upload.
void UpdatePortalServiceItems(const ServerAdmin& admin, std::string_view service, std::string_view type,
                              const DefinitionCopy& definition, std::vector<std::string>& item_ids);

}  // namespace zandrel::upload
