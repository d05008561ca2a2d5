/*
 * Writes the steps of an upload to a sharing logger, each entry under the job name that Open
 * stored. Information and Error pass through Write, which reports the job as in progress, while
 * Failure reports it as failed and so calls the logger itself.
 */
#include "staging/upload/upload_log.h"

#include <fmt/core.h>

#include "platform/com/error_info.h"

namespace zandrel::upload {

void UploadLog::Open(const FileSystemPath& definition, std::string job_name) {
  const PreservedErrorInfo preserved;
  job_name_ = std::move(job_name);
  IgnoreFailure(logger_.Open(FileSystemPath(definition.Text() + ".log")));
}

void UploadLog::Information(SharingString code, std::string_view source, std::string_view detail) {
  Write(SharingEntryType::kInformation, code, source, detail);
}

void UploadLog::Error(SharingString code, std::string_view source, std::string_view detail) {
  Write(SharingEntryType::kError, code, source, detail);
}

void UploadLog::Failure(SharingString code, std::string_view source, std::string_view argument) {
  // The pattern is looked up at run time, hence fmt::runtime: a placeholder that does not fit the
  // argument throws instead of failing the build.
  logger_.Log(job_name_, SharingEntryType::kError, SharingProcessStatus::kFailed,
              fmt::format(fmt::runtime(GetSharingString(code)), argument), source);
}

void UploadLog::Write(SharingEntryType type, SharingString code, std::string_view source, std::string_view detail) {
  const std::string_view text = GetSharingString(code);
  logger_.Log(job_name_, type, SharingProcessStatus::kInProgress,
              detail.empty() ? std::string(text) : fmt::format("{} {}", text, detail), source);
}

}  // namespace zandrel::upload
