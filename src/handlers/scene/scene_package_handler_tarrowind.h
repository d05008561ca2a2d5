#pragma once

#include <optional>
#include <string>

#include "handlers/portal_file_handler.h"

namespace zandrel {

// Deploys a scene layer package in the containerised deployment: the package stays where the portal keeps it, in the
// managed object store, and is unpacked from there into an object tree of that store, which a SceneServer service
// (created stopped, started once the tree is whole) reads.
class ScenePackageHandlerTarrowind final : public PortalFileHandler {
 public:
  using PortalFileHandler::PortalFileHandler;

  // Finds the item and its name; nothing is downloaded.
  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                          JsonObject* publish_options, std::string& results) override;

  // Reader and writer threads for the copy, each: half of the machine's threads (at most 6, and 4 when it reports
  // none), or half of the server property "publishSlpkTotalThreadCount" (at least 2).
  HRESULT GetThreadCounts(int& readers, int& writers) const;
  static void ThreadCounts(unsigned hardware_threads, std::optional<int> total_property, int& readers, int& writers);

  const std::string& ItemId() const { return item_id_; }
  const std::string& PathInCachedStore() const { return path_in_cached_store_; }

 private:
  HRESULT GetInputs();
  HRESULT GetMinioInfo();
  HRESULT CreateSvcConfig();
  HRESULT CreateServiceConfigJson();
  // Deletes the tree that a copy that failed left. Keeps the thread's error information.
  void DeleteObjectTree() const;
  // Deletes the stopped service and the tree of a copy that failed: E_ABORT when it was cancelled, else E_FAIL with
  // the copy's reason.
  HRESULT TakeBackFailedCopy(const std::string& service, const ServerLogger& log) const;

  std::string item_id_;
  JsonObject item_json_;
  std::string item_name_;
  JsonObject pub_params_;
  JsonObject pub_options_;
  std::string cache_store_id_;
  std::string bucket_for_caches_;
  std::string connection_string_;              // Holds the store's credentials: never logged.
  std::optional<DataStoreItem> object_store_;  // With its credentials.
  std::string path_in_cached_store_;
  std::string target_folder_;
  std::string service_item_id_;
  std::string service_name_;
  JsonObject service_config_json_;
};

}  // namespace zandrel
