#pragma once

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"

// The inside of a worker process, which runs one job after the other and keeps its tool objects between them.
//
// The server sends  {"jobId", "tool", "inputs", "namedInputs", "scratch", "user", "token", "referer",
//                   "heartbeatSeconds"} and {"cancel": job ID};
// the worker sends  {"index", "message"} for each message that is added or replaced,
//       and at last {"succeeded", "results"};
//    and meanwhile  {"heartbeat": true} every "heartbeatSeconds", if the order gives them, so that a worker that hangs
//                   is found: one that has sent nothing for `kSilentBeats` of them is taken as lost, and ended.
namespace zandrel {
struct ToolboxTool;
}

namespace zandrel::server {

// The values, by parameter name, that a task of a toolbox runs with where the caller gives none. A default that names a
// file or folder beside the toolbox is given by its path on this server.
JsonObject ToolboxDefaults(const FileSystemPath& toolbox, const ToolboxTool& tool);

// The worker's end of its channel.
inline constexpr int kWorkerDescriptor = 3;

// The process ends, in the middle of a job if need be, as soon as the server has gone.
[[noreturn]] void RunWorker(const FileSystemPath& server_root);

}  // namespace zandrel::server
