#include "server/rest/description_cache.h"

#include "platform/framework/files/file.h"
#include "server/rest/hosted_features.h"

namespace zandrel::server {
namespace {

// More services than this are not described often enough to be worth keeping.
constexpr size_t kMostEntries = 256;
// The header of the database holds its change counter; that of the log its checkpoint number and salts.
constexpr size_t kDatabaseHeaderBytes = 100;
constexpr size_t kLogHeaderBytes = 32;

// The length of a file and its first bytes; nothing for one that is not there.
void AddHead(const FileSystemPath& path, size_t bytes, std::string& stamp) {
  File file;
  int64_t size = 0;
  if (FAILED(file.Open(path, File::Mode::kRead)) || FAILED(file.Size(size))) {
    ClearErrorInfo();
    stamp += "-\n";
    return;
  }
  std::string head(std::min<int64_t>(size, static_cast<int64_t>(bytes)), '\0');
  if (FAILED(file.ReadAt(0, head.data(), head.size()))) {
    ClearErrorInfo();
    head.clear();
  }
  stamp += fmt::format("{}:{}\n", size, head);
}

}  // namespace

HRESULT DescriptionCache::Stamp(DataStoreRegistry& data_stores, const Service& service, std::string& stamp) {
  FileSystemPath database;
  const HRESULT in_file = data_stores.DatabaseFile(HostedFeatures::DataStoreOf(service), database);
  RETURN_IF_FAILED(in_file);
  if (in_file == S_FALSE) return S_FALSE;
  stamp = service.configuration.ToString() + '\n' + database.Text() + '\n';
  AddHead(database, kDatabaseHeaderBytes, stamp);
  AddHead(FileSystemPath(database.Text() + "-wal"), kLogHeaderBytes, stamp);
  return S_OK;
}

HRESULT DescriptionCache::Describe(DataStoreRegistry& data_stores, const Service& service, JsonObject& description) {
  const std::string key = service.Id().AdminPath();
  std::string stamp;
  const HRESULT stamped = Stamp(data_stores, service, stamp);
  RETURN_IF_FAILED(stamped);
  HostedFeatures features;
  if (stamped == S_FALSE) {
    RETURN_IF_FAILED(features.Open(data_stores, service));
    return features.DescribeService(description);
  }
  std::shared_ptr<const Entry> kept;
  if (const std::lock_guard lock(mutex_); entries_.contains(key)) kept = entries_.at(key);
  if (kept && kept->stamp == stamp) {
    description = kept->description.Clone();
    return S_OK;
  }

  RETURN_IF_FAILED(features.Open(data_stores, service));
  RETURN_IF_FAILED(features.DescribeService(description));
  // It was read after the stamp was taken, so it is at least as new; a change in between makes the next stamp differ.
  auto entry = std::make_shared<const Entry>(Entry{std::move(stamp), description.Clone()});
  const std::lock_guard lock(mutex_);
  if (entries_.size() >= kMostEntries) entries_.clear();
  entries_[key] = std::move(entry);
  return S_OK;
}

}  // namespace zandrel::server
