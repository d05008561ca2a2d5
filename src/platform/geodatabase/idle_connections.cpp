/*
 * Tracks the holders of waiting connections for the whole process and has them close those whose
 * log was deleted. CloseOrphanedIdleConnections first looks through the process's own descriptors,
 * and takes the lock and calls the holders only on a hit. The registry keeps bare pointers, so a
 * holder must be removed before it is destroyed.
 */
#include "platform/geodatabase/idle_connections.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace zandrel {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<IdleConnections*> all;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::string LinkTarget(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof(target));
  // readlink adds no closing zero, so the length must bound the text. A failure gives an empty
  // string, which matches neither name sought.
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

}  // namespace

bool HoldsDeletedLogOf(const std::string& path) {
  // The descriptor links show resolved paths, so a relative path or a symbolic link would never
  // match unresolved.
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  const std::string database = resolved;
  free(resolved);
  // The kernel names a descriptor of a file that is gone by its last path and this mark.
  const std::string deleted_log = database + "-wal (deleted)";
  const std::string deleted_index = database + "-shm (deleted)";
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return false;
  bool found = false;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const std::string target = LinkTarget(std::string("/proc/self/fd/") + entry->d_name);
    if (target == deleted_log || target == deleted_index) {
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}

void AddIdleConnections(IdleConnections& connections) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.all.push_back(&connections);
}

void RemoveIdleConnections(IdleConnections& connections) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  std::erase(registry.all, &connections);
}

void CloseOrphanedIdleConnections(const std::string& path) {
  if (!HoldsDeletedLogOf(path)) return;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  // The mutex is held during these calls and is not recursive: a CloseOrphaned that adds or
  // removes a holder would deadlock.
  for (IdleConnections* connections : registry.all) connections->CloseOrphaned(path);
}

}  // namespace zandrel
