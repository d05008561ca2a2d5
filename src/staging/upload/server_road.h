#pragma once

#include "platform/client/admin/server_admin.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "staging/upload/definition_copy.h"
#include "staging/upload/upload_log.h"
#include "staging/upload/upload_progress.h"

namespace zandrel::upload {

// `in_server`: a server connection file, or the URL of a server, reached as whoever is signed in to its portal.
HRESULT OpenServer(std::string_view text, ServerConnection& connection);

struct PublishedUrls {
  std::string soap;
  std::string rest;
  bool cached_service = false;  // A cached map or image service.
};

// Runs the job "PublishServiceDefinition" on a publishing service that runs its tasks within the request, with the
// request's time-out raised to ten minutes for the call and put back after it.
HRESULT RunPublishJobSync(GPServer& server, std::string_view item_id, PublishedUrls& urls);

// Shares the portal items of a published service as `overrides` ask, as whoever is signed in to the server's portal.
// Without a request there is nothing to do; without a sign-in warning 1404 says that nothing was shared. An item that
// cannot be shared is warned of, and the others are still shared.
HRESULT ShareServiceItems(const ServerAdmin& admin, std::string_view service, std::string_view type,
                          const Overrides& overrides, IGPMessages& messages, UploadLog* log = nullptr);

// The road of a definition to a server: the checks against it, the upload, and the server's publishing job.
class ServerRoad {
 public:
  ServerRoad(const DefinitionCopy& definition, IGPMessages& messages, ITrackCancel* cancel)
      : definition_(definition), messages_(messages), cancel_(cancel) {}

  // Error 2901 when the server cannot be reached, or when a publishing call from a client is sent to a server of
  // another portal than the one signed in to.
  HRESULT Connect(std::string_view server);
  // Refuses names that the server refuses (1397) and an existing service that the definition does not overwrite
  // (1398), and only then makes the service's folder when it is missing.
  HRESULT CheckTarget();
  // Uploads the file, in parts when it is large, and runs the job "PublishServiceDefinition" of
  // System/PublishingTools: followed to its end where the service runs jobs, else as one call. A geoprocessing service
  // is published only by a user whom the server's portal lets (1983). A cancel during the upload stops it between
  // parts. The upload is deleted when no job takes it.
  HRESULT Publish(const FileSystemPath& file, PublishedUrls& urls);
  const ServerAdmin& Admin() const { return admin_; }
  // Where the road writes its steps; none until it is given one.
  void SetLog(UploadLog& log) { log_ = &log; }
  // Where the road shows its steps; nowhere until it is given one.
  void SetProgress(UploadProgress& progress) { progress_ = &progress; }
  std::string ServicePath() const;

 private:
  HRESULT CheckPortalOfPublishingCall() const;
  HRESULT CheckNames();
  HRESULT CheckServiceExists();
  HRESULT EnsureFolder();
  void LogStart(bool has_portal);
  HRESULT CheckMayShareGPService() const;
  HRESULT UploadDefinition(const FileSystemPath& file, std::string& item_id);
  HRESULT OpenPublishingTools(GPServer& server, GPExecutionType& execution) const;
  HRESULT RunPublishJobAsync(const GPServer& server, const std::string& item_id, UploadProgress& progress,
                             PublishedUrls& urls);
  HRESULT RunPublishJobSyncWithProgress(GPServer& server, const std::string& item_id, UploadProgress& progress,
                                        PublishedUrls& urls);
  HRESULT FollowJob(const GPServer& server, const std::string& job_id);
  void RelayMessages(const std::vector<JobMessage>& messages, size_t& relayed);

  const DefinitionCopy& definition_;
  IGPMessages& messages_;
  ITrackCancel* cancel_;
  ServerAdmin admin_;
  UploadLog no_log_;
  UploadLog* log_ = &no_log_;
  UploadProgress no_progress_{nullptr};
  UploadProgress* progress_ = &no_progress_;
  bool handed_over_ = false;  // The upload is the publishing job's, which removes it.
};

}  // namespace zandrel::upload
