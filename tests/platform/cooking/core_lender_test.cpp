/*
 * Checks two ways of lending processor cores: slots kept in a folder, which separate lenders and
 * processes share, and a count held by one lender. In both, TryBorrow answers at once with a loan
 * or with null when no core is free. A core is free again once its loan is destroyed, and a slot
 * also when the process that held it dies.
 */
#include "platform/cooking/core_lender.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/testing.h"

namespace zandrel {
namespace {

TEST(CoreSlots, LendersOfOneFolderShareItsCoresAsProcessesWould) {
  const FileSystemPath folder = TestFolder() / "site/cores";
  // Two lenders open their slot files apart, as two processes do.
  const auto first = MakeCoreSlots(folder, 2);
  const auto second = MakeCoreSlots(folder, 2);
  std::unique_ptr<CoreLoan> a = first->TryBorrow();
  std::unique_ptr<CoreLoan> b = second->TryBorrow();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(first->TryBorrow(), nullptr);
  EXPECT_EQ(second->TryBorrow(), nullptr);
  b.reset();
  // The second lender gave this core back, yet the first one gets it: what is free is decided by
  // the folder.
  EXPECT_NE(first->TryBorrow(), nullptr);

  struct stat status {};
  ASSERT_EQ(stat(folder.Native().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700U);
}

TEST(CoreSlots, ACoreComesBackWhenItsHolderIsKilled) {
  const auto lender = MakeCoreSlots(TestFolder() / "cores", 1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    const std::unique_ptr<CoreLoan> loan = lender->TryBorrow();
    const char borrowed = loan != nullptr;
    // The child reports one byte, then sleeps with the loan in hand, so that it is killed while it
    // still holds the core.
    if (write(ready[1], &borrowed, 1) == 1) sleep(60);
    _exit(1);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking.
  close(ready[1]);
  char borrowed = 0;
  EXPECT_EQ(read(ready[0], &borrowed, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(borrowed);
  EXPECT_EQ(lender->TryBorrow(), nullptr);
  kill(child, SIGKILL);
  // Waiting first makes sure that the child has ended before its core is asked for again.
  waitpid(child, nullptr, 0);
  EXPECT_NE(lender->TryBorrow(), nullptr);
}

TEST(CoreCount, LendsEachCoreOnce) {
  const auto lender = MakeCoreCount(2);
  std::unique_ptr<CoreLoan> a = lender->TryBorrow();
  const std::unique_ptr<CoreLoan> b = lender->TryBorrow();
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(lender->TryBorrow(), nullptr);
  a.reset();
  EXPECT_NE(lender->TryBorrow(), nullptr);
}

}  // namespace
}  // namespace zandrel
