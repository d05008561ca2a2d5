#pragma once

#include <string_view>

// The marks that jobs leave on the services that they change, until their ends are settled.
namespace zandrel::server {

// A service that a job created, which the job has not ended since.
inline constexpr std::string_view kServiceInMaking = "service in making";
// A service that a job stopped to change it, and has not started again.
inline constexpr std::string_view kServiceStoppedForJob = "service stopped for a job";
// A service that a job replaces, with its backup, until the job has made the new one or put the old one back: {"job",
// "folder", "serviceName", "type", "owner", "configuration" (the old one's, as the server had it), "backupFolder",
// "inputFolder", "inputFolderCopy", "movedTables" [{"name", "aside"}], "made"}.
inline constexpr std::string_view kServiceReplaced = "service replaced";

}  // namespace zandrel::server
