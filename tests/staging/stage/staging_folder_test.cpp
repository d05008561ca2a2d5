/*
 * Runs the staging folder functions against real folders under TestFolder() and checks what is
 * left on disk. CreateStagingFolder fills in a folder and a FolderClaim, and the claim decides
 * whether a later call may delete that folder. The packing tests build a folder by hand, then look
 * at the list from CollectFilesToPack or reopen the archive that CompressExplodedServicePackage
 * writes. Some tests depend on real process ids, a forked child, inotify events and a registry
 * setting, so the order of their steps matters.
 */
#include "staging/stage/staging_folder.h"

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/settings/registry.h"
#include "portal/archive/archive_reader.h"
#include "support/testing.h"

namespace zandrel::staging {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<FileSystemPath> Entries(const FileSystemPath& folder) {
  std::vector<FileSystemPath> entries;
  EXPECT_OK(folder.List(entries));
  return entries;
}

// Creating a folder named after the process id first makes that name taken, so the next number
// must be used: for process 500, out/500 exists and the result is out/501.
TEST(StagingFolder, IsNumberedFromTheProcessIdBesideTheOutput) {
  const FileSystemPath out = TestFolder() / "out";
  const std::string pid = std::to_string(getpid());
  ASSERT_OK((out / pid).CreateDirectories());
  const ComPtr<IGPMessages> messages = NewGPMessages();
  FileSystemPath folder;
  FolderClaim claim;
  ASSERT_OK(CreateStagingFolder(out / "svc.sd", *messages, folder, claim));
  EXPECT_EQ(folder, out / std::to_string(getpid() + 1));
  EXPECT_TRUE(folder.IsDirectory());
}

// A run that is killed leaves its staging folder, claimed by a process that is gone: the next run beside it deletes
// it, but neither the folder of a run that goes on, nor a folder of the user's that only has a number for a name.
TEST(StagingFolder, IsDeletedByTheNextRunOnceItsRunIsGone) {
  const FileSystemPath out = TestFolder() / "out";
  ASSERT_OK((out / "77").CreateDirectories());
  ASSERT_OK((out / "77/mine.txt").Write("the user's"));
  const ComPtr<IGPMessages> messages = NewGPMessages();
  FileSystemPath live;
  FolderClaim live_claim;
  ASSERT_OK(CreateStagingFolder(out / "live.sd", *messages, live, live_claim));
  // The child has its own process id, so its folder gets a different number from the live one, and
  // the parent can work out its path from the value that fork returns.
  const pid_t killed = fork();
  if (killed == 0) {
    FileSystemPath folder;
    FolderClaim claim;
    // The child asserts nothing itself. If a step here fails, the parent notices because
    // manifest.xml is missing.
    if (SUCCEEDED(CreateStagingFolder(out / "svc.sd", *messages, folder, claim))) {
      IgnoreFailure((folder / "manifest.xml").Write("<manifest/>"));
    }
    // SIGKILL lets no destructor run, so the claim is never given up in the normal way. It also
    // stops the child from carrying on into the parent's half of the test.
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  // Waiting reaps the child, so its process is really gone before the next call looks for
  // abandoned folders.
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  const FileSystemPath left = out / std::to_string(killed);
  ASSERT_TRUE((left / "manifest.xml").Exists());

  FileSystemPath next;
  FolderClaim next_claim;
  ASSERT_OK(CreateStagingFolder(out / "svc.sd", *messages, next, next_claim));
  EXPECT_FALSE(left.Exists());
  EXPECT_TRUE(live.IsDirectory());
  EXPECT_TRUE((out / "77/mine.txt").Exists());
  // A folder that is kept once its run has ended is the user's too.
  next_claim.Release();
  // With both claims released, these folders are like 77: numbered, but claimed by nobody. The
  // last call must therefore leave them in place.
  live_claim.Release();
  FileSystemPath last;
  FolderClaim last_claim;
  ASSERT_OK(CreateStagingFolder(out / "svc.sd", *messages, last, last_claim));
  EXPECT_TRUE(next.IsDirectory());
  EXPECT_TRUE(live.IsDirectory());
}

TEST(StagingFolder, RefusesOutputsThatItCannotStandBeside) {
  const FileSystemPath out = TestFolder() / "out";
  ASSERT_OK((out / "svc.sd").CreateDirectories());
  const struct {
    FileSystemPath output;
    const char* error;
    int code;
  } cases[] = {
      {out / "svc.sd", "is a folder", 0},
      {"out/svc.sd", "not an absolute path", 0},
      {TestFolder() / "missing/svc.sd", "does not exist", 732},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.Text());
    const ComPtr<IGPMessages> messages = NewGPMessages();
    FileSystemPath folder;
    FolderClaim claim;
    EXPECT_EQ(CreateStagingFolder(c.output, *messages, folder, claim), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.error));
    EXPECT_TRUE(folder.IsEmpty());
    // A code of 0 means that the case makes no check on messages; only the missing parent folder
    // is expected to report one, 732.
    if (c.code) {
      ASSERT_EQ(messages->Count(), 1);
      EXPECT_EQ(messages->All()[0].code, c.code);
    }
  }
  // Refused calls must leave nothing behind, neither beside the existing svc.sd folder nor inside
  // it.
  EXPECT_THAT(Entries(out), ElementsAre(out / "svc.sd"));
  EXPECT_THAT(Entries(out / "svc.sd"), IsEmpty());
}

TEST(StagingFolder, PacksAllButLocksAndTimestamps) {
  const FileSystemPath root = TestFolder() / "1234";
  // Paths find an entry whatever its case, so the two spellings of the lock lie in two folders.
  for (const char* name : {"manifest.xml", "v101/tiles.lock", "p310/tiles.LOCK", "v101/Ltimestamps", "v101/a.msd"}) {
    ASSERT_OK((root / name).Parent().CreateDirectories());
    ASSERT_OK((root / name).Write(name));
  }
  std::vector<FileSystemPath> files;
  ASSERT_OK(CollectFilesToPack(root, 310, files));
  // ElementsAre checks order as well as content. The lower-case tiles.lock is dropped while
  // tiles.LOCK stays in the list.
  EXPECT_THAT(files, ElementsAre(root / "manifest.xml", root / "p310/tiles.LOCK", root / "v101/a.msd"));
}

TEST(StagingFolder, OlderVersionsGetTheirNamespacesAndTheCurrentOneTheFilesAsTheyAre) {
  const FileSystemPath root = TestFolder() / "1234";
  const std::string xml = R"(<a xmlns="urn:zandrel:sd:11.0"/>)";
  ASSERT_OK(root.CreateDirectories());
  for (const int version : {310, 203}) {
    SCOPED_TRACE(version);
    // Collecting for an older version rewrites files in place, so each round starts by writing all
    // three afresh.
    for (const char* name : {"manifest.xml", "draft.SDDRAFT", "notes.txt"}) ASSERT_OK((root / name).Write(xml));
    std::vector<FileSystemPath> files;
    ASSERT_OK(CollectFilesToPack(root, version, files));
    // For 203 the namespace ending in 11.0 becomes the one ending in 10.7; for 310 the text stays
    // as written. The upper-case SDDRAFT extension is covered too, while notes.txt keeps its text
    // although it holds the same XML.
    const std::string expected = version == 310 ? xml : R"(<a xmlns="urn:zandrel:sd:10.7"/>)";
    EXPECT_EQ(ReadTestFile(root / "manifest.xml"), expected);
    EXPECT_EQ(ReadTestFile(root / "draft.SDDRAFT"), expected);
    EXPECT_EQ(ReadTestFile(root / "notes.txt"), xml);
  }
}

TEST(StagingFolder, CompressesIntoA7zArchiveByRelativePaths) {
  const FileSystemPath root = TestFolder() / "1234";
  ASSERT_OK((root / "kelminfo").CreateDirectories());
  ASSERT_OK((root / "manifest.xml").Write("<SVCManifest/>"));
  ASSERT_OK((root / "kelminfo/item.pkinfo").Write("<pkinfo/>"));
  const FileSystemPath output = TestFolder() / "svc.sd";
  ASSERT_OK(CompressExplodedServicePackage(root, 310, output));
  kelmSevenZip::C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(output));
  // Item names start below the packed folder, so they carry no 1234 prefix.
  EXPECT_TRUE(reader.HasItem("manifest.xml"));
  EXPECT_TRUE(reader.HasItem("kelminfo/item.pkinfo"));
}

// A run that is killed while it packs must leave the output as it was, never empty or partial: the only change that the
// output's folder sees under the output's name is the rename of the whole archive.
TEST(StagingFolder, TheArchiveTakesTheOutputsNameOnlyWhenItIsWhole) {
  const FileSystemPath root = TestFolder() / "1234";
  ASSERT_OK(root.CreateDirectories());
  ASSERT_OK((root / "manifest.xml").Write("<SVCManifest/>"));
  const FileSystemPath output = TestFolder() / "svc.sd";
  ASSERT_OK(output.Write("the earlier definition"));
  // Non-blocking mode makes read fail once the queue is empty, which ends the loop below instead
  // of hanging the test.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The watch starts after the earlier definition is written, so that write is not counted.
  // Writing over the output would show as IN_MODIFY, and deleting it first as IN_DELETE.
  ASSERT_GE(inotify_add_watch(watch, TestFolder().Native().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE),
            0);

  ASSERT_OK(CompressExplodedServicePackage(root, 310, output));
  std::vector<uint32_t> changes;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t size; (size = read(watch, buffer, sizeof buffer)) > 0;) {
    for (const char* at = buffer; at < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && std::string_view(event->name) == "svc.sd") changes.push_back(event->mask);
      // Records vary in length: a 16-byte header is followed by len bytes of null-padded name, so
      // a len of 16 moves on by 32.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_THAT(changes, ElementsAre(IN_MOVED_TO));
  kelmSevenZip::C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(output));
  EXPECT_TRUE(reader.HasItem("manifest.xml"));
  // No temporary file may stay behind in the packed folder.
  EXPECT_THAT(Entries(root), ElementsAre(root / "manifest.xml"));
}

TEST(StagingFolder, IsKeptOnlyWhenTheSettingSaysSo) {
  const FileSystemPath folder = TestFolder() / "1234";
  ASSERT_OK((folder / "v101").CreateDirectories());
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "KeepStagedFolder", 1));
  // The same folder serves both halves, so this call must leave it for the second one to delete.
  // Its subfolder means that the deletion has to cope with a folder that isn't empty.
  RemoveStagingFolder(folder);
  EXPECT_TRUE(folder.IsDirectory());
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "KeepStagedFolder", 0));
  RemoveStagingFolder(folder);
  EXPECT_FALSE(folder.Exists());
}

}  // namespace
}  // namespace zandrel::staging
