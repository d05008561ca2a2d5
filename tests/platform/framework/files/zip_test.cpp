#include "platform/framework/files/zip.h"

#include "platform/framework/files/gzip.h"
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

TEST(Zip, ReadsWhatOthersWrite) {
  WriteTestFile("in/Sub/a.txt", "alpha alpha alpha alpha alpha alpha");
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

}  // namespace
}  // namespace zandrel
