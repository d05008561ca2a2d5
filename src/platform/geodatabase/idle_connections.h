#pragma once

#include <string>

namespace zandrel {

// Connections to databases in files that this process keeps open while they wait for their next use.
//
// The connections of a process to a WAL database share one index of its log, and its locks on the database file tell
// other processes that it is still there. Any close of another descriptor of that file in the process, as GDAL's look
// at a file's header makes, drops those locks; a program that keeps no log on close (the sqlite3 shell, another GDAL
// program) may then take itself for the last connection and delete the log and its index. The connections of the
// process go on with the deleted files: they no longer see what others make or change, and every connection that the
// process opens next shares their deleted index, and reads the database as malformed, or writes beside the others'.
// A connection that waits is closed before it is used again or another opens; one in use reads on to its request's end.
class IdleConnections {
 public:
  virtual ~IdleConnections() = default;
  // Closes the waiting connections to the database at `path`, whose log this process holds deleted.
  virtual void CloseOrphaned(const std::string& path) = 0;
};

// Whether this process holds open the log or the log's index of the database at `path` after they were deleted.
bool HoldsDeletedLogOf(const std::string& path);

// While added, `connections` close their orphaned connections before this process opens another to the database.
void AddIdleConnections(IdleConnections& connections);
void RemoveIdleConnections(IdleConnections& connections);
// Before a connection to the database at `path` opens: the waiting ones that hold its deleted log are closed first.
void CloseOrphanedIdleConnections(const std::string& path);

}  // namespace zandrel
