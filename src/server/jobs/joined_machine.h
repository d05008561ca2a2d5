#pragma once

#include <string>

#include "platform/framework/files/file_system_path.h"

namespace zandrel::server {

// The token by which a machine joins its server, given in the environment, where other users of the host cannot read
// it; the machine takes it out of its own environment before it starts its workers.
inline constexpr std::string_view kMachineTokenVariable = "ZANDREL_MACHINE_TOKEN";
// Set by a server for the machines that it starts: they end with it.
inline constexpr std::string_view kMachineParentVariable = "ZANDREL_MACHINE_PARENT";

// A machine of the server at `admin_url` (see machines.h): it joins the server, runs the jobs that the server sends it
// in worker processes of its own, with their scratch folders under `root`/machines/`name`, and ends when its
// connection to the server ends, or the server has been silent for too long. It returns only when it cannot join.
HRESULT RunJoinedMachine(const std::string& admin_url, const std::string& name, const FileSystemPath& root);

}  // namespace zandrel::server
