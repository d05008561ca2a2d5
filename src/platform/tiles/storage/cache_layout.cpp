#include "platform/tiles/storage/cache_layout.h"

#include <algorithm>
#include <charconv>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/tiles/scheme/tile_grid.h"

namespace zandrel::CacheUtils {
namespace {

constexpr std::pair<std::string_view, std::string_view> kTileExtensions[] = {
    {"JP", "jpg"}, {"MIXED", "jpg"}, {"LERC", "lerc"}, {"PBF", "pbf"}};

std::optional<int> ParseIndex(std::string_view digits, int base) {
  int number = -1;
  const char* const begin = digits.data();
  const char* const end = begin + digits.size();
  const bool whole = std::from_chars(begin, end, number, base).ptr == end;
  return whole && number >= 0 && number <= TileRange::kMaxIndex ? std::optional(number) : std::nullopt;
}

bool HoldsAFile(const FileSystemPath& folder) {
  std::vector<FileSystemPath> entries;
  return SUCCEEDED(folder.List(entries)) &&
         std::ranges::any_of(entries, [](const FileSystemPath& entry) { return entry.IsFile() || HoldsAFile(entry); });
}

}  // namespace

std::string ServiceCacheFolderName(std::string_view service_name, bool is_image_service) {
  return is_image_service ? fmt::format("{}_ImageServer", service_name) : ReplaceAll(service_name, "/", "_");
}

HRESULT GetServiceCacheFolder(const FileSystemPath& cache_directory, std::string_view service_name,
                              bool is_image_service, FileSystemPath& folder) {
  return cache_directory.Descendant(ServiceCacheFolderName(service_name, is_image_service), folder);
}

std::string ComputeCacheURL4WebTileServer(std::string_view base_url, std::string_view first, std::string_view second) {
  std::string url(base_url.substr(0, base_url.find_last_not_of('/') + 1));
  for (const std::string& name : Split(FileSystemPath(fmt::format("{}/{}", first, second)).Text(), '/')) {
    if (!name.empty()) url += '/' + PercentEncode(name);
  }
  return url;
}

bool IsTpkxStyleService(const FileSystemPath& cache_folder) { return (cache_folder / kRootFile).IsFile(); }

std::string GenerateLevelSubDirName(int level) { return fmt::format("L{:02}", level); }

std::optional<int> GenerateLevel(std::string_view folder_name) {
  return StartsWithNoCase(folder_name, "L") ? ParseIndex(folder_name.substr(1), 10) : std::nullopt;
}

FileSystemPath GetLevelFolder(const FileSystemPath& cache_folder, int level) {
  return cache_folder / kAllLayersFolder / GenerateLevelSubDirName(level);
}

HRESULT QueryMinMaxLOD(const FileSystemPath& cache_folder, int& min_level, int& max_level) {
  min_level = max_level = -1;
  std::vector<FileSystemPath> folders;
  const HRESULT listed =
      (cache_folder / (IsTpkxStyleService(cache_folder) ? kTileFolder : kAllLayersFolder)).List(folders);
  if (listed != E_FILENOTFOUND) RETURN_IF_FAILED(listed);
  for (const FileSystemPath& folder : folders) {
    const std::optional<int> level = GenerateLevel(folder.FileName());
    if (!level || !HoldsAFile(folder)) continue;
    min_level = min_level < 0 ? *level : std::min(min_level, *level);
    max_level = std::max(max_level, *level);
  }
  return S_OK;
}

std::string GetBlocksFileName(int row, int column) {
  return fmt::format("R{:04x}C{:04x}{}", row, column, kBundleExtension);
}

HRESULT GetBundleCoords(std::string_view name, int& row, int& column) {
  std::string_view base = name;
  if (EndsWithNoCase(base, kBundleExtension)) base.remove_suffix(std::string_view(kBundleExtension).size());
  // The capital tells the separator from the digit "c".
  if (const size_t separator = base.find('C'); base.starts_with('R') && separator != std::string_view::npos) {
    const std::optional<int> first_row = ParseIndex(base.substr(1, separator - 1), 16);
    const std::optional<int> first_column = ParseIndex(base.substr(separator + 1), 16);
    if (first_row && first_column) {
      row = *first_row;
      column = *first_column;
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "'{}' is not the name of a bundle.", name);
}

HRESULT GetBundleShape(const TileCacheInfo& scheme, int level, const CacheStorageInfo& storage, std::string_view name,
                       Geometry& shape) {
  int row = 0;
  int column = 0;
  RETURN_IF_FAILED(GetBundleCoords(name, row, column));
  return GetSuperTileShape(scheme, level, row, column, storage.BundleSize(), shape);
}

FileSystemPath GetTileFile(const FileSystemPath& level_folder, std::string_view tile_format, int row, int column) {
  std::string_view extension = "png";
  for (const auto& [format, known] : kTileExtensions) {
    if (StartsWithNoCase(tile_format, format)) extension = known;
  }
  return level_folder.CaseSensitive() / fmt::format("R{:08x}/C{:08x}.{}", row, column, extension);
}

}  // namespace zandrel::CacheUtils
