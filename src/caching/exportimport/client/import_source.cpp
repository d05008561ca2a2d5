#include "caching/exportimport/client/import_source.h"

#include "caching/exportimport/client/scheme_comparison.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "portal/archive/archive_reader.h"

namespace zandrel {
namespace {

using kelmSevenZip::C7ZipReader;

// One of the ways in which a package may hold its cache.
struct PackageLayout {
  std::string configuration;  // The name of the item.
  bool has_root_json = false;
  CacheInfo cache;
};

std::optional<GPMessage> FindDifference(const CacheInfo& source, const ImportDestination& destination) {
  return CompareCacheSchemes(destination.cache, source, destination.scales, destination.source_index);
}

HRESULT Refuse(GPMessage difference, IGPMessages& messages) {
  const int parameter = difference.parameter.value_or(0);
  SetBadParameter(messages, parameter, std::move(difference));
  return E_FAIL;
}

HRESULT RefuseUnreadable(HRESULT hr, IGPMessages& messages) {
  messages.AddError(Message::kUnsupportedPackage);
  return hr;
}

// Reads the configurations alone, the classic one first.
HRESULT ReadTilePackage(C7ZipReader& reader, const std::string& map_name, const FileSystemPath& work_folder,
                        std::vector<PackageLayout>& layouts) {
  const std::string classic = (FileSystemPath("v101") / map_name / CacheUtils::kConfigurationFile).Text();
  for (PackageLayout layout : {PackageLayout{classic, false}, PackageLayout{CacheUtils::kRootFile, true}}) {
    if (!reader.HasItem(layout.configuration)) continue;
    RETURN_IF_FAILED(reader.ExtractItem(layout.configuration, work_folder));
    const FileSystemPath file = work_folder / layout.configuration;
    const HRESULT hr = layout.has_root_json ? CacheUtils::ReadCacheConfigurationFromJSON(file, layout.cache)
                                            : CacheUtils::ReadCacheConfiguration(file, layout.cache);
    // An unreadable classic layout does no harm when the newer one is there too.
    if (FAILED(hr) && (layout.has_root_json || !reader.HasItem(CacheUtils::kRootFile))) return hr;
    if (SUCCEEDED(hr)) layouts.push_back(std::move(layout));
  }
  if (layouts.empty()) return Fail(E_FAIL, "The package holds neither '{}' nor '{}'.", classic, CacheUtils::kRootFile);
  ClearErrorInfo();
  return S_OK;
}

// The first layout that fits.
HRESULT ChooseLayout(const std::vector<PackageLayout>& layouts, const ImportDestination& destination,
                     IGPMessages& messages, PackageLayout& chosen) {
  std::optional<GPMessage> difference;
  for (const PackageLayout& layout : layouts) {
    difference = FindDifference(layout.cache, destination);
    chosen = layout;
    if (!difference) break;
  }
  if (difference) return Refuse(std::move(*difference), messages);
  if (chosen.has_root_json && !destination.accepts_root_json) {
    messages.AddError(Message::kServerTooOldForPackage);
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace

HRESULT ImportSource::OpenDataset(const FileSystemPath& folder, const ImportDestination& destination,
                                  IGPMessages& messages) {
  folder_ = folder.Absolute();
  if (const HRESULT hr = CacheUtils::ReadCacheConfiguration(folder_ / CacheUtils::kConfigurationFile, cache_);
      FAILED(hr)) {
    return Fail(E_FAIL, "'{}' is not a cache dataset. {}", folder.Text(), DescribeFailure(hr));
  }
  std::optional<GPMessage> difference = FindDifference(cache_, destination);
  return difference ? Refuse(std::move(*difference), messages) : S_OK;
}

HRESULT ImportSource::OpenPackage(const FileSystemPath& package, const ImportDestination& destination,
                                  IGPMessages& messages) {
  C7ZipReader reader;
  RETURN_IF_FAILED(reader.Initialize());
  RETURN_IF_FAILED(unpacked_.Create(SystemTempFolder(), "ITPK"));

  std::vector<PackageLayout> layouts;
  HRESULT hr = reader.OpenArchive(package);
  if (SUCCEEDED(hr)) hr = ReadTilePackage(reader, destination.map_name, unpacked_.Path(), layouts);
  if (FAILED(hr)) return RefuseUnreadable(hr, messages);
  PackageLayout layout;
  RETURN_IF_FAILED(ChooseLayout(layouts, destination, messages, layout));

  RETURN_IF_FAILED(reader.ExtractAll(unpacked_.Path()));
  folder_ = (unpacked_.Path() / layout.configuration).Parent();
  cache_ = std::move(layout.cache);
  has_root_json_ = layout.has_root_json;
  return S_OK;
}

FileSystemPath ImportSource::LevelFolder(int level) const {
  return folder_ / (has_root_json_ ? CacheUtils::kTileFolder : CacheUtils::kAllLayersFolder) /
         CacheUtils::GenerateLevelSubDirName(level);
}

}  // namespace zandrel
