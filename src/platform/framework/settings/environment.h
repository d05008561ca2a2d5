#pragma once

#include <optional>
#include <string>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// Nothing when the variable is unset or empty.
std::optional<std::string> GetEnvironmentVariable(const std::string& name);

// Where the user's registry, sign-in and logs are kept: ZANDREL_HOME, or "zandrel" in the XDG state folder.
// The folder is made, with mode 0700, when it is missing.
FileSystemPath UserStateFolder();

// The file of the running program, and of the loaded module that holds `address`.
FileSystemPath ProgramPath();
FileSystemPath ModulePath(const void* address);

// The name of the machine that this process works for: ZANDREL_MACHINE, which a server sets for the machines that it
// starts and their workers, or else the host's name.
inline constexpr const char* kMachineVariable = "ZANDREL_MACHINE";
std::string MachineName();

}  // namespace zandrel
