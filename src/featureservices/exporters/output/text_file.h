#pragma once

#include <functional>

#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/file.h"
#include "platform/geodatabase/json/row_json.h"

namespace zandrel {

// Makes the file from the pieces that `write` hands to its sink. The sink fails once the run has been cancelled.
inline HRESULT WriteTextFile(const FileSystemPath& path, const ServerMsgMgr& messages,
                             const std::function<HRESULT(const TextSink&)>& write) {
  File file;
  RETURN_IF_FAILED(file.Open(path, File::Mode::kCreate));
  return write([&](std::string_view text) {
    RETURN_IF_FAILED(messages.CheckTrackCancel());
    return file.Write(text);
  });
}

}  // namespace zandrel
