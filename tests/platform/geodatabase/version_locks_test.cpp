/*
 * Checks that two connections to one geodatabase file respect each other's locks on a version. The
 * fixture opens the file twice, and the tests take a lock through one workspace and then try it
 * through the other. A session lock is bound to a session GUID, while an applock is either shared
 * or exclusive.
 */
#include "platform/geodatabase/version_locks.h"

#include "platform/geodatabase/errors.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr GUID kVersion = "{5B0F4C1E-0000-4000-8000-000000000001}"_guid;
constexpr GUID kAnn = "{5B0F4C1E-0000-4000-8000-0000000000A1}"_guid;
constexpr GUID kBob = "{5B0F4C1E-0000-4000-8000-0000000000B2}"_guid;

class VersionLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, path_, first_));
    ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, path_, second_));
  }

  FileSystemPath path_ = TestFolder() / "managed.gpkg";
  WorkspacePtr first_;
  WorkspacePtr second_;
};

TEST_F(VersionLocksTest, ASessionHoldsItsVersionAgainstOthersAndItself) {
  ServiceSessionLock ann;
  ASSERT_OK(ann.Acquire(*first_, kVersion, kAnn));
  EXPECT_EQ(ann.Acquire(*first_, kVersion, kAnn), GDB_E_SESSION_ALREADY_HELD);

  ServiceSessionLock again;
  EXPECT_EQ(again.Acquire(*second_, kVersion, kAnn), GDB_E_SESSION_ALREADY_HELD);
  ServiceSessionLock bob;
  EXPECT_EQ(bob.Acquire(*second_, kVersion, kBob), GDB_E_SESSION_REFUSED);
  EXPECT_FALSE(bob.IsHeld());
  EXPECT_OK(bob.Acquire(*second_, "{5B0F4C1E-0000-4000-8000-000000000002}"_guid, kBob));  // Another version.
  // An empty session GUID is turned down as an argument, even though ann's lock would refuse bob
  // here anyway.
  EXPECT_EQ(bob.Acquire(*second_, kVersion, GUID{}), E_INVALIDARG);

  ann.Release();
  // Releasing a lock that is no longer held does nothing, so callers need not track whether they
  // have released.
  ann.Release();
  EXPECT_OK(bob.Acquire(*second_, kVersion, kBob));
  EXPECT_EQ(ann.Acquire(*first_, kVersion, kAnn), GDB_E_SESSION_REFUSED);
  EXPECT_TRUE((TestFolder() / "managed.gpkg.locks").IsDirectory());
}

TEST_F(VersionLocksTest, AnApplockIsSharedOrExclusiveAndNeverWaits) {
  AutoApplock shared_a;
  AutoApplock shared_b;
  AutoApplock exclusive;
  ASSERT_OK(shared_a.StartApplock(*first_, kVersion, false));
  ASSERT_OK(shared_b.StartApplock(*second_, kVersion, false));
  // Two shared holders on two connections block an exclusive one, and the attempt fails at once.
  // Both must stop before line-by-line retrying can succeed.
  EXPECT_EQ(exclusive.StartApplock(*second_, kVersion, true), E_SHARINGVIOLATION);
  shared_a.StopApplock();
  shared_b.StopApplock();
  ASSERT_OK(exclusive.StartApplock(*second_, kVersion, true));
  EXPECT_EQ(shared_a.StartApplock(*first_, kVersion, false), E_SHARINGVIOLATION);
  EXPECT_FALSE(shared_a.IsHeld());
}

}  // namespace
}  // namespace zandrel
