#include "staging/stage/staging_folder.h"

#include <unistd.h>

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

TEST(StagingFolder, IsNumberedFromTheProcessIdBesideTheOutput) {
  const FileSystemPath out = TestFolder() / "out";
  const std::string pid = std::to_string(getpid());
  ASSERT_OK((out / pid).CreateDirectories());
  const ComPtr<IGPMessages> messages = NewGPMessages();
  FileSystemPath folder;
  ASSERT_OK(CreateStagingFolder(out / "svc.sd", *messages, folder));
  EXPECT_EQ(folder, out / std::to_string(getpid() + 1));
  EXPECT_TRUE(folder.IsDirectory());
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
    EXPECT_EQ(CreateStagingFolder(c.output, *messages, folder), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.error));
    EXPECT_TRUE(folder.IsEmpty());
    if (c.code) {
      ASSERT_EQ(messages->Count(), 1);
      EXPECT_EQ(messages->All()[0].code, c.code);
    }
  }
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
  EXPECT_THAT(files, ElementsAre(root / "manifest.xml", root / "p310/tiles.LOCK", root / "v101/a.msd"));
}

TEST(StagingFolder, OlderVersionsGetTheirNamespacesAndTheCurrentOneTheFilesAsTheyAre) {
  const FileSystemPath root = TestFolder() / "1234";
  const std::string xml = R"(<a xmlns="urn:zandrel:sd:11.0"/>)";
  ASSERT_OK(root.CreateDirectories());
  for (const int version : {310, 203}) {
    SCOPED_TRACE(version);
    for (const char* name : {"manifest.xml", "draft.SDDRAFT", "notes.txt"}) ASSERT_OK((root / name).Write(xml));
    std::vector<FileSystemPath> files;
    ASSERT_OK(CollectFilesToPack(root, version, files));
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
  EXPECT_TRUE(reader.HasItem("manifest.xml"));
  EXPECT_TRUE(reader.HasItem("kelminfo/item.pkinfo"));
}

TEST(StagingFolder, IsKeptOnlyWhenTheSettingSaysSo) {
  const FileSystemPath folder = TestFolder() / "1234";
  ASSERT_OK((folder / "v101").CreateDirectories());
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "KeepStagedFolder", 1));
  RemoveStagingFolder(folder);
  EXPECT_TRUE(folder.IsDirectory());
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "KeepStagedFolder", 0));
  RemoveStagingFolder(folder);
  EXPECT_FALSE(folder.Exists());
}

}  // namespace
}  // namespace zandrel::staging
