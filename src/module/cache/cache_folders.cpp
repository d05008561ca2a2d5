#include "module/cache/cache_folders.h"

#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr std::string_view kVirtualCacheRoot = "/tolvarcache/";

HRESULT Descend(FileSystemPath& path, std::string_view name) {
  return name.empty() ? S_OK : FileSystemPath(path).Descendant(name, path);
}

HRESULT CopyUnlessPresent(const FileSystemPath& file, const FileSystemPath& folder) {
  const FileSystemPath copy = folder / file.FileName();
  return file.Exists() && !copy.Exists() ? file.CopyTo(copy) : S_OK;
}

}  // namespace

HRESULT CopyCacheConfigFiles(const FileSystemPath& source_root, const FileSystemPath& target,
                             std::string_view layer_folder, bool root_json, std::string_view map_folder) {
  FileSystemPath source = source_root;
  if (!root_json) {
    RETURN_IF_FAILED(Descend(source, map_folder));
    RETURN_IF_FAILED(Descend(source, layer_folder));
  }
  // Paths ignore case, so this finds "Conf.xml" too.
  const FileSystemPath configuration = source / (root_json ? CacheUtils::kRootFile : CacheUtils::kConfigurationFile);
  RETURN_IF_FAILED(CopyUnlessPresent(configuration, target));
  if (!root_json) RETURN_IF_FAILED(CopyUnlessPresent(source / CacheUtils::kExtentFile, target));
  return configuration.Exists() ? S_OK : Fail(E_FAIL, "The cache has no '{}'.", configuration.Text());
}

HRESULT BuildCacheSubfolderPath(const FileSystemPath& root, std::string_view outer, std::string_view inner, bool create,
                                FileSystemPath& path) {
  FileSystemPath built = root;
  RETURN_IF_FAILED(Descend(built, outer));
  RETURN_IF_FAILED(Descend(built, inner));
  if (create && root.IsDirectory()) RETURN_IF_FAILED(built.CreateDirectories());
  path = built;
  return S_OK;
}

HRESULT CutCacheRootPath(std::string_view path, std::string& rest) {
  if (path.empty()) return Fail(E_INVALIDARG, "The cache has no path in its store.");
  rest = std::string(path.substr(FirstCharacters(path, kVirtualCacheRoot.size()).size()));
  return S_OK;
}

HRESULT GetLevelFolderSize(const FileSystemPath& cache_root, std::string_view subfolder, double scale,
                           const TileCacheInfo& scheme, double& size) {
  const LODInfo* lod = scheme.FindScale(scale);
  if (!lod) return Fail(E_FAIL, "The cache has no level at the scale {}.", scale);
  FileSystemPath cache_folder = cache_root;
  RETURN_IF_FAILED(Descend(cache_folder, subfolder));

  // Workers add and remove files meanwhile, so a folder that has gone counts as empty.
  size = 0;
  std::vector<FileSystemPath> folders{CacheUtils::GetLevelFolder(cache_folder, lod->level).CaseSensitive()};
  while (!folders.empty()) {
    std::vector<FileSystemPath> entries;
    if (const HRESULT hr = folders.back().List(entries); hr != E_FILENOTFOUND) RETURN_IF_FAILED(hr);
    folders.pop_back();
    for (const FileSystemPath& entry : entries) {
      const int64_t bytes = entry.FileSize();
      size += static_cast<double>(bytes);
      if (bytes == 0 && entry.IsDirectory()) folders.push_back(entry);
    }
  }
  return S_OK;
}

}  // namespace zandrel::ZandrelHelper
