#include "platform/framework/files/zip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/framework/files/archive_limits.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/settings/registry.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

FileSystemPath WriteArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
  const FileSystemPath path = TestFolder() / "test.zip";
  ZipWriter writer;
  EXPECT_OK(writer.Open(path));
  for (const auto& [name, content] : entries) EXPECT_OK(writer.Add(name, content, ZipMethod::kStored));
  EXPECT_OK(writer.Commit());
  return path;
}

TEST(Zip, WhatWeWriteOpensInUnzip) {
  const std::string large(1'000'000, 'x');
  WriteTestFile("in/sub/large.txt", large);
  WriteTestFile("in/empty", "");
  ZipWriter writer;
  ASSERT_OK(writer.Open(TestFolder() / "test.zip"));
  ASSERT_OK(writer.AddFolder(TestFolder() / "in"));
  ASSERT_OK(writer.Add("info\\item.json", "{}", ZipMethod::kStored));
  EXPECT_FALSE((TestFolder() / "test.zip").Exists());
  ASSERT_OK(writer.Commit());

  EXPECT_LT((TestFolder() / "test.zip").FileSize(), 5000);
  EXPECT_EQ(RunProgram({"unzip", "-Z1", "test.zip"}).out, "empty\nsub/large.txt\ninfo/item.json\n");
  EXPECT_EQ(RunProgram({"unzip", "-p", "test.zip"}).out, large + "{}");
}

unsigned ModeOf(const FileSystemPath& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.Text().c_str(), &status), 0) << path.Text();
  return status.st_mode & 07777;
}

// With modes of its own, whatever the archive gives: what is unpacked is the user's alone.
TEST(Zip, ReadsWhatOthersWrite) {
  const FileSystemPath program = WriteTestFile("in/Sub/a.txt", "alpha alpha alpha alpha alpha alpha");
  ASSERT_EQ(chmod(program.Text().c_str(), 0755), 0);
  ASSERT_OK((TestFolder() / "in/hollow").CreateDirectory());
  ASSERT_EQ(RunProgram({"7z", "a", "test.zip", "in"}).exit_status, 0);

  ZipReader reader;
  ASSERT_OK(reader.Open(TestFolder() / "test.zip"));
  std::string content;
  ASSERT_OK(reader.Read("IN\\sub\\A.txt", content));
  EXPECT_EQ(content, "alpha alpha alpha alpha alpha alpha");
  EXPECT_EQ(reader.Read("a.txt", content), E_FILENOTFOUND);
  ASSERT_OK(reader.ExtractAll(TestFolder() / "out"));
  EXPECT_EQ(ReadTestFile(TestFolder() / "out/in/Sub/a.txt"), "alpha alpha alpha alpha alpha alpha");
  EXPECT_TRUE((TestFolder() / "out/in/hollow").IsDirectory());
  EXPECT_EQ(ModeOf(TestFolder() / "out/in/Sub/a.txt"), 0600U);
  for (const char* folder : {"out", "out/in", "out/in/Sub", "out/in/hollow"}) {
    EXPECT_EQ(ModeOf(TestFolder() / folder), 0700U) << folder;
  }
}

// A link would come out as a plain file that holds where it leads.
TEST(Zip, RefusesALinkByNameBeforeWritingAnything) {
  WriteTestFile("in/good", "data");
  ASSERT_EQ(symlink("../good", (TestFolder() / "in/link").Text().c_str()), 0);
  ASSERT_EQ(RunProgram({"sh", "-c", "cd in && 7z a -tzip -snl ../test.zip good link"}).exit_status, 0);
  ZipReader reader;
  ASSERT_OK(reader.Open(TestFolder() / "test.zip"));
  std::string content;
  EXPECT_EQ(reader.ExtractAll(TestFolder() / "out"), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("The entry 'link' of the zip archive"));
  EXPECT_EQ(reader.Extract("link", TestFolder() / "out/link"), E_INVALIDARG);
  EXPECT_EQ(reader.Read("link", content), E_INVALIDARG);
  EXPECT_FALSE((TestFolder() / "out").Exists());
}

TEST(Zip, WritesNothingWhenANameLeadsOutside) {
  for (const std::string& name : {std::string("../evil"), std::string("a/../../evil"), TestFolder().Text() + "/evil"}) {
    SCOPED_TRACE(name);
    ZipReader reader;
    ASSERT_OK(reader.Open(WriteArchive({{"good", "1"}, {name, "2"}})));
    EXPECT_EQ(reader.ExtractAll(TestFolder() / "out"), E_INVALIDARG);
    EXPECT_FALSE((TestFolder() / "out").Exists());
    EXPECT_FALSE((TestFolder() / "evil").Exists());
  }
}

TEST(Zip, RefusesDamagedEntriesAndCutOffArchives) {
  const std::string archive = ReadTestFile(WriteArchive({{"a", "payload"}}));
  ZipReader reader;
  ASSERT_OK(reader.Open(WriteTestFile("damaged.zip", ReplaceAll(archive, "payload", "paylOad"))));
  EXPECT_EQ(reader.ExtractAll(TestFolder() / "out"), E_FAIL);
  EXPECT_FALSE((TestFolder() / "out/a").Exists());

  EXPECT_EQ(reader.Open(WriteTestFile("short.zip", archive.substr(0, archive.size() - 30))), E_FAIL);
}

TEST(Gzip, ReadsOnlyWholeCompressedFiles) {
  const FileSystemPath plain = WriteTestFile("a.json", R"({"a":1})");
  const std::string packed = RunProgram({"gzip", "-c", "a.json"}).out;
  std::string content;
  ASSERT_OK(ReadGzipFile(WriteTestFile("a.gz", packed), content));
  EXPECT_EQ(content, R"({"a":1})");
  EXPECT_EQ(ReadGzipFile(WriteTestFile("b.gz", packed.substr(0, packed.size() - 4)), content), E_FAIL);
  EXPECT_EQ(ReadGzipFile(plain, content), E_FAIL);
}

FileSystemPath WriteManyEntries(const FileSystemPath& path, int count) {
  ZipWriter writer;
  EXPECT_OK(writer.Open(path));
  for (int i = 0; i < count; ++i) EXPECT_OK(writer.Add(fmt::format("d{}/f{}.txt", i % 2, i), "x", ZipMethod::kStored));
  EXPECT_OK(writer.Commit());
  return path;
}

double SecondsToExtract(const FileSystemPath& archive, const FileSystemPath& folder) {
  const auto start = std::chrono::steady_clock::now();
  ZipReader reader;
  EXPECT_OK(reader.Open(archive));
  EXPECT_OK(reader.ExtractAll(folder));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Into a folder that holds a file already, as a work folder holds the archive itself: each file written used to read
// its whole folder again, so that four times the entries took sixteen times as long.
TEST(Zip, ExtractsInATimeThatGrowsWithTheEntries) {
  constexpr int kFew = 3000;
  for (const char* folder : {"few", "many"}) WriteTestFile(std::string(folder) + "/d0/F0.TXT", "old");
  const double few = SecondsToExtract(WriteManyEntries(TestFolder() / "few.zip", kFew), TestFolder() / "few");
  const double many = SecondsToExtract(WriteManyEntries(TestFolder() / "many.zip", 4 * kFew), TestFolder() / "many");
  EXPECT_LT(many, 8 * few + 0.5) << few << " s for " << kFew << " entries";
  EXPECT_EQ(ReadTestFile(TestFolder() / "many/d0/F0.TXT"), "x");  // The file that was there, found in another case.
  std::vector<FileSystemPath> entries;
  ASSERT_OK((TestFolder() / "many/d0").List(entries));
  EXPECT_EQ(entries.size(), 2 * kFew);
  EXPECT_EQ(ReadTestFile(TestFolder() / "many/d1/f11999.txt"), "x");
}

TEST(Zip, RefusesAnArchiveThatUnpacksPastItsLimitsBeforeWritingAnything) {
  const std::string zeros(80 << 20, '\0');
  ZipWriter writer;
  ASSERT_OK(writer.Open(TestFolder() / "bomb.zip"));
  ASSERT_OK(writer.Add("zeros.bin", zeros));
  ASSERT_OK(writer.Commit());
  ASSERT_OK(WriteArchive({{"a", std::string(1000, 'a')}, {"b", "b"}, {"c", "c"}}).MoveTo(TestFolder() / "three.zip"));

  const struct {
    const char* archive;
    const char* setting;
    int64_t value;
    const char* message;
  } cases[] = {
      {"bomb.zip", "", 0, "unpacks to more than 100 times its size"},
      {"three.zip", "ArchiveMaxEntries", 2, "holds 3 entries, more than the 2 of the setting ArchiveMaxEntries"},
      {"bomb.zip", "ArchiveMaxRatio", 100000, ""},
      {"bomb.zip", "ArchiveMaxInflatedMB", 79, "unpacks to more than 79 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    if (*c.setting) ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, c.setting, c.value));
    ZipReader reader;
    ASSERT_OK(reader.Open(TestFolder() / c.archive));
    const FileSystemPath out = TestFolder() / "out";
    const HRESULT hr = reader.ExtractAll(out);
    if (*c.message) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_TRUE(Contains(GetErrorDescription(), c.message)) << GetErrorDescription();
      EXPECT_FALSE(out.Exists());
      std::string content;
      EXPECT_EQ(reader.Read(reader.Entries()[0].name, content) == S_OK, c.archive == std::string("three.zip"));
    } else {
      EXPECT_OK(hr);
      EXPECT_EQ(ReadTestFile(out / "zeros.bin").size(), zeros.size());
    }
    IgnoreFailure(out.DeleteTree());
    if (*c.setting) ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, c.setting, 0));
  }
}

}  // namespace
}  // namespace zandrel
