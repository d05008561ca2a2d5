#include "platform/framework/files/file.h"
#include "platform/framework/files/temp_folder.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

std::vector<FileSystemPath> FilesBelow(const FileSystemPath& folder) {
  std::vector<FileSystemPath> files;
  EXPECT_OK(folder.ListFilesRecursively(files));
  return files;
}

TEST(FileSystemPath, FindsAnEntryWhateverItsCaseAndSlashes) {
  const FileSystemPath file = WriteTestFile("Cache/Layers/conf.xml", "old");
  ASSERT_OK((TestFolder() / "cache\\LAYERS\\Conf.xml").Write("new"));
  EXPECT_THAT(FilesBelow(TestFolder()), ElementsAre(file));
  EXPECT_EQ(ReadTestFile(file), "new");
  EXPECT_FALSE((file.Parent().CaseSensitive() / "Conf.xml").Exists());
}

TEST(FileSystemPath, ANameFromOutsideCannotLeaveItsParent) {
  const FileSystemPath root = "/srv/cache";
  FileSystemPath joined;
  for (const std::string_view name : {"", ".", "..", "../x", "a/../../x", "a\\..\\..", "/etc"}) {
    EXPECT_EQ(root.Child(name, joined), E_INVALIDARG) << name;
    EXPECT_EQ(root.Descendant(name, joined), E_INVALIDARG) << name;
  }
  EXPECT_EQ(root.Child("a/b", joined), E_INVALIDARG);
  ASSERT_OK(root.Descendant("a\\b..c", joined));
  EXPECT_EQ(joined.Text(), "/srv/cache/a/b..c");
  EXPECT_TRUE(joined.IsWithin(root));
  EXPECT_FALSE(FileSystemPath("/srv/cache2").IsWithin(root));
  EXPECT_FALSE(FileSystemPath("/srv/cache/../x").IsWithin(root));
}

TEST(FileSystemPath, CopiesMovesAndDeletesTrees) {
  WriteTestFile("a/x/one.BUNDLE", "1");
  WriteTestFile("a/x/two.txt", "");
  const FileSystemPath a = TestFolder() / "a";
  const FileSystemPath b = TestFolder() / "b";
  ASSERT_OK(a.CopyTo(b));
  EXPECT_EQ(a.CopyTo(a / "inside"), E_INVALIDARG);
  EXPECT_EQ(a.MoveTo(b), E_ALREADYEXISTS);
  EXPECT_EQ(b.CreateDirectory(), E_ALREADYEXISTS);
  ASSERT_OK(a.DeleteTree());
  ASSERT_OK(b.MoveTo(a));

  std::vector<FileSystemPath> bundles;
  ASSERT_OK((a / "x").List(bundles, "*.bundle"));
  ASSERT_THAT(bundles, ElementsAre(a / "x/one.BUNDLE"));
  EXPECT_EQ(ReadTestFile(bundles[0]), "1");
}

TEST(ReplacementFile, LeavesNoTraceUnlessCommitted) {
  const FileSystemPath target = WriteTestFile("conf.xml", "old");
  {
    ReplacementFile file;
    ASSERT_OK(file.Open(target));
    ASSERT_OK(file.Contents().Write("half"));
    TempFolder folder;
    ASSERT_OK(folder.Create(TestFolder()));
    ASSERT_OK((folder.Path() / "scratch").Write("x"));
  }
  EXPECT_THAT(FilesBelow(TestFolder()), ElementsAre(target));
  EXPECT_EQ(ReadTestFile(target), "old");
}

TEST(File, ReportsAHeldLockAndAFullDisk) {
  File first;
  File second;
  ASSERT_OK(first.Open(TestFolder() / "lock", File::Mode::kOpenOrCreate));
  ASSERT_OK(second.Open(TestFolder() / "lock", File::Mode::kOpenOrCreate));
  ASSERT_OK(first.TryLock(File::LockKind::kExclusive));
  EXPECT_EQ(second.TryLock(File::LockKind::kShared), E_SHARINGVIOLATION);
  first.Close();
  EXPECT_OK(second.TryLock(File::LockKind::kShared));

  ASSERT_OK(first.Open("/dev/full", File::Mode::kUpdate));
  EXPECT_EQ(first.Write("x"), E_DISKFULL);
}

}  // namespace
}  // namespace zandrel
