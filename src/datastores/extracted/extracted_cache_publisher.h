#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datastores/extracted/data_store_publisher.h"
#include "platform/client/admin/server_admin.h"
#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/geodatabase/catalog/metadata.h"
#include "platform/geometry/envelope.h"
#include "platform/mapping/definitions/service_draft.h"

namespace zandrel {

// The base of the publishers that make a service by reference over a cache that lies unpacked in a registered data
// store, a file share or a cloud store: they make its configuration, have the server create it, and give its item the
// cache's keywords, extent and thumbnail. Each serves one request.
//
// The cache's "pathInCachedStore" must stay inside its store and name a folder that is there; otherwise the publish
// fails with E_FAIL before anything is made.
//
// The request's configuration is {"serviceName", "type", "properties": {"cacheStoreId", "pathInCachedStore"}}.
// The lines that a publisher logs when the item of its new service cannot be completed; each kind has its own.
struct ExtractedItemTexts {
  std::string_view no_thumbnail_path = "Could not get the path to the thumbnail";
  std::string_view not_put = "Error putting service item info in server.";
};

class DSExtractedCacheServicePublisherBase : public DataStorePublisher {
 public:
  explicit DSExtractedCacheServicePublisherBase(const PublisherContext& context);

  // "/tiles/2024/" and "\\tiles\\2024" give "tiles_2024".
  static std::string CleanServerFolder(std::string_view folder);

  // The same steps for every kind of cache, each of which reads its files, sets its draft's properties and completes
  // its service's item in its own way. A failure of the last is only a warning: the service is there.
  HRESULT PublishService(const JsonObject& configuration, std::string_view server_folder, const JsonObject* options,
                         PublishResults& results) final;

 protected:
  // What one kind of cache's publish says in its own words: the tag of its lines, the line of a cache whose files
  // cannot be read, of a server folder that cannot be made and of a configuration that the server refuses.
  struct PublishLines {
    const ServerLogger& log;
    std::string_view unread_files;
    std::string_view unmade_folder = "CreateServerFolder failed.";
    std::string_view refused_configuration = "AddConfiguration failed.";
  };
  virtual PublishLines Lines() const = 0;
  // "MapServer", "ImageServer", "VectorTileServer" or "SceneServer".
  virtual std::string_view ServiceType() const = 0;
  // Reads the cache's files, and checks that they make a service of this kind.
  virtual HRESULT GetInfoFiles() = 0;
  virtual HRESULT SetConfigProperties(ServiceDraft& draft) const = 0;
  // Gives the new service's item what the cache says of itself.
  virtual HRESULT PostProcess() const = 0;

  // The steps in the order in which PublishService runs them.
  void KeepRequest(const JsonObject& configuration, std::string_view server_folder);
  HRESULT GetServiceProperties();
  HRESULT ValidateProperties() const;
  HRESULT GetDatastoreItemInfo();
  // Opens the cache's folder in its store, which must be there.
  HRESULT LocateCache();
  HRESULT GetServiceConfig(const ServiceDraft& draft, ServiceConfiguration& configuration) const;
  HRESULT CreateServerFolder() const;
  HRESULT AddConfiguration(const ServiceConfiguration& configuration) const;
  HRESULT GetCreatedConfig(const ServiceConfiguration& configuration, ServiceConfiguration& created) const;
  HRESULT RecordCreatedService(const ServiceConfiguration& created, PublishResults& results) const;

  // A file of the cache that cannot be read: "Error getting <what> (<path>)" in the log, E_FAIL and a description.
  HRESULT CannotRead(const ServerLogger& log, std::string_view what, std::string_view file) const;

  // A new draft of this publisher's service, with the properties that every extracted cache has.
  ServiceDraft NewDraft(std::string_view type) const;
  // The provider of the service, which the containerised deployment names otherwise.
  std::string Provider() const { return is_tarrowind_ ? "Tiles" : "Corvane11"; }
  bool IsCloudStore() const;

  // An extent whose four members are there, in `reference`, and the same in WGS 84. No extent, but success, when a
  // member is missing.
  static HRESULT ProjectExtent(const JsonObject& extent, const JsonObject& reference,
                               std::optional<Envelope>& projected, SpatialReference& spatial_reference,
                               const ServerLogger& log);
  // The cache's thumbnail.png on this machine. A cloud cache's is fetched into the scratch folder, and fails when it
  // has none; a file share's is its path there, whether or not the file is.
  HRESULT GetPathToThumbnail(FileSystemPath& path) const;
  // The thumbnail that the item gets: empty when it has no path or cannot be read, which `thumbnail_log` tells and
  // `log` warns of.
  FileSystemPath LoadThumbnail(const ServerLogger& thumbnail_log, const ServerLogger& log,
                               const ExtractedItemTexts& texts) const;
  // What the item of the new service gets from the cache's extent and its "spatialReference": the extent in WGS 84 and
  // the cache's own reference. What is missing is told in the words and under the tag of the step that looked for it,
  // and warned of in `log`.
  struct ExtentTexts {
    std::string_view no_extent;
    std::string_view no_reference;
    const ServerLogger& extent_log;
    const ServerLogger& reference_log;
  };
  void SetItemExtent(const std::optional<JsonObject>& extent, const ExtentTexts& texts, const ServerLogger& log,
                     ItemInfo& item, std::optional<SpatialReference>& reference) const;
  // Puts the item information of the new service, with the cache's thumbnail when a `thumbnail_log` is given and it
  // has one.
  HRESULT PutItemInfo(std::string_view type, const ItemInfo& item, const std::optional<SpatialReference>& reference,
                      const ServerLogger* thumbnail_log, const ServerLogger& log,
                      const ExtractedItemTexts& texts = {}) const;

  const ServerMsgMgr& messages_;
  FileSystemPath scratch_folder_;
  ServerAdmin admin_;
  bool is_tarrowind_ = false;
  JsonObject configuration_;
  std::string path_in_cached_store_;
  std::string server_folder_;
  std::string service_name_;
  std::string full_service_name_;
  std::string cache_store_id_;
  std::optional<DataStoreItem> item_;
  DataStoreKind kind_ = DataStoreKind{-777};
  std::string item_id_;  // The store's own ID on the server.
  // The cache's folder, as a store of its own, whether it lies in a file share or in a cloud store.
  std::shared_ptr<CloudStore> cache_;
  FileSystemPath cache_folder_;  // In a file share, the folder itself.
};

// A warning of the step that completes a new service's item, which the log keeps at the level of errors.
void WarnOfPostProcess(const ServerLogger& log, std::string_view line);

// A step's failure: logged under the publisher's tag, with the step's line, and E_FAIL.
HRESULT StepFailed(const ServerLogger& log, std::string_view line);

}  // namespace zandrel
