/*
 * Keeps a failure's parts per thread, beside a copy of the description and source of the error
 * information that was present when they were set.
 */
#include "platform/com/error_records.h"

#include <optional>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

struct Records {
  std::string description;  // Of the failure that they belong to.
  std::string source;
  std::vector<std::string> parts;
};

thread_local std::optional<Records> current;

}  // namespace

void SetErrorRecords(std::vector<std::string> records) {
  const std::optional<ErrorInfo>& info = GetErrorInfo();
  if (!info) {
    current.reset();
    return;
  }
  current = Records{info->description, info->source, std::move(records)};
}

std::vector<std::string> GetErrorRecords() {
  const std::optional<ErrorInfo>& info = GetErrorInfo();
  // Nothing announces here that the error information has changed, so outdated parts are
  // recognised on reading, by comparing the texts.
  if (!current || !info || info->description != current->description || info->source != current->source) return {};
  return current->parts;
}

}  // namespace zandrel
