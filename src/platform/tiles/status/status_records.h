#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "platform/geometry/geometry.h"

// What goes into the status tables. A job has a row for each of its levels, and a task is one bundle of one level.
namespace zandrel::CacheUtils {

namespace TaskStatus {
inline constexpr char kSubmitted[] = "Submitted";
inline constexpr char kSucceeded[] = "Succeeded";
inline constexpr char kFailed[] = "Failed";
inline constexpr char kCancelled[] = "Cancelled";
inline constexpr char kDeleted[] = "Deleted";
inline constexpr char kMissing[] = "Missing";  // The answer for a task without a row.
}  // namespace TaskStatus

namespace LevelStatus {
inline constexpr char kProcessing[] = "PROCESSING";
inline constexpr char kDone[] = "DONE";
inline constexpr char kPartialError[] = "PARTIALERROR";
inline constexpr char kCanceled[] = "CANCELED";
inline constexpr char kFailed[] = "FAILED";
}  // namespace LevelStatus

// The tables have no job of that ID.
inline constexpr HRESULT E_JOBNOTFOUND{0x80040341};

// What a job expects to do at one level.
struct JobLevelPlan {
  double scale = 0;
  int64_t tiles = 0;
  int64_t tasks = 0;
};

// What a later job needs to take a job over.
struct JobStatusDefinition {
  std::string description;
  int thread_count = 0;
  std::string levels;  // Scales, separated by ";".
  std::string update_mode;
};

struct TaskRecord {
  double scale = 0;
  int64_t tiles = 0;  // Expected when the row is inserted; done when it is updated.
  Geometry shape;
  std::string status;
  std::string error;  // With every apostrophe doubled; the tables store it with single ones.
  std::string job_id;
  std::string task_id;
  std::string bundle_status;  // "Empty", "Partial", "Complete" or "TileCountError" in a validation.
  std::string worker_job_id;
  bool is_submission = false;  // An update that starts the task: it records the time, and no tiles.
};

// A change to one level of a job.
struct JobLevelUpdate {
  std::string job_id;
  double scale = 0;
  int64_t tiles = 0;        // Added.
  std::string status;       // Empty keeps the status; but with `is_final` it makes the level wait for a new run.
  int percent = 0;          // Of the whole job; 0 keeps it.
  int failed_tasks = 0;     // Added.
  int succeeded_tasks = 0;  // Added.
  bool is_final = false;    // The run has given the level up.
};

// A change to one level of the cache.
struct CacheLevelUpdate {
  double scale = 0;
  int64_t tiles = 0;   // Added; negative for deleted tiles.
  std::string status;  // Empty keeps it.
  double size = 0;     // Bytes added; negative for deleted tiles. 0 and `kNoSize` keep it.
  bool in_progress = false;
  bool size_is_total = false;  // `size` is that of the whole level.

  static constexpr double kNoSize = -1;

  // Sets a level back to no tiles.
  static CacheLevelUpdate Reset(double scale) {
    return {
        .scale = scale, .tiles = std::numeric_limits<int32_t>::min(), .size = std::numeric_limits<double>::lowest()};
  }
};

// A report table with one value for each bundle.
struct AuxTable {
  enum class Kind { kNumber, kDate };

  std::string name;
  std::string field;
  Kind kind = Kind::kNumber;
};

}  // namespace zandrel::CacheUtils
