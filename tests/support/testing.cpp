/*
 * Supplies the main function and shared helpers for a GoogleTest program. A listener gives each
 * test a fresh sandbox, which the file helpers reach through `TestFolder()`, so they work only
 * while a test runs.
 */
#include "support/testing.h"

#include <cstdlib>

#include "platform/framework/files/temp_folder.h"
#include "platform/framework/settings/server_environment.h"

namespace zandrel {
namespace {

TempFolder sandbox;

// Gives each test its own folders and a process without state from the tests before it.
class Isolation : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    ASSERT_OK(sandbox.Create(SystemTempFolder(), "zandrel-test-"));
    ASSERT_OK(TestFolder().CreateDirectory());
    // Only the path is set here; the `home` folder itself is not created.
    setenv("ZANDREL_HOME", (sandbox.Path() / "home").Text().c_str(), 1);
    SetServerEnvironment(std::nullopt);
    ClearErrorInfo();
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    // `Keep()` has to come before the reset below, while `sandbox` still holds this test's folder.
    if (test.result()->Failed() && getenv("ZANDREL_KEEP_FAILED")) {
      fmt::print("Kept {}\n", sandbox.Keep().Text());
    }
    sandbox = TempFolder();
  }
};

}  // namespace

void PrintTo(HRESULT hr, std::ostream* out) { *out << ToString(hr); }

void PrintTo(const FileSystemPath& path, std::ostream* out) { *out << path.Text(); }

FileSystemPath TestFolder() { return sandbox.Path() / "work"; }

FileSystemPath WriteTestFile(std::string_view relative, std::string_view content) {
  FileSystemPath path = TestFolder() / relative;
  // EXPECT rather than ASSERT, whose bare `return` would not compile in a function that returns a
  // value.
  EXPECT_OK(path.Parent().CreateDirectories());
  EXPECT_OK(path.Write(content));
  return path;
}

std::string ReadTestFile(const FileSystemPath& path) {
  std::string content;
  EXPECT_OK(path.Read(content));
  return content;
}

::testing::AssertionResult Succeeded(HRESULT hr) {
  // Any non-negative code passes, so S_FALSE (1) counts as success.
  if (SUCCEEDED(hr)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ToString(hr) << ": " << GetErrorDescription();
}

}  // namespace zandrel

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new zandrel::Isolation);
  return RUN_ALL_TESTS();
}
