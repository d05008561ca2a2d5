#pragma once

namespace zandrel {

// Makes the SQLite databases that this process opens from here on, its own and GDAL's, count their writes among the
// injected faults' file writes (injected_fault.h). Installed once a count is armed; a database opened before keeps
// its writes to itself.
void InstallSqliteFaultSite();

}  // namespace zandrel
