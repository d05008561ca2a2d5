/*
 * Tests three guards that undo something when their scope ends: overridden server properties, a
 * file that is about to be rewritten, and a temporary folder. Each test changes state inside an
 * inner block and looks at the result after it, since the work under test is done by the
 * destructors. Commit() on a backup, or clearing the path of a folder, tells the guard to leave
 * things as they are.
 */
#include <sys/stat.h>

#include "module/scopes/auto_temp_folder.h"
#include "module/scopes/file_backup.h"
#include "module/scopes/server_environment_override_scope.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/settings/server_environment.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Lists files in subfolders too, but by bare name, and leaves out folders, so an empty folder does
// not show up.
std::vector<std::string> FileNames(const FileSystemPath& folder) {
  std::vector<FileSystemPath> files;
  EXPECT_OK(folder.ListFilesRecursively(files));
  std::vector<std::string> names;
  for (const FileSystemPath& file : files) names.push_back(file.FileName());
  return names;
}

TEST(ServerEnvironmentOverrideScope, BringsBackTheStateBeforeTheFirstOverride) {
  SetServerEnvironment(ServerEnvironment{.properties = {{"user", "ann"}}});
  {
    ServerEnvironmentOverrideScope scope;
    // Property names ignore case, so "USER" overrides "user" a second time. The scope must bring
    // back "ann", the value before the first override, and not the "user" set in between; "caller"
    // did not exist before and has to disappear again.
    for (const char* name : {"user", "USER", "caller", "caller"}) EXPECT_OK(scope.Set(name, name));
    EXPECT_EQ(GetServerProperty("user").Text(), "USER");
  }
  EXPECT_EQ(GetServerEnvironment()->properties.ToJson().ToString(), R"({"user":"ann"})");

  SetServerEnvironment(std::nullopt);
  // Without a server environment there is nothing to override.
  EXPECT_EQ(ServerEnvironmentOverrideScope().Set("user", "bob"), E_POINTER);
}

TEST(FileBackup, PutsTheFileBackUnlessCommitted) {
  const FileSystemPath aside = TestFolder() / "aside";
  ASSERT_OK(aside.CreateDirectory());
  for (const bool commit : {false, true}) {
    const FileSystemPath file = WriteTestFile("root.json", "old");
    {
      FileBackup backup;
      ASSERT_TRUE(backup.Backup(file, aside));
      // The copy gets a name of its own and keeps only the extension.
      EXPECT_THAT(FileNames(aside), ::testing::ElementsAre(::testing::EndsWith("}.json")));
      ASSERT_OK(file.Write("new"));
      if (commit) backup.Commit();
    }
    EXPECT_EQ(ReadTestFile(file), commit ? "new" : "old");
    // Whether committed or put back, no copy is left in the folder aside.
    EXPECT_THAT(FileNames(TestFolder()), ::testing::ElementsAre("root.json"));
  }
}

TEST(FileBackup, KeepsTheCopyWhenItCannotBePutBack) {
  const FileSystemPath file = WriteTestFile("cache/root.json", "old");
  {
    FileBackup backup;
    ASSERT_TRUE(backup.Backup(file, TestFolder()));
    // With its folder gone the file cannot be put back, and the copy is then the only one left, so
    // it must not be deleted.
    ASSERT_OK(file.Parent().DeleteTree());
  }
  ASSERT_EQ(FileNames(TestFolder()).size(), 1U);
  EXPECT_EQ(ReadTestFile(TestFolder() / FileNames(TestFolder())[0]), "old");
}

TEST(FileBackup, RefusesMissingAndReadOnlyFiles) {
  const FileSystemPath file = WriteTestFile("root.json", "old");
  // Mode 0444 takes the write permission away. A refused backup leaves no copy behind.
  ASSERT_EQ(chmod(file.Text().c_str(), 0444), 0);
  FileBackup backup;
  EXPECT_FALSE(backup.Backup(file));
  EXPECT_FALSE(backup.Backup(TestFolder() / "missing"));
  EXPECT_THAT(FileNames(TestFolder()), ::testing::ElementsAre("root.json"));
}

TEST(AutoTempFolder, RemovesOnlyTheFolderThatItStillHolds) {
  FileSystemPath first;
  FileSystemPath second;
  FileSystemPath kept;
  {
    const AutoTempFolder nothing(false);
    EXPECT_TRUE(nothing.Path().IsEmpty());
    const AutoTempFolder a(true);
    const AutoTempFolder b(true);
    first = a.Path();
    second = b.Path();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.Parent(), SystemTempFolder());
    // 38 characters is the length of a GUID in braces: 32 digits, four hyphens and two braces.
    EXPECT_EQ(first.FileName().size(), 38u);
    ASSERT_OK((first / "sub").CreateDirectory());
    ASSERT_OK((first / "sub" / "f.txt").Write("x"));

    AutoTempFolder c(true);
    kept = c.Path();
    c.Path() = {};  // Its owner keeps it.
    AutoTempFolder d(true);
    ASSERT_OK(d.Path().DeleteTree());  // Someone else removed it first.
    // Set before the destructors run. Cleaning up, even when the folder of d is already gone, must
    // not replace the error that is on its way to the caller.
    SetErrorInfo(ErrorInfo{.description = "The failure being reported."});
  }
  EXPECT_FALSE(first.Exists());
  EXPECT_FALSE(second.Exists());
  EXPECT_TRUE(kept.IsDirectory());
  EXPECT_EQ(GetErrorDescription(), "The failure being reported.");
  // The guard let go of this folder, so the test has to remove it.
  ASSERT_OK(kept.DeleteTree());
}

}  // namespace
}  // namespace zandrel
