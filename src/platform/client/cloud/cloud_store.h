#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/admin/data_store_item.h"
#include "platform/cooking/remote_store.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

struct CloudEntry {
  std::string name;
  bool is_folder = false;
  int64_t size = -1;      // Of a file, in bytes; -1 when the store does not say.
  int64_t modified = -1;  // Milliseconds since 1970; -1 when the store does not say.
};

// An object store, seen from one of its folders. Immutable, and safe to share between threads.
//
// Names have "/" between their parts. One that begins with "/" starts at the top of the store, any other at this
// object's folder; one with ".." is E_INVALIDARG. Folders come into being with the files in them.
class CloudStore final : public RemoteStore {
 public:
  // The item's "connectionString" is a folder, or a path of GDAL's virtual file system such as "/vsis3/bucket", or a
  // JSON object with that under "path" and GDAL's options for it (keys, region, end point) as its other members. The
  // item's "objectStore" is a folder inside it.
  static HRESULT Open(const DataStoreItem& item, std::shared_ptr<CloudStore>& store);

  // The same store, seen from another folder.
  HRESULT Within(std::string_view folder, std::shared_ptr<CloudStore>& store) const;
  // The same, where "/" is the top of the store and ".." the folder above; the top has none above it (E_INVALIDARG).
  HRESULT ChangeDirectory(std::string_view path, std::shared_ptr<CloudStore>& store) const;
  // From the top of the store: "/tolvarcache/Roads".
  const std::string& CurrentPath() const { return folder_; }

  HRESULT FileExists(std::string_view name, bool& exists) const;
  HRESULT DirectoryExists(std::string_view name, bool& exists) const;
  // Sorted by name. A folder that is not there is empty.
  HRESULT List(std::string_view folder, std::vector<CloudEntry>& entries) const;
  // The size and time of a file; E_FILENOTFOUND when there is no such file.
  HRESULT Stat(std::string_view name, CloudEntry& entry) const;

  // E_FILENOTFOUND when there is no such file.
  HRESULT Read(std::string_view name, std::string& content) const;
  HRESULT Download(std::string_view name, const FileSystemPath& file) const;
  // Readers see the old file or the new one, never a part.
  HRESULT Upload(const FileSystemPath& file, std::string_view name) const;
  // The same for bytes in memory.
  HRESULT Write(std::string_view name, std::string_view bytes) const;
  // On disk it makes the folder; an object store has no folders of their own, so there it does nothing.
  HRESULT MakeDirectory(std::string_view name) const;
  // Both succeed when there is nothing to delete. The top of the store cannot be deleted.
  HRESULT Delete(std::string_view name) const;
  HRESULT DeleteDirectory(std::string_view name) const;

  HRESULT FetchObject(std::string_view key, const FileSystemPath& file) override;
  HRESULT DeleteObject(std::string_view key) override { return Delete(key); }

  // Sends the requests for a store that has an end point to this machine instead.
  HRESULT ModifyEndPointUsingCurrentHost() const;

 private:
  HRESULT FromTop(std::string_view name, std::string& path) const;
  HRESULT Locate(std::string_view name, std::string& location) const;
  HRESULT Exists(std::string_view name, bool as_folder, bool& exists) const;
  HRESULT Remove(std::string_view name, bool as_folder) const;
  HRESULT Put(std::string_view name, const std::function<HRESULT(std::string& buffer, size_t& count)>& next) const;

  std::string top_;       // In GDAL's virtual file system.
  bool on_disk_ = false;  // The store is a folder on the local disk.
  std::string folder_;
  std::string end_point_;
  std::string unlink_batch_;  // GDAL's CPL_VSIS3_UNLINK_BATCH_SIZE for this store's deletes; empty for GDAL's own.
};

}  // namespace zandrel
