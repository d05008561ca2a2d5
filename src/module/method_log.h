#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {

// Lines under the tag "Class::Method", with "%1 starting." and "%1 ending successfully." around the method. Unlike
// `ScopedMethodLogger`, which closes every way out with the time taken, the closing line is written only when the
// method succeeded, and without a time.
class MethodLog {
 public:
  MethodLog(std::string_view class_name, std::string_view method)
      : MethodLog(std::string(class_name) + "::" + std::string(method)) {}
  // Under a tag of another form, as "Class.Method".
  explicit MethodLog(std::string tag) : tag_(std::move(tag)), log_(tag_) {}
  MethodLog(const MethodLog&) = delete;
  MethodLog& operator=(const MethodLog&) = delete;

  const ServerLogger& Log() const { return log_; }
  const std::string& Tag() const { return tag_; }
  void Begin() const { log_.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", tag_); }
  HRESULT End(HRESULT hr) const {
    if (SUCCEEDED(hr)) log_.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", tag_);
    return hr;
  }
  // Logs "<text>" as an error when `hr` failed, and gives it back.
  HRESULT Check(HRESULT hr, std::string_view text) const {
    if (FAILED(hr)) log_.LogMessage(LogLevel::kError, LogCode::kError, text);
    return hr;
  }
  // Logs "<step> failed." as an error, and gives back `hr`.
  HRESULT Failed(HRESULT hr, std::string_view step) const {
    log_.Error("{} failed.", step);
    return hr;
  }

 private:
  std::string tag_;
  ServerLogger log_;
};

}  // namespace zandrel
