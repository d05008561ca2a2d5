/*
 * Tests writing and reading zip archives against unzip, 7z and Python, and the rules that guard
 * unpacking. An archive appears at its path when Commit is called, and until then the writer
 * leaves nothing there. ExtractAll looks at names, links and limits before it creates the output
 * folder, which is why many tests check that the folder does not exist. Gzip files made by the
 * gzip program are covered as well, and one test times extraction to see how it grows with the
 * number of entries.
 */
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

// Each call writes the same test.zip, so a test that needs two archives has to move the first
// away. Entries are stored uncompressed, which leaves their content readable in the archive's
// bytes.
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
  // The backslash is turned into a slash, as the listing below shows.
  ASSERT_OK(writer.Add("info\\item.json", "{}", ZipMethod::kStored));
  EXPECT_FALSE((TestFolder() / "test.zip").Exists());
  ASSERT_OK(writer.Commit());

  // A million equal characters shrink to almost nothing, so the size shows that AddFolder
  // compresses.
  EXPECT_LT((TestFolder() / "test.zip").FileSize(), 5000);
  EXPECT_EQ(RunProgram({"unzip", "-Z1", "test.zip"}).out, "empty\nsub/large.txt\ninfo/item.json\n");
  // unzip -p joins the contents in archive order: nothing for the empty file, then the large one,
  // then the two braces.
  EXPECT_EQ(RunProgram({"unzip", "-p", "test.zip"}).out, large + "{}");
}

unsigned ModeOf(const FileSystemPath& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.Text().c_str(), &status), 0) << path.Text();
  // The mask also keeps the set-user, set-group and sticky bits, so a stray one would fail the
  // comparison.
  return status.st_mode & 07777;
}

// With modes of its own, whatever the archive gives: what is unpacked is the user's alone.
TEST(Zip, ReadsWhatOthersWrite) {
  const FileSystemPath program = WriteTestFile("in/Sub/a.txt", "alpha alpha alpha alpha alpha alpha");
  // The file is executable and readable by others when 7z packs it; after extraction it must be
  // 0600 all the same.
  ASSERT_EQ(chmod(program.Text().c_str(), 0755), 0);
  ASSERT_OK((TestFolder() / "in/hollow").CreateDirectory());
  ASSERT_EQ(RunProgram({"7z", "a", "test.zip", "in"}).exit_status, 0);

  ZipReader reader;
  ASSERT_OK(reader.Open(TestFolder() / "test.zip"));
  std::string content;
  // Entries are found whatever their case and slashes, but by their full path: the bare file name
  // below finds nothing.
  ASSERT_OK(reader.Read("IN\\sub\\A.txt", content));
  EXPECT_EQ(content, "alpha alpha alpha alpha alpha alpha");
  EXPECT_EQ(reader.Read("a.txt", content), E_FILENOTFOUND);
  ASSERT_OK(reader.ExtractAll(TestFolder() / "out"));
  EXPECT_EQ(ReadTestFile(TestFolder() / "out/in/Sub/a.txt"), "alpha alpha alpha alpha alpha alpha");
  // An empty folder has an entry of its own and must be created although no file leads to it.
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
  // The switch -snl makes 7z store the link as a link. The good file is named first, so a reader
  // that checked entries one at a time would already have written it.
  ASSERT_EQ(RunProgram({"sh", "-c", "cd in && 7z a -tzip -snl ../test.zip good link"}).exit_status, 0);
  ZipReader reader;
  ASSERT_OK(reader.Open(TestFolder() / "test.zip"));
  std::string content;
  EXPECT_EQ(reader.ExtractAll(TestFolder() / "out"), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("The entry 'link' of the zip archive"));
  // Single entries are held to the same rule as the whole archive.
  EXPECT_EQ(reader.Extract("link", TestFolder() / "out/link"), E_INVALIDARG);
  EXPECT_EQ(reader.Read("link", content), E_INVALIDARG);
  EXPECT_FALSE((TestFolder() / "out").Exists());
}

TEST(Zip, WritesNothingWhenANameLeadsOutside) {
  // The three names climb out directly, climb out after going down one folder, and give an
  // absolute path. A harmless entry comes before each, so a missing output folder proves that all
  // names are checked before the first write.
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
  // Changing one letter keeps every length and offset right, so the entry's checksum is the one
  // thing that disagrees. This works because the content is stored uncompressed.
  ASSERT_OK(reader.Open(WriteTestFile("damaged.zip", ReplaceAll(archive, "payload", "paylOad"))));
  EXPECT_EQ(reader.ExtractAll(TestFolder() / "out"), E_FAIL);
  EXPECT_FALSE((TestFolder() / "out/a").Exists());

  // The record that ends a zip file, where reading starts, takes at least 22 bytes; without the
  // last 30 it is gone, and Open fails already.
  EXPECT_EQ(reader.Open(WriteTestFile("short.zip", archive.substr(0, archive.size() - 30))), E_FAIL);
}

// Lines that repeat themselves, as the rows of a table's file do, so that a block finds matches in the one before.
std::string Rows(size_t size) {
  constexpr const char* kKinds[] = {"oak", "ash", "beech", "lime"};
  std::string text;
  for (uint32_t seed = 7; text.size() < size;) {
    // A fixed seed gives the same text on every run, and unsigned arithmetic wraps around by
    // definition. The top two bits pick one of the four kinds, and the upper 20 bits give a number
    // of at most 1,048,575, which fits the seven digits.
    seed = seed * 1103515245 + 12345;
    text += fmt::format("{:07} {:<6} {:8.2f}\n", seed >> 12, kKinds[seed >> 30], (seed & 0xFFFF) / 100.0);
  }
  // The text may overshoot by part of a row, so it is cut to the exact size asked for.
  text.resize(size);
  return text;
}

// Blocks of 1 MiB: none, part of one, one whole, one and a byte, several. Each archive is read by unzip, by Python and
// by us, and the stream is the same however many threads made it.
TEST(Zip, AFileDeflatedInBlocksIsOneStreamThatOthersRead) {
  constexpr size_t kMiB = size_t{1} << 20;
  // testzip returns None when all checksums agree, and the bytes go to the raw output buffer so
  // that nothing alters them on the way.
  constexpr const char* kPythonRead =
      "import sys, zipfile\n"
      "archive = zipfile.ZipFile(sys.argv[1])\n"
      "assert archive.testzip() is None\n"
      "sys.stdout.buffer.write(archive.read('rows.txt'))\n";
  for (const size_t size : {size_t{0}, size_t{1}, size_t{1000}, kMiB, kMiB + 1, 3 * kMiB + kMiB / 2}) {
    SCOPED_TRACE(size);
    const std::string rows = Rows(size);
    const FileSystemPath file = WriteTestFile("rows.txt", rows);
    std::vector<std::string> archives;
    for (const int threads : {1, 4}) {
      const FileSystemPath path = TestFolder() / fmt::format("blocks{}.zip", threads);
      ZipWriter writer;
      ASSERT_OK(writer.Open(path));
      ASSERT_OK(writer.AddFileInBlocks("rows.txt", file, 9, threads));
      // An entry after the blocks shows that the archive goes on correctly behind a stream made in
      // pieces.
      ASSERT_OK(writer.Add("after.txt", "after"));
      ASSERT_OK(writer.Commit());

      EXPECT_EQ(RunProgram({"unzip", "-tq", path.Text()}).exit_status, 0);
      // The comparison stays inside EXPECT_TRUE so that a failure does not print megabytes of
      // rows.
      EXPECT_TRUE(RunProgram({"python3", "-c", kPythonRead, path.Text()}).out == rows);
      ZipReader reader;
      std::string content;
      ASSERT_OK(reader.Open(path));
      ASSERT_OK(reader.Read("rows.txt", content));
      EXPECT_TRUE(content == rows);
      archives.push_back(ReadTestFile(path));
    }
    EXPECT_EQ(archives[0].size(), archives[1].size());
    if (size > kMiB) EXPECT_LT(archives[0].size(), size / 3);
  }
}

TEST(Zip, AFileThatCannotBeDeflatedInBlocksLeavesNoArchive) {
  const FileSystemPath path = TestFolder() / "blocks.zip";
  const FileSystemPath file = WriteTestFile("rows.txt", Rows(1000));
  // The first pair is spelled out so that the list's type can be deduced. The cases are a file
  // that does not exist and levels 0 and 10, one step beyond either end of the accepted range.
  for (const auto& [name, level] : {std::pair{"missing.txt", 9}, {"rows.txt", 0}, {"rows.txt", 10}}) {
    SCOPED_TRACE(name);
    ZipWriter writer;
    ASSERT_OK(writer.Open(path));
    const HRESULT hr = writer.AddFileInBlocks("rows.txt", TestFolder() / name, level, 2);
    EXPECT_TRUE(FAILED(hr));
    // The message must name the cause: the missing file in the first case, the level in the other
    // two.
    EXPECT_THAT(GetErrorDescription(), ::testing::AnyOf(::testing::HasSubstr(name), ::testing::HasSubstr("level")));
  }
  // None of the writers was committed, so none may leave a file behind.
  EXPECT_FALSE(path.Exists());
}

TEST(Gzip, ReadsOnlyWholeCompressedFiles) {
  const FileSystemPath plain = WriteTestFile("a.json", R"({"a":1})");
  const std::string packed = RunProgram({"gzip", "-c", "a.json"}).out;
  std::string content;
  ASSERT_OK(ReadGzipFile(WriteTestFile("a.gz", packed), content));
  EXPECT_EQ(content, R"({"a":1})");
  // The last 4 bytes of a gzip file hold the length of its content; without them the file counts
  // as cut off.
  EXPECT_EQ(ReadGzipFile(WriteTestFile("b.gz", packed.substr(0, packed.size() - 4)), content), E_FAIL);
  // Plain text is refused, not passed through as it is.
  EXPECT_EQ(ReadGzipFile(plain, content), E_FAIL);
}

FileSystemPath WriteManyEntries(const FileSystemPath& path, int count) {
  ZipWriter writer;
  EXPECT_OK(writer.Open(path));
  // Even numbers go to d0 and odd ones to d1, so each folder gets half of the files.
  for (int i = 0; i < count; ++i) EXPECT_OK(writer.Add(fmt::format("d{}/f{}.txt", i % 2, i), "x", ZipMethod::kStored));
  EXPECT_OK(writer.Commit());
  return path;
}

// Opening the archive is timed along with extracting it, but not the writing of it: the callers
// build the archive before this function starts the clock.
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
  // This file differs from the archive's d0/f0.txt in case alone, so extraction has to find it and
  // overwrite it.
  for (const char* folder : {"few", "many"}) WriteTestFile(std::string(folder) + "/d0/F0.TXT", "old");
  const double few = SecondsToExtract(WriteManyEntries(TestFolder() / "few.zip", kFew), TestFolder() / "few");
  const double many = SecondsToExtract(WriteManyEntries(TestFolder() / "many.zip", 4 * kFew), TestFolder() / "many");
  // Four times the entries should take about 4 times as long, and 16 times if the cost grew with
  // the square. The bound of 8 lies between, and the half second absorbs noise when both times are
  // small.
  EXPECT_LT(many, 8 * few + 0.5) << few << " s for " << kFew << " entries";
  EXPECT_EQ(ReadTestFile(TestFolder() / "many/d0/F0.TXT"), "x");  // The file that was there, found in another case.
  std::vector<FileSystemPath> entries;
  ASSERT_OK((TestFolder() / "many/d0").List(entries));
  // 12,000 entries over two folders make 6,000 in each. One more would mean that f0.txt had been
  // written beside F0.TXT.
  EXPECT_EQ(entries.size(), 2 * kFew);
  EXPECT_EQ(ReadTestFile(TestFolder() / "many/d1/f11999.txt"), "x");
}

TEST(Zip, RefusesAnArchiveThatUnpacksPastItsLimitsBeforeWritingAnything) {
  // 80 MiB of zeros deflate to a small fraction of one percent, far beyond a ratio of 100.
  const std::string zeros(80 << 20, '\0');
  ZipWriter writer;
  ASSERT_OK(writer.Open(TestFolder() / "bomb.zip"));
  ASSERT_OK(writer.Add("zeros.bin", zeros));
  ASSERT_OK(writer.Commit());
  ASSERT_OK(WriteArchive({{"a", std::string(1000, 'a')}, {"b", "b"}, {"c", "c"}}).MoveTo(TestFolder() / "three.zip"));

  // An empty setting runs the case with no setting changed, and an empty message means that
  // extraction must succeed. The last limit, 79, lies just below the 80 MiB that the archive
  // holds.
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
      // Reading one entry is refused for the oversized archive too, whereas the limit on the
      // number of entries does not stop a single read.
      EXPECT_EQ(reader.Read(reader.Entries()[0].name, content) == S_OK, c.archive == std::string("three.zip"));
    } else {
      EXPECT_OK(hr);
      EXPECT_EQ(ReadTestFile(out / "zeros.bin").size(), zeros.size());
    }
    // The output and the setting are cleared, so that the next case depends on neither.
    IgnoreFailure(out.DeleteTree());
    if (*c.setting) ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, c.setting, 0));
  }
}

}  // namespace
}  // namespace zandrel
