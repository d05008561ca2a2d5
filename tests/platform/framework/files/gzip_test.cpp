/*
 * Checks that gzip files written here can be read by zcat and by the matching readers, and that
 * cut-off data is refused. It also makes writing fail on purpose, to show that a file is replaced
 * whole or left as it was.
 */
#include "platform/framework/files/gzip.h"

#include "platform/framework/diagnostics/injected_fault.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(Gzip, WhatWeWriteIsReadByZcatAndByUs) {
  for (const std::string& content : {std::string(), std::string("{\"id\": \"root\"}"), std::string(3'000'000, 'q')}) {
    const FileSystemPath file = TestFolder() / "node.json.gz";
    // The older content is longer than some of the compressed results, so bytes left over from it
    // would show.
    ASSERT_OK(file.Write("an older file, longer than some of the new ones"));
    ASSERT_OK(WriteGzipFile(file, content));
    const ProcessResult unzipped = RunProgram({"zcat", file.Native()});
    EXPECT_EQ(unzipped.exit_status, 0) << unzipped.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing three million characters.
    EXPECT_TRUE(unzipped.out == content) << unzipped.out.size();
    std::string read;
    ASSERT_OK(ReadGzipFile(file, read));
    EXPECT_TRUE(read == content);
    std::string compressed;
    ASSERT_OK(file.Read(compressed));
    ASSERT_OK(GunzipText(compressed, read));
    EXPECT_TRUE(read == content);
    // A gzip stream ends in 8 bytes of checksum and length; with 5 cut off, the data is complete
    // but cannot be confirmed.
    EXPECT_TRUE(FAILED(GunzipText(compressed.substr(0, compressed.size() - 5), read)));
  }
}

// A write or rename that fails, as on a full disk, leaves the file that was there, whole, and no other.
TEST(Gzip, AFileThatCannotBeWrittenOutFailsAndLeavesTheEarlierOne) {
  const FileSystemPath file = TestFolder() / "page.svgz";
  ASSERT_OK(WriteGzipFile(file, "<svg>earlier</svg>"));
  // A replacement is one write and one rename, so 1 fails the write and 2 the rename.
  for (const int count : {1, 2}) {
    SCOPED_TRACE(count);
    InjectFaultAt(count);
    EXPECT_TRUE(FAILED(WriteGzipFile(file, std::string(3'000'000, 'q'))));
    // The fault is switched off before the checks.
    InjectFaultAt(0);
    std::string read;
    ASSERT_OK(ReadGzipFile(file, read));
    EXPECT_TRUE(read == "<svg>earlier</svg>") << read.size() << " bytes";
    std::vector<FileSystemPath> files;
    ASSERT_OK(TestFolder().ListFilesRecursively(files));
    EXPECT_THAT(files, ::testing::ElementsAre(file));
  }
  // A missing parent folder is an error; it is not created.
  EXPECT_TRUE(FAILED(WriteGzipFile(TestFolder() / "missing/folder/x.gz", "{}")));
}

}  // namespace
}  // namespace zandrel
