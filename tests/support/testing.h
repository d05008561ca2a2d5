#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"

// What every test file includes.
namespace zandrel {

void PrintTo(HRESULT hr, std::ostream* out);
void PrintTo(const FileSystemPath& path, std::ostream* out);

// An empty folder of the running test's own, deleted when the test ends. ZANDREL_HOME lies beside it and is as new.
FileSystemPath TestFolder();

// Writes a file below `TestFolder()`, making its folders.
FileSystemPath WriteTestFile(std::string_view relative, std::string_view content);
std::string ReadTestFile(const FileSystemPath& path);

::testing::AssertionResult Succeeded(HRESULT hr);

}  // namespace zandrel

#define ASSERT_OK(...) ASSERT_TRUE(::zandrel::Succeeded(__VA_ARGS__))
#define EXPECT_OK(...) EXPECT_TRUE(::zandrel::Succeeded(__VA_ARGS__))
