/*
 * Finds the user's state folder, the files of the running program and its modules, and the
 * machine's name. For the folder and the name environment variables come first, and since an empty
 * one counts as unset, the next choice then applies.
 */
#include "platform/framework/settings/environment.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace zandrel {
namespace {

// Follows symbolic links; a path that cannot be resolved comes back as it was given.
FileSystemPath RealPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? resolved : path;
}

// ZANDREL_HOME is used as it stands, while the other choices get a folder of their own: a HOME of
// "/srv/u" gives "/srv/u/.local/state/zandrel".
FileSystemPath StateFolderPath() {
  if (const auto home = GetEnvironmentVariable("ZANDREL_HOME")) return *home;
  if (const auto state = GetEnvironmentVariable("XDG_STATE_HOME")) return FileSystemPath(*state) / "zandrel";
  return FileSystemPath(GetEnvironmentVariable("HOME").value_or(".")) / ".local/state/zandrel";
}

}  // namespace

std::optional<std::string> GetEnvironmentVariable(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (!value || *value == '\0') return std::nullopt;
  return value;
}

FileSystemPath UserStateFolder() {
  FileSystemPath folder = StateFolderPath().Absolute();
  // Whoever goes on to use a folder that could not be made gets the failure then.
  if (!folder.Exists() && SUCCEEDED(folder.Parent().CreateDirectories())) mkdir(folder.Native().c_str(), 0700);
  return folder;
}

FileSystemPath ProgramPath() { return RealPath("/proc/self/exe"); }

FileSystemPath ModulePath(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 && info.dli_fname ? RealPath(info.dli_fname) : FileSystemPath();
}

std::string MachineName() {
  if (const auto machine = GetEnvironmentVariable(kMachineVariable)) return *machine;
  // The extra zeroed byte keeps the name terminated even when all HOST_NAME_MAX bytes before it
  // are filled.
  char name[HOST_NAME_MAX + 1] = {};
  return gethostname(name, HOST_NAME_MAX) == 0 ? name : "localhost";
}

}  // namespace zandrel
