#pragma once

#include <string_view>

// The keywords of the parameter "update_mode". They are compared without regard to case.
namespace zandrel::UpdateMode {

inline constexpr std::string_view kRecreateEmptyTiles = "RECREATE_EMPTY_TILES";
inline constexpr std::string_view kRecreateAllTiles = "RECREATE_ALL_TILES";
inline constexpr std::string_view kDeleteTiles = "DELETE_TILES";
// These take up an earlier run.
inline constexpr std::string_view kCompleteJob = "COMPLETE_JOB";
inline constexpr std::string_view kFixJob = "FIX_JOB";
inline constexpr std::string_view kResumeJob = "RESUME_JOB";

// The default of both tools. It is no keyword, so whatever it says, it acts as `kRecreateEmptyTiles`.
inline constexpr std::string_view kDefault = "Recreate All Tiles";

}  // namespace zandrel::UpdateMode
