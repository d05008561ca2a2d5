#pragma once

#include <map>
#include <string>

#include "handlers/packages/tile_package_handler_base.h"

namespace zandrel {

// Deploys a compact tile package (".tpkx"), which carries its cache description inside: root.json, iteminfo.json and
// the bundles below "tile". root.json and iteminfo.json are read by range, checked and brought into line with the
// bundles that are there, and written into the cache folder beside the bundles. Works in the containerised deployment
// too, where the new service is added and then started.
class CompactTilePackageHandler : public TilePackageHandlerBase {
 public:
  using TilePackageHandlerBase::TilePackageHandlerBase;
  ~CompactTilePackageHandler() override;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                          JsonObject* publish_options, std::string& results) override;
  HRESULT DeployMapService(const std::string& service_name, const std::string& folder,
                           const std::string& item_id) override;
  HRESULT DeployImageService(const std::string& service_name, const std::string& folder,
                             const std::string& item_id) override;
  HRESULT MSExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string& written) override;
  HRESULT MSCreateTileService(const std::string& service_name, const std::string& item_id,
                              const std::string& folder) override;
  HRESULT ISExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string& written) override;
  HRESULT ISCreateTileService(const FileSystemPath& cache_folder, const std::string& service_name,
                              const std::string& item_id, const std::string& folder, std::string& out) override;

  HRESULT ParsePackageMetaDataFile(std::string& message);
  HRESULT ExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder);
  HRESULT DownloadPackageMetaData(const std::string& entry_name);
  HRESULT ValidateRootJson(bool& version_accepted, std::string& message);
  HRESULT ValidateItemInfoJson(bool& version_accepted, std::string& message);
  HRESULT ExtractScalesAndUpdateRoot(const FileSystemPath& root_json, const FileSystemPath& item_info_json,
                                     const FileSystemPath& cache_folder);

  double MinScale() const { return min_scale_; }
  double MaxScale() const { return max_scale_; }

 private:
  HRESULT CreateTileService(TiledServiceKind kind, const std::string& service_name, const std::string& item_id,
                            const std::string& folder, const FileSystemPath& cache_folder);

  // Documents of the package other than bundles, with the offset of the header and the length.
  std::map<std::string, ByteRange> entry_table_;
  JsonObject root_json_;
  JsonObject item_info_json_;
  bool have_root_json_ = false;
  bool have_item_info_json_ = false;
};

}  // namespace zandrel
