#pragma once

#include <memory>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A core that one thread may keep busy for as long as the loan lives.
class CoreLoan {
 public:
  virtual ~CoreLoan() = default;
};

// Lends cores to the threads that ask, each core to one of them at a time.
class CoreLender {
 public:
  virtual ~CoreLender() = default;
  // Null when every core is lent. It never waits.
  virtual std::unique_ptr<CoreLoan> TryBorrow() = 0;
};

// So many cores, for the threads of this process.
std::shared_ptr<CoreLender> MakeCoreCount(int cores);

// The machine's cores, shared by every process that names the same folder: each is an exclusive lock on a file of the
// folder, which the loan or the death of its process gives back. The folder is made when it is missing. `cores` of 0
// stands for the machine's count.
std::shared_ptr<CoreLender> MakeCoreSlots(FileSystemPath folder, int cores = 0);

}  // namespace zandrel
