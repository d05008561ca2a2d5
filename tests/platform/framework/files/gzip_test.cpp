#include "platform/framework/files/gzip.h"

#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(Gzip, WhatWeWriteIsReadByZcatAndByUs) {
  for (const std::string& content : {std::string(), std::string("{\"id\": \"root\"}"), std::string(3'000'000, 'q')}) {
    const FileSystemPath file = TestFolder() / "node.json.gz";
    ASSERT_OK(file.Write("an older file, longer than some of the new ones"));
    ASSERT_OK(WriteGzipFile(file, content));
    const ProcessResult unzipped = RunProgram({"zcat", file.Native()});
    EXPECT_EQ(unzipped.exit_status, 0) << unzipped.err;
    EXPECT_TRUE(unzipped.out == content) << unzipped.out.size();
    std::string read;
    ASSERT_OK(ReadGzipFile(file, read));
    EXPECT_TRUE(read == content);
    std::string compressed;
    ASSERT_OK(file.Read(compressed));
    ASSERT_OK(GunzipText(compressed, read));
    EXPECT_TRUE(read == content);
    EXPECT_TRUE(FAILED(GunzipText(compressed.substr(0, compressed.size() - 5), read)));
  }
}

// zlib holds the last of the data until the file is closed, so only the close finds the disk full.
TEST(Gzip, AFileThatCannotBeWrittenOutFails) {
  EXPECT_TRUE(FAILED(WriteGzipFile("/dev/full", "{\"nodeCount\": 1}")));
  EXPECT_TRUE(FAILED(WriteGzipFile(TestFolder() / "missing/folder/x.gz", "{}")));
}

}  // namespace
}  // namespace zandrel
