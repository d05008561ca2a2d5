/*
 * Copies the files of a zipped scene package from an object store back into it as separate
 * objects. The package is downloaded to a scratch folder and its entry names are checked; then
 * reader threads unpack entries into a bounded queue and writer threads store them. The queue also
 * carries the end of the work and the first failure with its text, so that one thread's error
 * stops the others and reaches the calling thread. That thread polls for cancellation and joins
 * the rest before it reports.
 */
#include "platform/client/cloud/publish_slpk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/client/admin/data_store_item.h"
#include "platform/client/cloud/cloud_store.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

struct Entry {
  std::string key;
  std::string bytes;
};

// Entries on their way from the readers to the writers; it holds a few at a time, so that memory stays bounded.
class EntryQueue {
 public:
  explicit EntryQueue(size_t capacity) : capacity_(capacity) {}

  bool Push(Entry entry) {
    std::unique_lock lock(mutex_);
    // A full queue holds a reader back until a writer takes an entry. A failure has to end the
    // wait too, since after one there may be no writer left to make room.
    room_.wait(lock, [&] { return queue_.size() < capacity_ || failed_; });
    if (failed_) return false;
    queue_.push_back(std::move(entry));
    ready_.notify_one();
    return true;
  }
  std::optional<Entry> Pop() {
    std::unique_lock lock(mutex_);
    // Entries still queued are handed out after the last reader is done, but a failure drops them.
    // Without the test of the reader count, writers would wait forever on an empty queue.
    ready_.wait(lock, [&] { return !queue_.empty() || readers_left_ == 0 || failed_; });
    if (failed_ || queue_.empty()) return std::nullopt;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return entry;
  }
  // Takes no lock, so it has to be called before the threads start. With the count still 0, a
  // writer would take the empty queue for the end.
  void SetReaders(int readers) { readers_left_ = readers; }
  void ReaderDone() {
    std::lock_guard lock(mutex_);
    --readers_left_;
    // Each waiting writer has to see the end, so waking one would not do.
    ready_.notify_all();
  }
  void Fail(HRESULT hr, std::string description) {
    std::lock_guard lock(mutex_);
    if (!failed_) {
      failed_ = true;
      failure_ = hr;
      description_ = std::move(description);
    }
    ready_.notify_all();
    room_.notify_all();
  }
  // Reads without the lock, so the threads have to be joined first.
  bool Failed(HRESULT& hr, std::string& description) const {
    hr = failure_;
    description = description_;
    return failed_;
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Entry> queue_;
  int readers_left_ = 0;
  bool failed_ = false;
  HRESULT failure_ = S_OK;
  std::string description_;
};

HRESULT CheckEntries(const std::vector<ZipEntry>& entries) {
  // This root only gives the names something to be resolved against: "../x" would lead out of it
  // and fails the whole package.
  const FileSystemPath tree("/tree");
  for (const ZipEntry& entry : entries) {
    FileSystemPath inside;
    if (FAILED(tree.Descendant(entry.name, inside))) {
      return Fail(E_INVALIDARG, "The package's entry '{}' would lead out of the object tree.", entry.name);
    }
  }
  return S_OK;
}

// A reader's share of the entries: every `step`th from `first`, each under `output` in the store.
void ReadEntries(const FileSystemPath& package, const std::vector<ZipEntry>& entries, const std::string& output,
                 size_t first, size_t step, EntryQueue& queue) {
  // Each reader opens the package itself, so no ZipReader is shared between threads. With 3
  // readers and 8 entries, the reader that starts at 1 takes entries 1, 4 and 7.
  ZipReader reader;
  if (FAILED(reader.Open(package))) {
    queue.Fail(E_FAIL, GetErrorDescription());
  } else {
    for (size_t i = first; i < entries.size(); i += step) {
      // Backslashes become slashes in the key only; the entry is read by the name it has in the
      // package.
      Entry entry{output + "/" + ReplaceAll(entries[i].name, "\\", "/"), {}};
      if (FAILED(reader.Read(entries[i].name, entry.bytes))) {
        queue.Fail(E_FAIL, GetErrorDescription());
        break;
      }
      if (!queue.Push(std::move(entry))) break;
    }
  }
  // Reached after a failure as well, so that the count of readers comes down on each path.
  queue.ReaderDone();
}

void WriteEntries(const CloudStore& store, EntryQueue& queue) {
  while (std::optional<Entry> entry = queue.Pop()) {
    if (FAILED(store.Write(entry->key, entry->bytes))) {
      queue.Fail(E_FAIL, GetErrorDescription());
      break;
    }
  }
}

// The package downloaded into the scratch folder, and its files, each checked to stay inside the tree.
HRESULT DownloadPackage(const CloudStore& store, std::string_view package_path, const FileSystemPath& package,
                        std::vector<ZipEntry>& entries) {
  RETURN_IF_FAILED(store.Download(Trim(package_path, "/"), package));
  {
    ZipReader reader;
    RETURN_IF_FAILED(reader.Open(package));
    entries = reader.Entries();
  }
  std::erase_if(entries, [](const ZipEntry& entry) { return entry.is_folder; });
  return CheckEntries(entries);
}

// Readers and writers copy the entries side by side. The run's cancellation is asked for on this, the tool's, thread;
// it stops the readers and writers.
HRESULT CopyEntries(const CloudStore& store, const FileSystemPath& package, const std::vector<ZipEntry>& entries,
                    const std::string& output, const ServerMsgMgr* messages, int readers, int writers) {
  const int reader_count = std::max(1, readers);
  const int writer_count = std::max(1, writers);
  // Two places for each writer: with 4 writers, readers wait once 8 entries are queued.
  EntryQueue queue(static_cast<size_t>(2 * writer_count));
  queue.SetReaders(reader_count);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(reader_count) + static_cast<size_t>(writer_count));
  // Counts the threads still at work, so that this thread can poll for cancellation instead of
  // blocking in a join.
  std::atomic<int> running = reader_count + writer_count;
  for (int r = 0; r < reader_count; ++r) {
    threads.emplace_back([&, r] {
      ReadEntries(package, entries, output, static_cast<size_t>(r), static_cast<size_t>(reader_count), queue);
      --running;
    });
  }
  for (int w = 0; w < writer_count; ++w) {
    threads.emplace_back([&] {
      WriteEntries(store, queue);
      --running;
    });
  }
  while (running > 0) {
    if (messages != nullptr && FAILED(messages->CheckTrackCancel())) {
      queue.Fail(E_ABORT, GetErrorDescription());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The threads use this function's locals, so it cannot return before them. After a cancellation,
  // each still finishes the read or write it is in.
  for (std::thread& thread : threads) thread.join();
  HRESULT failure = S_OK;
  std::string description;
  // The reader's or the store's own words; the caller says what could not be done.
  if (queue.Failed(failure, description)) return Fail(failure, "{}", description);
  return S_OK;
}

}  // namespace

bool publish_slpk(std::string_view connection, std::string_view bucket, std::string_view package_path,
                  std::string_view output_path, const ServerMsgMgr* messages, int readers, int writers) {
  const HRESULT hr = CatchExceptions([&]() -> HRESULT {
    const DataStoreItem item{
        {{"path", "/cloudStores/publish"},
         {"info", JsonObject{{"connectionString", std::string(connection)}, {"objectStore", std::string(bucket)}}}}};
    std::shared_ptr<CloudStore> store;
    RETURN_IF_FAILED(CloudStore::Open(item, store));
    const std::string output(Trim(output_path, "/"));
    if (output.empty()) return Fail(E_INVALIDARG, "The object tree needs a place in the store.");

    TempFolder scratch;
    RETURN_IF_FAILED(scratch.Create());
    // CopyEntries joins its readers before it returns, so the scratch folder outlives their use of
    // the package.
    const FileSystemPath package = scratch.Path() / "package.slpk";
    std::vector<ZipEntry> entries;
    RETURN_IF_FAILED(DownloadPackage(*store, package_path, package, entries));
    return CopyEntries(*store, package, entries, output, messages, readers, writers);
  });
  return SUCCEEDED(hr);
}

}  // namespace zandrel
