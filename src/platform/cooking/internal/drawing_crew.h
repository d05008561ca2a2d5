#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/cooking/core_lender.h"
#include "platform/cooking/internal/block_writer.h"
#include "platform/framework/clock.h"

namespace zandrel {

// Draws the blocks of a queue on the calling thread and on as many more as a lender has cores for, while the work
// lasts. Whichever thread finishes the oldest block that is not yet stored stores it and those drawn after it, so that
// the tiles reach the writer in the order of the queue, as they would from one thread. A failure stops the taking of
// blocks; those before it in the queue are stored, and those after it are not.
class DrawingCrew {
 public:
  DrawingCrew(const BlockJob& job, BlockQueue& queue, BlockWriter& writer, CoreLender& lender)
      : job_(job), queue_(queue), writer_(writer), lender_(lender) {}
  DrawingCrew(const DrawingCrew&) = delete;
  DrawingCrew& operator=(const DrawingCrew&) = delete;

  // Returns when every thread has ended, with the first failure in the queue's order, or else that of taking a block.
  // `stop` is the failed block's place, or "done". What the library of rasters says on other threads is said again
  // on this one at the end.
  HRESULT Run(BlockSource& source, CookPosition& stop);

 private:
  friend struct RasterNoteCollector;
  struct Note {
    int number;
    std::string text;
  };

  void Work(BlockSource& source);
  void Help(std::unique_ptr<CoreLoan> core);
  // Called with the lock held, after a block was taken.
  void HireIfNeeded();
  void Hand(int64_t number, DrawnBlock drawn);

  const BlockJob& job_;
  BlockQueue& queue_;
  BlockWriter& writer_;
  CoreLender& lender_;

  const BlockSource* original_ = nullptr;  // The calling thread's, which the helpers copy.

  std::mutex mutex_;  // Guards all that follows.
  std::condition_variable room_;
  std::vector<std::thread> helpers_;
  Duration next_hire_{};         // When to ask for a core again.
  bool taking_ended_ = false;    // No thread takes another block.
  HRESULT take_result_ = S_OK;   // Why taking ended, when it was not for a stored failure.
  HRESULT store_result_ = S_OK;  // The first stored failure.
  std::optional<ErrorInfo> take_failure_;
  std::optional<ErrorInfo> store_failure_;
  CookPosition stop_;
  int64_t taken_ = 0;   // Blocks taken, which are numbered in that order.
  int64_t stored_ = 0;  // The number of the next block to store.
  bool storing_ = false;
  std::map<int64_t, DrawnBlock> drawn_;  // Drawn and waiting for the blocks before them.

  // Apart, because the library may speak while a helper holds the lock above.
  std::mutex notes_mutex_;
  std::vector<Note> notes_;
};

}  // namespace zandrel
