/*
 * Appends each entry of a sharing job as one line of JSON, and drops entries while no file is
 * open.
 */
#include "platform/framework/diagnostics/sharing_logger.h"

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/data/json.h"

namespace zandrel {

HRESULT CSharingLogger::Open(const FileSystemPath& path) {
  RETURN_IF_FAILED(path.Absolute().Parent().CreateDirectories());
  // The mode counts only when the file is made here; one that exists keeps its own.
  return file_.Open(path, File::Mode::kAppend, 0600);
}

void CSharingLogger::Log(std::string_view job_name, SharingEntryType type, SharingProcessStatus status,
                         std::string_view message, std::string_view source) {
  if (!IsActive()) return;
  const JsonObject entry{{"time", FormatUtc(UtcNow(), "%Y-%m-%dT%H:%M:%SZ")},
                         {"job", job_name},
                         {"type", static_cast<int>(type)},
                         {"status", static_cast<int>(status)},
                         {"message", message},
                         {"source", source}};
  // Must stand before the write: a failing File::Write sets a description of its own over the
  // job's.
  const PreservedErrorInfo preserved;
  IgnoreFailure(file_.Write(entry.ToString() + '\n'));
}

}  // namespace zandrel
