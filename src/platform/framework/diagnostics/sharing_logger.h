#pragma once

#include <string>
#include <string_view>

#include "platform/framework/files/file.h"

namespace zandrel {

enum class SharingEntryType { kUnknown = 0, kInformation = 1, kWarning = 2, kError = 4, kNotice = 6 };
enum class SharingProcessStatus { kInProgress = 3, kFailed = 6 };

// The log of a sharing job: one JSON object a line, with "time", "job", "type", "status", "message" and "source".
// Entries are dropped until a file has been opened.
class CSharingLogger {
 public:
  // Appends to the file, making it and its folder when they are missing.
  HRESULT Open(const FileSystemPath& path);
  bool IsActive() const { return file_.IsOpen(); }

  // A failure to write is not the job's failure, and leaves the thread's error description alone.
  void Log(std::string_view job_name, SharingEntryType type, SharingProcessStatus status, std::string_view message,
           std::string_view source = {});

 private:
  File file_;
};

// What the staging and upload tools know of their sharing job.
struct SharingInfo {
  static constexpr int kNoKind = -1;
  // The kinds of request that are about one named service, whose log entries carry the service's name: its publish,
  // its overwrite, and its staging alone, which an upload never sees. A draft may carry other kinds.
  static constexpr int kPublishServiceKind = 11;
  static constexpr int kOverwriteServiceKind = 12;
  static constexpr int kStageServiceKind = 18;

  int kind = kNoKind;
  std::string portal_url;
  std::string server_url;
  std::string service_name;
  std::string service_title;
  std::string item;

  void Clear() { *this = {}; }
};

}  // namespace zandrel
