/*
 * Checks which error messages a failed step adds for the user, depending on its error code, the
 * description in the error info and errors reported before. Each case sets up that state, calls
 * ReportStepFailure and compares the complete list of errors, so a message too many fails as well.
 */
#include "module/error_reporting.h"

#include "platform/com/error_info.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Each error becomes its code and text, as in "1 Told already."; other messages are skipped.
std::vector<std::string> ErrorTexts(IGPMessages& messages) {
  std::vector<std::string> texts;
  for (const GPMessage& message : messages.All()) {
    if (message.IsError()) texts.push_back(fmt::format("{} {}", message.code, message.text));
  }
  return texts;
}

TEST(ReportStepFailure, TellsTheUserWhyOnceUnlessTheRunWasCancelled) {
  constexpr ServerLogger kLog{"Execute"};
  struct Case {
    HRESULT hr;
    std::optional<std::string> description;
    std::optional<std::string> earlier_error;
    std::vector<std::string> errors;
  };
  // The code -2147467259 is E_FAIL as a signed number. E_ABORT stands for a cancelled run and adds
  // nothing.
  const Case cases[] = {
      {E_FAIL, "No fonts.", std::nullopt, {"321423134 No fonts."}},
      {E_FAIL, std::nullopt, std::nullopt, {"321423134 ERROR: an undetermined error was encountered."}},
      // No coded message of its own, but the failure's description is not lost.
      {E_FAIL, "No fonts.", "Told already.", {"1 Told already.", "-2147467259 No fonts."}},
      {E_FAIL, std::nullopt, "Told already.", {"1 Told already."}},
      {E_ABORT, std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const ComPtr<IGPMessages> messages = NewGPMessages();
    if (c.earlier_error) messages->AddError(1, *c.earlier_error);
    if (c.description) {
      SetErrorInfo(ErrorInfo{.description = *c.description});
    } else {
      // The error info outlives a call, so the previous case's description has to be cleared here.
      ClearErrorInfo();
    }
    EXPECT_EQ(ReportStepFailure(c.hr, kLog, "EnumerateFonts", *messages), c.hr);
    EXPECT_EQ(ErrorTexts(*messages), c.errors) << c.description.value_or("no description");
    EXPECT_EQ(GetErrorDescription(), c.description.value_or("")) << "The error info is kept for the caller.";
  }
}

}  // namespace
}  // namespace zandrel
