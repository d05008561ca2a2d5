#pragma once

#include <cstdint>
#include <string_view>

namespace zandrel {

// For tests: a process may be told to fail the Nth of its file writes, renames and HTTP calls, counted together, as if
// the disk were full or the peer gone. It learns N from the environment variable ZANDREL_FAIL_AT, or from
// `InjectFaultAt`. One fault is injected, and the process says so on stderr. Unarmed, a check is one load of a number.
// Armed, the writes of the SQLite databases that the process opens count as file writes too (sqlite_fault_site.h).
//
// ZANDREL_KILL_AT=N counts the same operations apart, and the Nth kills the process with SIGKILL before it is made, as
// a crash or a lost machine would stop it there: what the process had begun stays as it was.
enum class FaultSite { kFileWrite, kRename, kHttpCall };

// Whether the operation on `target` (a path or a URL) is the one that must fail.
bool IsInjectedFault(FaultSite site, std::string_view target);

// Arms the count afresh; 0 disarms it.
void InjectFaultAt(int64_t count);
void InjectKillAt(int64_t count);

}  // namespace zandrel
