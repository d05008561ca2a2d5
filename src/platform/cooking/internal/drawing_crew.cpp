#include "platform/cooking/internal/drawing_crew.h"

#include <cpl_error.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"

namespace zandrel {

// Keeps what the library of rasters says on a helper's thread, for the thread that runs the crew.
struct RasterNoteCollector {
  explicit RasterNoteCollector(DrawingCrew& crew) { CPLPushErrorHandlerEx(Collect, &crew); }
  RasterNoteCollector(const RasterNoteCollector&) = delete;
  RasterNoteCollector& operator=(const RasterNoteCollector&) = delete;
  ~RasterNoteCollector() { CPLPopErrorHandler(); }

  static void Collect(CPLErr severity, CPLErrorNum number, const char* text) {
    if (severity < CE_Warning) return;
    auto& crew = *static_cast<DrawingCrew*>(CPLGetErrorHandlerUserData());
    const std::lock_guard lock(crew.notes_mutex_);
    crew.notes_.push_back({static_cast<int>(number), text});
  }
};

namespace {

// Threads of one cooker, the calling one among them.
constexpr size_t kMaxThreads = 64;
// How often a busy crew asks again for a core, once it has been refused one.
constexpr Duration kHireInterval = std::chrono::milliseconds(50);
// Blocks that may be drawn ahead of the oldest one not stored, for each thread.
constexpr int64_t kBlocksAheadPerThread = 4;

}  // namespace

HRESULT DrawingCrew::Run(BlockSource& source, CookPosition& stop) {
  const std::unique_ptr<CoreLoan> own_core = lender_.TryBorrow();
  original_ = &source;
  Work(source);

  std::unique_lock lock(mutex_);
  while (!helpers_.empty()) {
    std::vector<std::thread> helpers = std::exchange(helpers_, {});
    lock.unlock();
    for (std::thread& helper : helpers) helper.join();
    lock.lock();
  }
  lock.unlock();
  // Every helper has ended. What they heard is said as warnings, which is all that it is taken for, and so that no
  // failure of another thread seems to be this one's.
  for (const Note& note : std::exchange(notes_, {})) CPLError(CE_Warning, note.number, "%s", note.text.c_str());
  stop = stop_;
  const bool store_failed = FAILED(store_result_);
  if (store_failed || FAILED(take_result_)) SetErrorInfo(store_failed ? store_failure_ : take_failure_);
  return store_failed ? store_result_ : take_result_;
}

void DrawingCrew::Work(BlockSource& source) {
  BlockDrawer drawer(job_, source);
  while (true) {
    TileBlock block;
    int64_t number = 0;
    HRESULT fetched = S_OK;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] {
        return taking_ended_ || taken_ < stored_ + kBlocksAheadPerThread * static_cast<int64_t>(helpers_.size() + 1);
      });
      if (taking_ended_) return;
      const HRESULT hr = queue_.Take(std::numeric_limits<int64_t>::max(), job_.cancel, block);
      if (hr != S_OK) {
        taking_ended_ = true;
        take_result_ = SUCCEEDED(hr) ? S_OK : hr;
        if (FAILED(hr)) take_failure_ = GetErrorInfo();
        room_.notify_all();
        return;
      }
      number = taken_++;
      // The store's copy of a bundle comes before anything reads the local one, so the first of its blocks brings it.
      fetched = writer_.Fetch(block);
      HireIfNeeded();
    }

    DrawnBlock drawn{.position = block.position, .hr = fetched};
    if (SUCCEEDED(fetched)) {
      drawn.hr = CatchExceptions([&] {
        drawer.Draw(block, drawn);
        return drawn.hr;
      });
    }
    Hand(number, std::move(drawn));
  }
}

void DrawingCrew::HireIfNeeded() {
  if (helpers_.size() + 1 >= kMaxThreads || SteadyNow() < next_hire_ || !queue_.MayHaveMore()) return;
  std::unique_ptr<CoreLoan> loan = lender_.TryBorrow();
  if (!loan) {
    next_hire_ = SteadyNow() + kHireInterval;
    return;
  }
  try {
    helpers_.emplace_back([this, loan = std::move(loan)]() mutable { Help(std::move(loan)); });
  } catch (const std::system_error&) {
    // One thread fewer, and no new one for a while: the loan went back with the lambda.
    next_hire_ = SteadyNow() + kHireInterval;
  }
}

// The core is held for as long as the thread works.
void DrawingCrew::Help([[maybe_unused]] std::unique_ptr<CoreLoan> core) {
  const RasterNoteCollector notes(*this);
  std::unique_ptr<BlockSource> source;
  // A helper that cannot be equipped leaves the work to the others.
  if (SUCCEEDED(CatchExceptions([&] { return original_->Copy(source); }))) Work(*source);
}

void DrawingCrew::Hand(int64_t number, DrawnBlock drawn) {
  std::unique_lock lock(mutex_);
  drawn_.emplace(number, std::move(drawn));
  if (storing_) return;
  storing_ = true;
  for (auto next = drawn_.find(stored_); next != drawn_.end(); next = drawn_.find(stored_)) {
    DrawnBlock block = std::move(next->second);
    drawn_.erase(next);
    const bool after_failure = FAILED(store_result_);
    lock.unlock();
    const HRESULT hr = after_failure ? S_OK : writer_.Store(block);
    lock.lock();
    if (FAILED(hr)) {
      store_result_ = hr;
      store_failure_ = FAILED(block.hr) ? block.failure : GetErrorInfo();
      stop_ = block.position;
      taking_ended_ = true;
    }
    ++stored_;
    room_.notify_all();
  }
  storing_ = false;
}

}  // namespace zandrel
