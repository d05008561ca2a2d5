#pragma once

#include <fmt/core.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/unknown.h"

namespace zandrel {

// One earlier failure under the present one: what went wrong further down.
struct ErrorCause {
  std::string source;
  std::string description;
};

// What a failing operation leaves behind for its caller. Each thread has its own, or none.
struct ErrorInfo {
  std::string description;
  std::string source;
  std::string help_file;
  GUID interface_id;
  std::vector<ErrorCause> causes;  // The deepest last.
};

struct ISupportErrorInfo : IUnknown {
  static constexpr GUID kIid = "{DF0B3D60-548F-101B-8E65-08002B2BD119}"_guid;

  virtual HRESULT InterfaceSupportsErrorInfo(const GUID& iid) = 0;
};

void SetErrorInfo(std::optional<ErrorInfo> info);
inline void ClearErrorInfo() { SetErrorInfo(std::nullopt); }

// Reading leaves the information in place.
const std::optional<ErrorInfo>& GetErrorInfo();
std::string GetErrorDescription();

// Puts a failure over the thread's present one, which becomes its first cause, and hands the code back. The chain
// tells a caller what a failure that it reports in its own words came from.
HRESULT ChainError(HRESULT hr, std::string_view source, std::string description);

// The thread's descriptions, the present one first and its causes after it, each prefixed by "source: " when
// `with_sources` is set and it has a source. Without `with_present`, only the causes.
std::vector<std::string> GetChainedErrorDescription(bool with_present, bool with_sources);

// The thread's description if there is one, otherwise a sentence made from the code. Never empty.
std::string DescribeFailure(HRESULT hr);

// Describes a failure and hands its code back: `return Fail(E_INVALIDARG, "There is no field '{}'.", name);`
template <class... Args>
HRESULT Fail(HRESULT hr, fmt::format_string<Args...> description, Args&&... args) {
  SetErrorInfo(ErrorInfo{.description = fmt::format(description, std::forward<Args>(args)...)});
  return hr;
}

// Puts the thread's error information back when it goes out of scope, so that a clean-up cannot hide a failure.
class PreservedErrorInfo {
 public:
  PreservedErrorInfo() = default;
  PreservedErrorInfo(const PreservedErrorInfo&) = delete;
  PreservedErrorInfo& operator=(const PreservedErrorInfo&) = delete;
  ~PreservedErrorInfo() { SetErrorInfo(std::move(saved_)); }

 private:
  std::optional<ErrorInfo> saved_ = GetErrorInfo();
};

// The code and description for the exception being handled. Call it only inside a catch block.
HRESULT FailFromCurrentException();

// Runs `body` at a COM or thread boundary, which no exception may cross.
template <class Body>
HRESULT CatchExceptions(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return FailFromCurrentException();
  }
}

}  // namespace zandrel
