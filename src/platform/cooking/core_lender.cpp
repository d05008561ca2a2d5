/*
 * Lends cores in two ways behind one interface: by an atomic counter within a process, or by
 * exclusive locks on numbered files that processes share. Borrowing moves a unit or a locked file
 * into a loan, and destroying the loan gives it back. Loans hold no reference to their lender and
 * may outlive it.
 */
#include "platform/cooking/core_lender.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/framework/files/file.h"

namespace zandrel {
namespace {

class CountedLoan final : public CoreLoan {
 public:
  explicit CountedLoan(std::shared_ptr<std::atomic<int>> free) : free_(std::move(free)) {}
  ~CountedLoan() override { ++*free_; }

 private:
  std::shared_ptr<std::atomic<int>> free_;
};

class CoreCount final : public CoreLender {
 public:
  explicit CoreCount(int cores) : free_(std::make_shared<std::atomic<int>>(cores)) {}

  std::unique_ptr<CoreLoan> TryBorrow() override {
    // A failed exchange reloads `free` with the current count, which is tested again before the
    // next try, so borrowing never takes the count below zero.
    for (int free = *free_; free > 0;) {
      if (free_->compare_exchange_weak(free, free - 1)) return std::make_unique<CountedLoan>(free_);
    }
    return nullptr;
  }

 private:
  std::shared_ptr<std::atomic<int>> free_;
};

class SlotLoan final : public CoreLoan {
 public:
  explicit SlotLoan(File slot) : slot_(std::move(slot)) {}

 private:
  File slot_;  // Closing it gives the lock back.
};

class CoreSlots final : public CoreLender {
 public:
  CoreSlots(FileSystemPath folder, int cores) : folder_(std::move(folder)), cores_(cores) {}

  std::unique_ptr<CoreLoan> TryBorrow() override {
    std::call_once(folder_made_, [this] {
      // The result of `mkdir` is ignored because the folder may exist already. If it could not be
      // made, opening a slot fails and nothing is lent.
      if (SUCCEEDED(folder_.Parent().CreateDirectories())) mkdir(folder_.Native().c_str(), 0700);
    });
    // Each process begins its search elsewhere, so that they seldom try the same slots.
    const int first = next_.fetch_add(1) % cores_;
    // With 4 cores and a counter at 6, the slots are tried in the order 2, 3, 0, 1.
    for (int i = 0; i < cores_; ++i) {
      File slot;
      const FileSystemPath path = folder_ / ("core" + std::to_string((first + i) % cores_));
      if (FAILED(slot.Open(path, File::Mode::kOpenOrCreate, 0600))) return nullptr;
      if (SUCCEEDED(slot.TryLock(File::LockKind::kExclusive))) return std::make_unique<SlotLoan>(std::move(slot));
    }
    return nullptr;
  }

 private:
  const FileSystemPath folder_;
  const int cores_;
  std::once_flag folder_made_;
  std::atomic<int> next_ = static_cast<int>(getpid() % 4096);
};

}  // namespace

std::shared_ptr<CoreLender> MakeCoreCount(int cores) { return std::make_shared<CoreCount>(cores); }

std::shared_ptr<CoreLender> MakeCoreSlots(FileSystemPath folder, int cores) {
  if (cores <= 0) cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return std::make_shared<CoreSlots>(std::move(folder), cores);
}

}  // namespace zandrel
