/*
 * Finds the folder of an unpacked cache within a registered data store and opens it as a store of
 * objects. Open splits the service's path into names and looks up the store; then a file share is
 * walked on disk, while a cloud store is asked for the directory. Both ways end with `objects` set
 * to the cache's folder, so its users need not tell them apart.
 */
#include "server/services/extracted_cache.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel::server {
namespace {

HRESULT NotInStore(std::string_view path) {
  return Fail(E_FILENOTFOUND, "There is no extracted cache '{}' in the data store.", path);
}

// The parts of a path, each a plain name. "/" has none: the cache is the store's top, as the publishers take it.
HRESULT PartsOf(std::string_view path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty()) return NotInStore(path);
  for (std::string& part : Split(ReplaceAll(path, "\\", "/"), '/')) {
    // Drops the gaps that leading, trailing and doubled slashes leave: "/caches//roads.tiles/"
    // gives "caches" and "roads.tiles".
    if (part.empty()) continue;
    if (!FileSystemPath::IsPlainName(part)) return NotInStore(path);
    parts.push_back(std::move(part));
  }
  return S_OK;
}

}  // namespace

HRESULT ExtractedCache::Open(DataStoreRegistry& data_stores, const Service& service, ExtractedCache& cache) {
  const std::string path = service.Property("pathInCachedStore");
  std::vector<std::string> parts;
  RETURN_IF_FAILED(PartsOf(path, parts));
  // Filled apart and moved to `cache` at the end, so that a failure leaves the caller's as it was.
  ExtractedCache opened;
  RETURN_IF_FAILED(data_stores.Find(service.Property("cacheStoreId"), WithSecrets::kYes, opened.item));

  if (opened.item.Kind() == DataStoreKind::kFolder) {
    const FileSystemPath share(opened.item.Info()["path"].Text());
    FileSystemPath folder = share;
    for (const std::string& part : parts) {
      if (FAILED(folder.Child(part, folder))) return NotInStore(path);
    }
    if (!folder.StaysWithin(share) || !folder.IsDirectory()) return NotInStore(path);  // Its links followed too.
    opened.folder = folder;
    // An item made up for this folder, so that CloudStore can open a directory on disk too.
    const DataStoreItem on_disk{
        {{"path", opened.item.Path()}, {"info", JsonObject{{"connectionString", folder.Absolute().Text()}}}}};
    RETURN_IF_FAILED(CloudStore::Open(on_disk, opened.objects));
  } else {
    RETURN_IF_FAILED(CloudStore::Open(opened.item, opened.top));
    opened.path = Join(parts, "/");
    bool exists = false;
    RETURN_IF_FAILED(opened.top->DirectoryExists(opened.path, exists));
    if (!exists) return NotInStore(path);
    RETURN_IF_FAILED(opened.top->Within(opened.path, opened.objects));
  }
  cache = std::move(opened);
  return S_OK;
}

}  // namespace zandrel::server
