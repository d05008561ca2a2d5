#pragma once

#include <string_view>

// The marks of what jobs make in the stores, which no service may hold yet, until their ends are settled.
namespace zandrel::server {

// A database of the managed document store that a job is making, which no service holds yet.
inline constexpr std::string_view kDatabaseInMaking = "document database in making";
// A folder of caches in an object store that a job is filling, which no service may hold yet.
inline constexpr std::string_view kObjectsInMaking = "objects in making";
// A table of the managed geodatabase that a job is about to make, which no service may list yet.
inline constexpr std::string_view kTableInMaking = "managed table in making";
// A service's input folder that a job is about to make, which no service may have yet.
inline constexpr std::string_view kInputFolderInMaking = "input folder in making";

}  // namespace zandrel::server
