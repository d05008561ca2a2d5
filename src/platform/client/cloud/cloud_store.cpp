#include "platform/client/cloud/cloud_store.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <cpl_vsi_error.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "platform/client/http/http.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/framework/files/file.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/secrets.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/gdal_support.h"

namespace zandrel {
namespace {

constexpr size_t kCopyBufferBytes = size_t{1} << 20;
constexpr char kEndPointOption[] = "AWS_S3_ENDPOINT";
constexpr char kLookSilenceSeconds[] = "3";  // How long the server may stay silent on a request of a look.
// Begins the name of a file that is still being written to a store on disk.
constexpr std::string_view kPartialPrefix = ".partial-";

struct CloseObject {
  void operator()(VSILFILE* file) const { VSIFCloseL(file); }
};
using OpenObject = std::unique_ptr<VSILFILE, CloseObject>;

// While it lives GDAL prints no errors, and has forgotten what it knew of `location`, which others may have changed.
class FreshAccess {
 public:
  explicit FreshAccess(const std::string& location) {
    if (IsVirtual(location)) VSICurlPartialClearCache(location.c_str());
    VSIErrorReset();
    CPLErrorReset();
  }
  static bool IsVirtual(const std::string& location) { return location.starts_with("/vsi"); }

 private:
  CPLErrorHandlerPusher quiet_{CPLQuietErrorHandler};
};

constexpr int kDeleteAttempts = 3;
// An option of a store that GDAL reads only from its configuration, never for one bucket: how many objects a request of
// a recursive delete names (1 for a server without batch deletes).
constexpr char kUnlinkBatchOption[] = "CPL_VSIS3_UNLINK_BATCH_SIZE";

HRESULT FailTo(std::string_view action, std::string_view name) {
  const std::string reason = VSIGetLastErrorNo() != VSIE_None ? VSIGetLastErrorMsg() : CPLGetLastErrorMsg();
  return Fail(E_FAIL, "Cannot {} '{}' in the cloud store{}{}", action, name, reason.empty() ? "." : ": ", reason);
}

// S_FALSE when there is nothing of that name. A store that cannot be asked is a failure: taken for absent, a bundle
// would be made anew without its other tiles.
HRESULT Examine(const std::string& location, std::string_view name, VSIStatBufL& status) {
  // A look takes up to four requests for headers and listings, which a server that answers at all answers at once.
  // Each waits only briefly, so that a server that stopped answering fails the look in seconds.
  const ThreadConfigOption silence("GDAL_HTTP_LOW_SPEED_TIME", kLookSilenceSeconds);
  if (VSIStatExL(location.c_str(), &status, VSI_STAT_EXISTS_FLAG | VSI_STAT_NATURE_FLAG) == 0) return S_OK;
  if (!FreshAccess::IsVirtual(location))
    return errno == ENOENT || errno == ENOTDIR ? S_FALSE : FailTo("look for", name);

  // Only an attempt to open it tells why the request failed. For some answers GDAL hands out a handle and flags
  // nothing, an S3 error document of 404 as much as a refusal; a request for the object's headers then tells.
  const FreshAccess again(location);
  if (OpenObject(VSIFOpenExL(location.c_str(), "rb", TRUE))) {
    if (VSIStatL(location.c_str(), &status) == 0) return S_OK;
    VSIErrorReset();
    CSLDestroy(VSIGetFileMetadata(location.c_str(), "HEADERS", nullptr));
  }
  const int error = VSIGetLastErrorNo();
  const bool absent = error == VSIE_None || error == VSIE_FileError || error == VSIE_AWSObjectNotFound ||
                      (error == VSIE_HttpError && Contains(VSIGetLastErrorMsg(), "code: 404"));
  return absent ? S_FALSE : FailTo("look for", name);
}

// Whether an object store has an object whose key begins with the folder's. A look at a folder asks for the names one
// level below it, and an S3 server may leave a folder whose objects all lie deeper out of that answer (s3rver does); a
// listing of the keys themselves does not. GDAL answers a listing that failed as one that found nothing, so this only
// ever adds to what the look found.
bool HoldsObjects(const std::string& location) {
  const ThreadConfigOption silence("GDAL_HTTP_LOW_SPEED_TIME", kLookSilenceSeconds);
  const char* const options[] = {"CACHE_ENTRIES=FALSE", "NAME_AND_TYPE_ONLY=YES", "MAXFILES=1", nullptr};
  VSIDIR* const listing = VSIOpenDir(location.c_str(), -1, options);
  if (listing == nullptr) return false;
  const bool holds = VSIGetNextDirEntry(listing) != nullptr;
  VSICloseDir(listing);
  return holds;
}

// E_FILENOTFOUND when there is no file of that name, and a folder is none.
HRESULT ExamineFile(const std::string& location, std::string_view name, VSIStatBufL& status) {
  const HRESULT found = Examine(location, name, status);
  RETURN_IF_FAILED(found);
  if (found == S_FALSE || VSI_ISDIR(status.st_mode)) {
    return Fail(E_FILENOTFOUND, "There is no file '{}' in the cloud store.", name);
  }
  return S_OK;
}

// What the store says of an object that is there.
CloudEntry EntryOf(std::string name, const VSIStatBufL& status) {
  const bool is_folder = VSI_ISDIR(status.st_mode);
  return {.name = std::move(name),
          .is_folder = is_folder,
          .size = is_folder ? -1 : static_cast<int64_t>(status.st_size),
          .modified = status.st_mtime > 0 ? static_cast<int64_t>(status.st_mtime) * 1000 : -1};
}

HRESULT ReadObject(const std::string& location, std::string_view name,
                   const std::function<HRESULT(std::string_view)>& take) {
  const FreshAccess access(location);
  VSIStatBufL status;
  RETURN_IF_FAILED(ExamineFile(location, name, status));

  // The size is that of the open object: the name may have been given to another one meanwhile.
  const OpenObject object(VSIFOpenExL(location.c_str(), "rb", TRUE));
  if (!object || VSIFSeekL(object.get(), 0, SEEK_END) != 0) return FailTo("open", name);
  size_t left = VSIFTellL(object.get());
  VSIRewindL(object.get());

  std::string buffer(std::min(left, kCopyBufferBytes), '\0');
  while (left > 0) {
    const size_t count = VSIFReadL(buffer.data(), 1, std::min(left, buffer.size()), object.get());
    if (count == 0) return FailTo("read", name);
    RETURN_IF_FAILED(take({buffer.data(), count}));
    left -= count;
  }
  return S_OK;
}

// `next` fills the buffer and gives the count, which is 0 at the end.
HRESULT WriteObject(const std::function<HRESULT(std::string& buffer, size_t& count)>& next, const std::string& location,
                    std::string_view name) {
  OpenObject object(VSIFOpenExL(location.c_str(), "wb", TRUE));
  if (!object) return FailTo("create", name);
  std::string buffer(kCopyBufferBytes, '\0');
  for (size_t count = 1; count > 0;) {
    RETURN_IF_FAILED(next(buffer, count));
    if (VSIFWriteL(buffer.data(), 1, count, object.get()) != count) return FailTo("write", name);
  }
  return VSIFCloseL(object.release()) == 0 ? S_OK : FailTo("write", name);
}

// "/vsis3/bucket". GDAL lists a folder through its bucket, so that is where options must be set.
std::string BucketOf(const std::string& location) {
  return location.substr(0, location.find('/', location.find('/', 1) + 1));
}

// Appends the parts of `name` to `path`.
HRESULT Append(std::string_view name, std::string& path) {
  for (const std::string& part : Split(ReplaceAll(name, "\\", "/"), '/')) {
    if (part.empty()) continue;
    if (!FileSystemPath::IsPlainName(part)) return Fail(E_INVALIDARG, "'{}' is not a name in a cloud store.", name);
    path += '/' + part;
  }
  return S_OK;
}

}  // namespace

HRESULT CloudStore::Open(const DataStoreItem& item, std::shared_ptr<CloudStore>& store) {
  InitializeGdal();
  const std::string connection = item.ConnectionString();
  JsonObject options{{"path", connection}};
  if (connection.starts_with('{')) RETURN_IF_FAILED(JsonObject::Parse(connection, options));

  const FileSystemPath root(options["path"].Text());
  if (!root.IsAbsolute()) return Fail(E_INVALIDARG, "The data store '{}' names no cloud store.", item.Path());
  const bool is_virtual = FreshAccess::IsVirtual(root.Text());
  if (!is_virtual && !root.IsDirectory()) {
    return Fail(E_CANNOTCONNECT, "The folder of the cloud store '{}' does not exist.", item.Path());
  }

  auto opened = std::make_shared<CloudStore>();
  opened->top_ = is_virtual ? root.Text() : root.Native();
  opened->on_disk_ = !is_virtual;
  RETURN_IF_FAILED(Append(item.Info()["objectStore"].Text(), opened->top_));
  opened->end_point_ = options[kEndPointOption].Text();
  opened->unlink_batch_ = options[kUnlinkBatchOption].Text();
  for (const auto& [name, value] : options) {
    if (name != "path") VSISetPathSpecificOption(BucketOf(opened->top_).c_str(), name.c_str(), value.Text().c_str());
  }
  store = std::move(opened);
  return S_OK;
}

HRESULT CloudStore::FromTop(std::string_view name, std::string& path) const {
  path = name.starts_with('/') || name.starts_with('\\') ? "" : folder_;
  return Append(name, path);
}

HRESULT CloudStore::Locate(std::string_view name, std::string& location) const {
  RETURN_IF_FAILED(FromTop(name, location));
  location.insert(0, top_);
  // A store on disk reaches no further than its folder: a symbolic link in it that leads outside names nothing. The
  // names are already as they are on disk.
  const auto on_disk = [](const std::string& native) { return FileSystemPath("/").CaseSensitive() / native.substr(1); };
  if (on_disk_ && !on_disk(location).StaysWithin(on_disk(top_))) {
    return Fail(E_ACCESSDENIED, "'{}' leads out of the cloud store.", FirstCharacters(name, 200));
  }
  return S_OK;
}

HRESULT CloudStore::Within(std::string_view folder, std::shared_ptr<CloudStore>& store) const {
  auto moved = std::make_shared<CloudStore>(*this);
  RETURN_IF_FAILED(FromTop(folder, moved->folder_));
  store = std::move(moved);
  return S_OK;
}

HRESULT CloudStore::Exists(std::string_view name, bool as_folder, bool& exists) const {
  std::string location;
  RETURN_IF_FAILED(Locate(name, location));
  const FreshAccess access(location);
  VSIStatBufL status;
  const HRESULT found = Examine(location, name, status);
  RETURN_IF_FAILED(found);
  exists = found == S_OK && VSI_ISDIR(status.st_mode) == as_folder;
  if (as_folder && found == S_FALSE && FreshAccess::IsVirtual(location)) exists = HoldsObjects(location);
  return S_OK;
}

HRESULT CloudStore::FileExists(std::string_view name, bool& exists) const { return Exists(name, false, exists); }

HRESULT CloudStore::DirectoryExists(std::string_view name, bool& exists) const { return Exists(name, true, exists); }

HRESULT CloudStore::List(std::string_view folder, std::vector<CloudEntry>& entries) const {
  entries.clear();
  bool exists = false;
  RETURN_IF_FAILED(DirectoryExists(folder, exists));
  if (!exists) return S_OK;

  std::string location;
  RETURN_IF_FAILED(Locate(folder, location));
  const FreshAccess access(location);
  const CPLStringList names(VSIReadDir(location.c_str()));
  for (int i = 0; i < names.size(); ++i) {
    const std::string name = Trim(names[i], "/");
    if (!FileSystemPath::IsPlainName(name) || name.starts_with(kPartialPrefix)) continue;
    VSIStatBufL status;
    const HRESULT found = Examine(location + '/' + name, name, status);
    RETURN_IF_FAILED(found);
    if (found == S_OK) entries.push_back(EntryOf(name, status));
  }
  std::ranges::sort(entries, {}, &CloudEntry::name);
  return S_OK;
}

HRESULT CloudStore::Stat(std::string_view name, CloudEntry& entry) const {
  std::string location;
  RETURN_IF_FAILED(Locate(name, location));
  const FreshAccess access(location);
  VSIStatBufL status;
  RETURN_IF_FAILED(ExamineFile(location, name, status));
  // A store on disk is asked for the size too; an object's is in its listing's answer.
  if (VSIStatL(location.c_str(), &status) != 0) return FailTo("look at", name);
  entry = EntryOf(std::string(name), status);
  return S_OK;
}

HRESULT CloudStore::Read(std::string_view name, std::string& content) const {
  std::string location;
  RETURN_IF_FAILED(Locate(name, location));
  content.clear();
  return ReadObject(location, name, [&](std::string_view bytes) {
    content += bytes;
    return S_OK;
  });
}

HRESULT CloudStore::Download(std::string_view name, const FileSystemPath& file) const {
  std::string location;
  RETURN_IF_FAILED(Locate(name, location));
  ReplacementFile target;
  RETURN_IF_FAILED(target.Open(file));
  RETURN_IF_FAILED(ReadObject(location, name, [&](std::string_view bytes) { return target.Contents().Write(bytes); }));
  return target.Commit();
}

HRESULT CloudStore::FetchObject(std::string_view key, const FileSystemPath& file) {
  bool exists = false;
  RETURN_IF_FAILED(FileExists(key, exists));
  return exists ? Download(key, file) : S_FALSE;
}

HRESULT CloudStore::Upload(const FileSystemPath& file, std::string_view name) const {
  File source;
  RETURN_IF_FAILED(source.Open(file, File::Mode::kRead));
  return Put(name,
             [&](std::string& buffer, size_t& count) { return source.Read(buffer.data(), buffer.size(), count); });
}

HRESULT CloudStore::Write(std::string_view name, std::string_view bytes) const {
  return Put(name, [&](std::string& buffer, size_t& count) {
    count = std::min(buffer.size(), bytes.size());
    buffer.replace(0, count, bytes.substr(0, count));
    bytes.remove_prefix(count);
    return S_OK;
  });
}

HRESULT CloudStore::Put(std::string_view name,
                        const std::function<HRESULT(std::string& buffer, size_t& count)>& next) const {
  std::string location;
  RETURN_IF_FAILED(Locate(name, location));
  if (location == top_) return Fail(E_INVALIDARG, "An object needs a name in the cloud store.");
  // An object store's write is a request; a folder's, a file's write.
  if (IsInjectedFault(FreshAccess::IsVirtual(location) ? FaultSite::kHttpCall : FaultSite::kFileWrite, location)) {
    return Fail(E_FAIL, "Cannot write '{}' into the cloud store: the write failed.", name);
  }
  const FreshAccess access(location);
  // An object store shows an object only when it is whole; a disk needs help with that.
  if (FreshAccess::IsVirtual(location)) return WriteObject(next, location, name);
  const std::string folder = location.substr(0, location.rfind('/'));
  RETURN_IF_FAILED((FileSystemPath("/").CaseSensitive() / folder.substr(1)).CreateDirectories());
  const std::string partial = fmt::format("{}/{}{}", folder, kPartialPrefix, RandomToken(9));
  ScopeExit remove_partial([&] { VSIUnlink(partial.c_str()); });
  RETURN_IF_FAILED(WriteObject(next, partial, name));
  if (VSIRename(partial.c_str(), location.c_str()) != 0) return FailTo("replace", name);
  remove_partial.Dismiss();
  return S_OK;
}

HRESULT CloudStore::MakeDirectory(std::string_view name) const {
  std::string location;
  RETURN_IF_FAILED(Locate(name, location));
  // An object store has folders only as the prefixes of its objects.
  if (FreshAccess::IsVirtual(location)) return S_OK;
  return (FileSystemPath("/").CaseSensitive() / location.substr(1)).CreateDirectories();
}

HRESULT CloudStore::ChangeDirectory(std::string_view path, std::shared_ptr<CloudStore>& store) const {
  std::string folder = path.starts_with('/') || path.starts_with('\\') ? "" : folder_;
  for (const std::string& part : Split(ReplaceAll(path, "\\", "/"), '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (folder.empty()) return Fail(E_INVALIDARG, "'{}' leads out of the cloud store.", path);
      folder.erase(folder.rfind('/'));
      continue;
    }
    RETURN_IF_FAILED(Append(part, folder));
  }
  auto moved = std::make_shared<CloudStore>(*this);
  moved->folder_ = std::move(folder);
  store = std::move(moved);
  return S_OK;
}

HRESULT CloudStore::Remove(std::string_view name, bool as_folder) const {
  std::string location;
  RETURN_IF_FAILED(Locate(name, location));
  if (location == top_) return Fail(E_INVALIDARG, "A whole cloud store cannot be deleted.");
  bool exists = false;
  RETURN_IF_FAILED(Exists(name, as_folder, exists));
  if (!exists) return S_OK;

  if (!as_folder) {
    const FreshAccess access(location);
    return VSIUnlink(location.c_str()) == 0 ? S_OK : FailTo("delete", name);
  }
  // An object store's recursive delete works from a listing, which may miss objects written just before: it is made
  // again until the folder is gone.
  for (int attempt = 1;; ++attempt) {
    {
      const FreshAccess access(location);
      std::optional<ThreadConfigOption> batch;
      if (!unlink_batch_.empty()) batch.emplace(kUnlinkBatchOption, unlink_batch_.c_str());
      if (VSIRmdirRecursive(location.c_str()) != 0) return FailTo("delete", name);
    }
    RETURN_IF_FAILED(Exists(name, true, exists));
    if (!exists) return S_OK;
    if (attempt == kDeleteAttempts)
      return Fail(E_FAIL, "The folder '{}' stays in the cloud store after its delete.", name);
  }
}

HRESULT CloudStore::Delete(std::string_view name) const { return Remove(name, false); }

HRESULT CloudStore::DeleteDirectory(std::string_view name) const { return Remove(name, true); }

HRESULT CloudStore::ModifyEndPointUsingCurrentHost() const {
  if (end_point_.empty()) return S_OK;
  const std::string host = MachineName();
  if (host.empty()) return Fail(E_FAIL, "The name of this machine is not known.");
  const std::string port = end_point_.substr(std::min(end_point_.rfind(':'), end_point_.size()));
  VSISetPathSpecificOption(BucketOf(top_).c_str(), kEndPointOption, (host + port).c_str());
  return S_OK;
}

}  // namespace zandrel
