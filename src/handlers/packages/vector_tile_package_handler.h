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

  int LowestLevel() const { return m_minLevel; }
  int HighestLevel() const { return m_maxLevel; }
  const std::set<std::string>& FontStacks() const { return m_fontStacks; }
  // Relative to p12, with the byte ranges of their stored data.
  const std::vector<std::string>& EntryNames() const { return m_entryNames; }
  ByteRange RootJsonRange() const { return {m_rootJsonOffset, m_rootJsonLength}; }
  const ServiceConfiguration& Configuration() const { return m_configuration; }

 private:
  // A record of the range table into the entry lists, or the root.json range; `number` names it in a refusal.
  HRESULT TakeEntry(const RangeRecord& record, size_t number, std::string& message);

  int m_minLevel = 100;
  int m_maxLevel = -1;
  std::set<std::string> m_fontStacks;
  int64_t m_rootJsonOffset = 0;
  int64_t m_rootJsonLength = 0;
  std::vector<std::string> m_entryNames;
  std::vector<ByteRange> m_entryRanges;
  std::map<int64_t, std::string> m_offsetMap;
  std::string m_packageDataUrl;
  const RestConnection* m_httpClient = nullptr;
  PackageDeployment::CacheLocation m_cache;
  JsonObject m_rootDocument;
  ServiceConfiguration m_configuration;  // As it was added.
};

}  // namespace zandrel
