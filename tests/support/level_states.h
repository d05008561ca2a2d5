/*
 * Turns the levels of a job's status report into short strings, in the report's order, so that a
 * test can compare a whole run with one list.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/tiles/status/status_tables.h"
#include "support/testing.h"

namespace zandrel {

// "<status> <succeeded tasks>/<failed tasks>" for each level of a run.
inline std::vector<std::string> ReadLevelStates(const CacheUtils::StatusTables& tables, const std::string& job_id) {
  JsonObject report;
  // A failed report marks the test as failed but doesn't stop the function.
  EXPECT_OK(tables.ReportJobStatus(job_id, report));
  std::vector<std::string> states;
  for (const JsonValue& level : report["lodInfos"].Elements()) {
    states.push_back(fmt::format("{} {}/{}", level["status"].Text(), level["succeededTaskCount"].Text(),
                                 level["failedTaskCount"].Text()));
  }
  return states;
}

}  // namespace zandrel
