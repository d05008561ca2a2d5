#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "handlers/packages/package_deployment.h"
#include "handlers/portal_file_handler.h"

namespace zandrel {

struct RangeRecord;

// Deploys a vector tile package (".vtpk") as a hosted vector tile service. The package is never downloaded: its
// entries are copied by range requests on the item's data, by its range table, straight into a new cache folder on
// the server's disk or in an object store, and its root.json is edited on the way.
class VectorTilePackageHandler : public PortalFileHandler {
 public:
  using PortalFileHandler::PortalFileHandler;
  ~VectorTilePackageHandler() override;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  // Reads "name" of the publish parameters, and "targetFolder" and the first "servicesPortalInfo" of the options.
  HRESULT DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                          JsonObject* publish_options, std::string& results) override;

  // The range table into the entry lists. The message says why it failed.
  HRESULT ParsePackageMetaDataFile(std::string& message);
  HRESULT GetServerFolders(PackageDeployment::ServerFolders& folders);
  HRESULT CreateNewCacheFolder(const std::string& service_name, const std::string& folder,
                               FileSystemPath& cache_folder);
  void CreateCacheSubFolders(const FileSystemPath& cache_folder);
  HRESULT BatchDownloadItems(const FileSystemPath& cache_folder);
  HRESULT DownloadAndUpdateRootJSON(const FileSystemPath& cache_folder);
  HRESULT CreateTileService(const std::string& service_name, const std::string& item_id, const std::string& folder);

  int LowestLevel() const { return min_level_; }
  int HighestLevel() const { return max_level_; }
  const std::set<std::string>& FontStacks() const { return font_stacks_; }
  // Relative to p12, with the byte ranges of their stored data.
  const std::vector<std::string>& EntryNames() const { return entry_names_; }
  const std::vector<ByteRange>& EntryRanges() const { return entry_ranges_; }
  ByteRange RootJsonRange() const { return {root_json_offset_, root_json_length_}; }
  const ServiceConfiguration& Configuration() const { return configuration_; }

 private:
  // A record of the range table into the entry lists, or the root.json range; `number` names it in a refusal.
  HRESULT TakeEntry(const RangeRecord& record, size_t number, std::string& message);

  int min_level_ = 100;
  int max_level_ = -1;
  std::set<std::string> font_stacks_;
  int64_t root_json_offset_ = 0;
  int64_t root_json_length_ = 0;
  std::vector<std::string> entry_names_;
  std::vector<ByteRange> entry_ranges_;
  std::map<int64_t, std::string> offset_map_;
  std::string package_data_url_;
  const RestConnection* http_client_ = nullptr;
  PackageDeployment::CacheLocation cache_;
  JsonObject root_document_;
  ServiceConfiguration configuration_;  // As it was added.
};

}  // namespace zandrel
