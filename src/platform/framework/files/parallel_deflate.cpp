#include "platform/framework/files/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"

namespace zandrel {
namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr size_t kDictionaryBytes = size_t{32} << 10;  // Deflate's window.
constexpr int kBlocksWaitingPerThread = 2;
// Room beyond zlib's bound for the empty stored block that ends a block on a byte.
constexpr size_t kFlushMarkerBytes = 16;
// zlib's level 9 looks for each match among up to 4,096 earlier strings that begin alike. In the files of a table,
// whose rows repeat the same few bytes, most of those are tried in vain: on 16 MB of a shapefile's DBF that level took
// 3.8 s where a search of 256 took 0.7 s, for 2.8% fewer bytes, and on its SHP 7.5 s against 1.9 s, for 0.6%. So
// level 9 is zlib's but for the length of that search. deflateTune takes the other three of zlib's own level 9.
constexpr int kLevel9GoodLength = 32;
constexpr int kLevel9MaxLazy = 258;
constexpr int kLevel9NiceLength = 258;
constexpr int kLevel9LongestSearch = 256;

struct Block {
  std::string deflated;
  uint32_t crc32 = 0;
  size_t size = 0;
};

// The bytes of block `index` and the dictionary before them, deflated; the last block ends the stream.
HRESULT DeflateBlock(const File& file, int64_t file_size, int64_t index, int level, Block& block) {
  const int64_t start = index * static_cast<int64_t>(kBlockBytes);
  const size_t dictionary = static_cast<size_t>(std::min<int64_t>(start, kDictionaryBytes));
  block.size = static_cast<size_t>(std::min<int64_t>(file_size - start, kBlockBytes));
  const bool last = start + static_cast<int64_t>(block.size) >= file_size;
  std::string input(dictionary + block.size, '\0');
  if (!input.empty())
    RETURN_IF_FAILED(file.ReadAt(start - static_cast<int64_t>(dictionary), input.data(), input.size()));
  auto* const bytes = reinterpret_cast<Bytef*>(input.data());
  block.crc32 = static_cast<uint32_t>(crc32(0, bytes + dictionary, static_cast<uInt>(block.size)));

  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(E_OUTOFMEMORY, "No memory to compress '{}'.", file.Path().Text());
  }
  int status = level == 9
                   ? deflateTune(&stream, kLevel9GoodLength, kLevel9MaxLazy, kLevel9NiceLength, kLevel9LongestSearch)
                   : Z_OK;
  if (status == Z_OK && dictionary > 0) status = deflateSetDictionary(&stream, bytes, static_cast<uInt>(dictionary));
  block.deflated.resize(deflateBound(&stream, block.size) + kFlushMarkerBytes);
  stream.next_in = bytes + dictionary;
  stream.avail_in = static_cast<uInt>(block.size);
  stream.next_out = reinterpret_cast<Bytef*>(block.deflated.data());
  stream.avail_out = static_cast<uInt>(block.deflated.size());
  if (status == Z_OK) status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool whole = last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
  block.deflated.resize(block.deflated.size() - stream.avail_out);
  deflateEnd(&stream);
  return whole ? S_OK : Fail(E_FAIL, "'{}' could not be compressed (zlib status {}).", file.Path().Text(), status);
}

// Workers take blocks in order and leave them for the sink, which hands them on in order.
class BlockQueue {
 public:
  BlockQueue(const File& file, int64_t file_size, int level, int window)
      : file_(file),
        file_size_(file_size),
        level_(level),
        window_(window),
        count_(std::max<int64_t>(1, (file_size + kBlockBytes - 1) / kBlockBytes)) {}

  int64_t Count() const { return count_; }

  void Work() {
    for (;;) {
      int64_t index = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || next_ >= count_ || next_ < handed_on_ + window_; });
        if (stopped_ || next_ >= count_) return;
        index = next_++;
      }
      Block block;
      const HRESULT hr = DeflateBlock(file_, file_size_, index, level_, block);
      const std::lock_guard lock(mutex_);
      if (FAILED(hr) && SUCCEEDED(failure_)) {
        failure_ = hr;
        reason_ = GetErrorDescription();
        stopped_ = true;
      }
      done_.emplace(index, std::move(block));
      changed_.notify_all();
    }
  }

  // S_FALSE once the workers have stopped for a failure, which `Failure` then reports.
  HRESULT Take(int64_t index, Block& block) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || done_.contains(index); });
    if (stopped_) return S_FALSE;
    block = std::move(done_.at(index));
    done_.erase(index);
    ++handed_on_;
    changed_.notify_all();
    return S_OK;
  }

  void Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  HRESULT Failure() const { return FAILED(failure_) ? Fail(failure_, "{}", reason_) : S_OK; }

 private:
  const File& file_;
  const int64_t file_size_;
  const int level_;
  const int64_t window_;
  const int64_t count_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t next_ = 0;       // The next block that a worker takes.
  int64_t handed_on_ = 0;  // The blocks before this one are the sink's.
  std::map<int64_t, Block> done_;
  bool stopped_ = false;
  HRESULT failure_ = S_OK;
  std::string reason_;
};

}  // namespace

HRESULT DeflateInBlocks(const FileSystemPath& file, int level, int threads,
                        const std::function<HRESULT(std::string_view deflated)>& sink, DeflatedFile& deflated) {
  if (level < 1 || level > 9) return Fail(E_INVALIDARG, "The Deflate level {} is not one of 1 to 9.", level);
  File input;
  int64_t size = 0;
  RETURN_IF_FAILED(input.Open(file, File::Mode::kRead));
  RETURN_IF_FAILED(input.Size(size));

  BlockQueue queue(input, size, level, kBlocksWaitingPerThread * std::max(threads, 1));
  std::vector<std::jthread> workers;
  const int64_t worker_count = std::clamp<int64_t>(threads, 1, queue.Count());
  for (int64_t i = 0; i < worker_count; ++i) workers.emplace_back([&queue] { queue.Work(); });

  deflated = {.size = size};
  HRESULT hr = S_OK;
  for (int64_t index = 0; index < queue.Count() && SUCCEEDED(hr); ++index) {
    Block block;
    if (queue.Take(index, block) != S_OK) break;
    hr = sink(block.deflated);
    deflated.crc32 = static_cast<uint32_t>(crc32_combine(deflated.crc32, block.crc32, block.size));
  }
  queue.Stop();
  workers.clear();
  RETURN_IF_FAILED(hr);
  return queue.Failure();
}

}  // namespace zandrel
