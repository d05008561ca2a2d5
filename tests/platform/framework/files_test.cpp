/*
 * Tests the file layer on a real file system: paths and links, copying and moving trees, replacing
 * files whole, temporary folders, locks, and faults injected into writes. Several tests fork,
 * because what they check depends on a process dying or on a second process looking at what the
 * first one left. Injected faults are counted over writes and renames, and a replacement uses one
 * of each, so a count picks an exact step.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/file_link.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "support/child_process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

std::vector<FileSystemPath> FilesBelow(const FileSystemPath& folder) {
  std::vector<FileSystemPath> files;
  // The search covers all levels below the folder, so a comparison with an exact list also catches
  // stray temporary files.
  EXPECT_OK(folder.ListFilesRecursively(files));
  return files;
}

TEST(FileSystemPath, FindsAnEntryWhateverItsCaseAndSlashes) {
  const FileSystemPath file = WriteTestFile("Cache/Layers/conf.xml", "old");
  // The path differs in case and slashes from the file on disk. Writing must reach that file and
  // not create a second one beside it.
  ASSERT_OK((TestFolder() / "cache\\LAYERS\\Conf.xml").Write("new"));
  EXPECT_THAT(FilesBelow(TestFolder()), ElementsAre(file));
  EXPECT_EQ(ReadTestFile(file), "new");
  // CaseSensitive turns this lookup off for a path, and the other spelling then finds nothing.
  EXPECT_FALSE((file.Parent().CaseSensitive() / "Conf.xml").Exists());
}

TEST(FileSystemPath, ANameFromOutsideCannotLeaveItsParent) {
  const FileSystemPath root = "/srv/cache";
  FileSystemPath joined;
  // The empty name and the single dot are refused too, since they mean the parent itself and no
  // entry below it. Backslashes count as separators, so the climbing forms are caught in either
  // spelling.
  for (const std::string_view name : {"", ".", "..", "../x", "a/../../x", "a\\..\\..", "/etc"}) {
    EXPECT_EQ(root.Child(name, joined), E_INVALIDARG) << name;
    EXPECT_EQ(root.Descendant(name, joined), E_INVALIDARG) << name;
  }
  // Child takes a single name, while Descendant takes a path of several.
  EXPECT_EQ(root.Child("a/b", joined), E_INVALIDARG);
  // Two dots inside a longer name are ordinary characters, not a step upwards.
  ASSERT_OK(root.Descendant("a\\b..c", joined));
  EXPECT_EQ(joined.Text(), "/srv/cache/a/b..c");
  EXPECT_TRUE(joined.IsWithin(root));
  // The comparison goes by whole path components: cache2 starts with the same letters as cache but
  // is a different folder.
  EXPECT_FALSE(FileSystemPath("/srv/cache2").IsWithin(root));
  EXPECT_FALSE(FileSystemPath("/srv/cache/../x").IsWithin(root));
}

// A share with links in it: to a folder outside, to one inside, by a relative target that climbs out, to a file that
// is not there yet, and in a loop. Only what the links lead to counts, and ".." climbs from where a link led.
TEST(FileSystemPath, StaysWithinAFolderOnlyWhereItsLinksLeadIntoIt) {
  const FileSystemPath share = TestFolder() / "share";
  WriteTestFile("share/data/roads.tpk", "tiles");
  WriteTestFile("secret.txt", "secret");
  const auto link = [&](const char* target, const char* name) {
    ASSERT_EQ(symlink(target, (share / name).Text().c_str()), 0) << name;
  };
  link("/etc", "out");
  link("data", "alias");
  link("../secret.txt", "climb");
  link((TestFolder() / "planted.txt").Text().c_str(), "dangling");
  link("loop", "loop");
  const struct {
    const char* relative;
    bool inside;
  } cases[] = {{"data/roads.tpk", true}, {"DATA/Roads.tpk", true}, {"alias/roads.tpk", true}, {"new/file", true},
               {"out", false},           {"out/passwd", false},    {"climb", false},          {"dangling", false},
               {"loop", false},          {"out/../x", false},      {"alias/../data", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    FileSystemPath joined;
    // In alias/../data the link leads to share/data, the two dots climb to share, and data lies
    // inside. In out/../x the link leads to /etc, so the dots climb to the root, outside.
    EXPECT_EQ((share / c.relative).StaysWithin(share), c.inside);
    // DescendantInside refuses two dots by spelling, before asking where the path leads, so
    // alias/../data fails there although StaysWithin accepts it. Other paths that leave the share
    // get E_ACCESSDENIED.
    const HRESULT expected = Contains(c.relative, "..") ? E_INVALIDARG : c.inside ? S_OK : E_ACCESSDENIED;
    EXPECT_EQ(share.DescendantInside(c.relative, joined), expected);
  }
  FileSystemPath resolved;
  ASSERT_OK((share / "alias/roads.tpk").Resolve(resolved));
  EXPECT_EQ(resolved, FileSystemPath(share.Absolute() / "data/roads.tpk"));
  ASSERT_OK((share / "out/passwd").Resolve(resolved));
  EXPECT_EQ(resolved.Text(), "/etc/passwd");
  // A share that is itself reached through a link holds what lies in its target.
  ASSERT_EQ(symlink(share.Text().c_str(), (TestFolder() / "mounted").Text().c_str()), 0);
  // Both sides are resolved before they are compared, so it does not matter that one goes through
  // the link and the other does not.
  EXPECT_TRUE((share / "data/roads.tpk").StaysWithin(TestFolder() / "mounted"));
  EXPECT_FALSE((TestFolder() / "mounted/out/passwd").StaysWithin(TestFolder() / "mounted"));
}

TEST(FileSystemPath, CopiesMovesAndDeletesTrees) {
  WriteTestFile("a/x/one.BUNDLE", "1");
  WriteTestFile("a/x/two.txt", "");
  const FileSystemPath a = TestFolder() / "a";
  const FileSystemPath b = TestFolder() / "b";
  ASSERT_OK(a.CopyTo(b));
  // The target lies inside the source, so the copy would have to contain itself.
  EXPECT_EQ(a.CopyTo(a / "inside"), E_INVALIDARG);
  // Neither a move nor CreateDirectory accepts a target that exists already, which is why the
  // first tree is deleted before the second takes its name.
  EXPECT_EQ(a.MoveTo(b), E_ALREADYEXISTS);
  EXPECT_EQ(b.CreateDirectory(), E_ALREADYEXISTS);
  ASSERT_OK(a.DeleteTree());
  ASSERT_OK(b.MoveTo(a));

  std::vector<FileSystemPath> bundles;
  // The pattern matches without regard to case, and the result keeps the spelling on disk.
  ASSERT_OK((a / "x").List(bundles, "*.bundle"));
  ASSERT_THAT(bundles, ElementsAre(a / "x/one.BUNDLE"));
  EXPECT_EQ(ReadTestFile(bundles[0]), "1");
}

TEST(FileSystemPath, LinksAFileUnderASecondNameThatOutlivesTheFirst) {
  const FileSystemPath first = WriteTestFile("job/slope.tif", "cells");
  const FileSystemPath second = TestFolder() / "store/slope.tif";
  ASSERT_OK(second.Parent().CreateDirectories());
  ASSERT_OK(LinkOrCopyFile(first, second));
  // A name that is taken is refused, so an existing file is not replaced by accident.
  EXPECT_EQ(LinkOrCopyFile(first, second), E_ALREADYEXISTS);
  ASSERT_OK(first.Delete());
  EXPECT_EQ(ReadTestFile(second), "cells");
}

TEST(ReplacementFile, LeavesNoTraceUnlessCommitted) {
  const FileSystemPath target = WriteTestFile("conf.xml", "old");
  {
    // The inner block ends the lives of both objects without a commit or a Keep. Their destructors
    // have to remove the half-written replacement and the folder with its content.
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

// A process that is killed leaves its temporary folder, and the mark by which it claimed it: the first folder that
// another process makes there deletes it, but not the folder of a process that lives, nor one that was kept.
TEST(TempFolder, OfAProcessThatIsGoneIsDeletedByTheNextProcessThatMakesOne) {
  const FileSystemPath parent = TestFolder() / "tmp";
  ASSERT_OK(parent.CreateDirectories());
  TempFolder live;
  ASSERT_OK(live.Create(parent, "run-"));
  TempFolder kept_folder;
  ASSERT_OK(kept_folder.Create(parent, "run-"));
  // Keep gives up ownership, so the folder stays when the object is destroyed and must not be
  // taken for an abandoned one.
  const FileSystemPath kept = kept_folder.Keep();
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t killed = fork();
  if (killed == 0) {
    TempFolder folder;
    if (SUCCEEDED(folder.Create(parent, "run-"))) IgnoreFailure((folder.Path() / "document.msd").Write("x"));
    const std::string path = folder.Path().Text();
    // The path goes through the pipe before the kill, since the parent has no other way to learn
    // the folder's name.
    if (write(pipe_ends[1], path.data(), path.size()) < 0) _exit(1);
    // SIGKILL cannot be caught, so no destructor runs and the folder is left as after a real
    // crash.
    kill(getpid(), SIGKILL);
  }
  close(pipe_ends[1]);
  std::string left(4096, '\0');
  const ssize_t count = read(pipe_ends[0], left.data(), left.size());
  close(pipe_ends[0]);
  // Zero would mean that the child ended without writing a path.
  ASSERT_GT(count, 0);
  left.resize(static_cast<size_t>(count));
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  // Shows that the folder outlived its process; otherwise the later check that it is gone would
  // prove nothing.
  ASSERT_TRUE((FileSystemPath(left) / "document.msd").Exists());

  // This process looked in the parent already, when it made its first folder there; the next one looks.
  const pid_t next = fork();
  if (next == 0) {
    TempFolder folder;
    // The result travels in the exit status, and _exit keeps the child from running the rest of
    // the test program.
    _exit(SUCCEEDED(folder.Create(parent, "run-")) ? 0 : 1);
  }
  ASSERT_EQ(waitpid(next, &status, 0), next);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(FileSystemPath(left).Exists());
  EXPECT_FALSE(FileSystemPath(left + ".lock").Exists());
  EXPECT_TRUE(live.Path().IsDirectory());
  EXPECT_TRUE(kept.IsDirectory());
}

TEST(File, ReportsAHeldLockAndAFullDisk) {
  File first;
  File second;
  ASSERT_OK(first.Open(TestFolder() / "lock", File::Mode::kOpenOrCreate));
  ASSERT_OK(second.Open(TestFolder() / "lock", File::Mode::kOpenOrCreate));
  ASSERT_OK(first.TryLock(File::LockKind::kExclusive));
  // Both files are open in one process and still conflict, so the lock belongs to the opened file
  // and not to the process.
  EXPECT_EQ(second.TryLock(File::LockKind::kShared), E_SHARINGVIOLATION);
  first.Close();
  EXPECT_OK(second.TryLock(File::LockKind::kShared));

  // On Linux this device accepts being opened and fails each write for lack of space.
  ASSERT_OK(first.Open("/dev/full", File::Mode::kUpdate));
  EXPECT_EQ(first.Write("x"), E_DISKFULL);
}

// A file opened through a link lies where the link led when it was opened, whatever the name leads to later; one
// that is deleted lies nowhere.
TEST(File, LiesWhereItWasOpenedWhateverItsNameLeadsToLater) {
  const FileSystemPath first = WriteTestFile("first/list.json", "[]");
  const FileSystemPath second = WriteTestFile("second/list.json", "[1]");
  const FileSystemPath name = TestFolder() / "list.json";
  ASSERT_EQ(symlink(first.Text().c_str(), name.Text().c_str()), 0);
  File file;
  ASSERT_OK(file.Open(name, File::Mode::kRead));
  // The name is pointed at the second file while the first is open, so looking the name up again
  // would give the wrong place.
  ASSERT_OK(name.Delete());
  ASSERT_EQ(symlink(second.Text().c_str(), name.Text().c_str()), 0);
  FileSystemPath location;
  ASSERT_OK(file.Location(location));
  FileSystemPath expected;
  // The expected path is resolved too, in case the test folder is itself reached through a link.
  ASSERT_OK(first.Resolve(expected));
  EXPECT_EQ(location.Text(), expected.Text());

  ASSERT_OK(first.Delete());
  EXPECT_EQ(file.Location(location), E_FILENOTFOUND);
}

// Replacing a file whole is one write and one rename.
TEST(InjectedFault, FailsTheNthWriteOrRenameOnceAndKeepsTheFileWhole) {
  // The steps run write, rename for each replacement: 1 and 2 for the first, 3 and 4 for the
  // second. So 3 fails the second write as a full disk, and 4 the second rename as an input/output
  // error.
  const struct {
    int count;
    int failing_replacement;
    HRESULT failure;
    const char* reason;
  } cases[] = {
      {1, 1, E_DISKFULL, "No space left on device"},
      {3, 2, E_DISKFULL, "No space left on device"},
      {4, 2, E_FAIL, "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const FileSystemPath file = WriteTestFile("conf.xml", "0");
    // The fault is set after the starting file is written, so that write does not count.
    InjectFaultAt(c.count);
    for (int replacement = 1; replacement <= 3; ++replacement) {
      const HRESULT hr = file.Write(std::to_string(replacement));
      if (replacement != c.failing_replacement) {
        EXPECT_OK(hr);
        continue;
      }
      EXPECT_EQ(hr, c.failure);
      EXPECT_THAT(DescribeFailure(hr), ::testing::HasSubstr(c.reason));
      // The file still holds what the replacement before wrote, or the starting 0 if the first one
      // failed.
      EXPECT_EQ(ReadTestFile(file), std::to_string(replacement - 1));
    }
    // The later replacements succeed because the fault strikes once.
    EXPECT_EQ(ReadTestFile(file), "3");
    EXPECT_THAT(FilesBelow(TestFolder()), ElementsAre(file));
  }
  InjectFaultAt(0);
}

// The second replacement dies before its write: the file holds the first, whole.
TEST(InjectedFault, AKillAtTheNthWriteEndsTheProcessBeforeIt) {
  const FileSystemPath file = WriteTestFile("conf.xml", "0");
  const pid_t child = InChildProcess([&] {
    // The kill is set inside the child, so the parent's own writes are not affected.
    InjectKillAt(3);
    for (int replacement = 1; replacement <= 3; ++replacement) IgnoreFailure(file.Write(std::to_string(replacement)));
    return true;
  });
  const int status = ExitStatusOf(child);
  // The child must have ended by the signal; a normal exit would mean that the third step was
  // passed unharmed.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(ReadTestFile(file), "1");
}

}  // namespace
}  // namespace zandrel
