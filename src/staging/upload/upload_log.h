#pragma once

#include <string>
#include <string_view>

#include "platform/framework/diagnostics/sharing_logger.h"
#include "platform/framework/diagnostics/sharing_strings.h"

namespace zandrel::upload {

// The sharing log of an upload, "<definition>.log" beside the user's file. It is opened only once the checks have let
// the definition go, so that a refused upload leaves nothing on disk. Until then every entry is dropped.
class UploadLog {
 public:
  // A log that cannot be opened does not stop the upload.
  void Open(const FileSystemPath& definition, std::string job_name);
  void Information(SharingString code, std::string_view source, std::string_view detail = {});
  void Error(SharingString code, std::string_view source, std::string_view detail = {});
  // The entry that ends a failed job: the code's text, with `argument` in its place.
  void Failure(SharingString code, std::string_view source, std::string_view argument);

 private:
  void Write(SharingEntryType type, SharingString code, std::string_view source, std::string_view detail);

  CSharingLogger logger_;
  std::string job_name_;
};

}  // namespace zandrel::upload
