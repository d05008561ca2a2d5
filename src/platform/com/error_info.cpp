#include "platform/com/error_info.h"

#include <exception>
#include <new>

namespace zandrel {
namespace {

thread_local std::optional<ErrorInfo> current_error;

std::string_view StandardText(HRESULT hr) {
  if (hr == E_ABORT) return "The operation was cancelled";
  if (hr == E_INVALIDARG) return "A value is not valid";
  if (hr == E_POINTER) return "A required value is missing";
  if (hr == E_NOTIMPL) return "The operation is not supported";
  if (hr == E_OUTOFMEMORY) return "There is not enough memory";
  if (hr == E_ACCESSDENIED) return "Access is denied";
  return "The operation failed";
}

}  // namespace

void SetErrorInfo(std::optional<ErrorInfo> info) { current_error = std::move(info); }

const std::optional<ErrorInfo>& GetErrorInfo() { return current_error; }

std::string GetErrorDescription() { return current_error ? current_error->description : std::string(); }

HRESULT ChainError(HRESULT hr, std::string_view source, std::string description) {
  ErrorInfo chained{.description = std::move(description), .source = std::string(source)};
  if (current_error) {
    chained.causes.push_back({current_error->source, current_error->description});
    chained.causes.insert(chained.causes.end(), current_error->causes.begin(), current_error->causes.end());
  }
  current_error = std::move(chained);
  return hr;
}

std::vector<std::string> GetChainedErrorDescription(bool with_present, bool with_sources) {
  std::vector<std::string> texts;
  if (!current_error) return texts;
  const auto add = [&](const std::string& source, const std::string& description) {
    if (description.empty()) return;
    texts.push_back(with_sources && !source.empty() ? source + ": " + description : description);
  };
  if (with_present) add(current_error->source, current_error->description);
  for (const ErrorCause& cause : current_error->causes) add(cause.source, cause.description);
  return texts;
}

std::string DescribeFailure(HRESULT hr) {
  const std::string description = GetErrorDescription();
  return description.empty() ? fmt::format("{} ({}).", StandardText(hr), ToString(hr)) : description;
}

HRESULT FailFromCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    ClearErrorInfo();
    return E_OUTOFMEMORY;
  } catch (const std::exception& exception) {
    return Fail(E_FAIL, "Internal error: {}", exception.what());
  } catch (...) {
    return Fail(E_FAIL, "Internal error.");
  }
}

}  // namespace zandrel
