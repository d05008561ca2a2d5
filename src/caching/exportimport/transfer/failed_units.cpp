#include "caching/exportimport/transfer/failed_units.h"

#include <algorithm>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// A unit is named by its whole block, the bundle that its tiles belong in.
std::string UnitLine(const FailedUnitLines& lines, const CacheUnit& unit) {
  return MessageText(lines.unit) + unit.BlockDescription();
}

void ReportReason(const FailedUnitLines& lines, std::string_view reason, IGPMessages& messages) {
  messages.AddMessage(fmt::format("{} {}", lines.reason, reason));
}

}  // namespace

void ReportMissingUnit(const FailedUnitLines& lines, const CacheUnit& unit, IGPMessages& messages) {
  messages.AddMessage(UnitLine(lines, unit));
}

void ReportFailedUnit(const FailedUnitLines& lines, const CacheUnit& unit, std::string_view reason,
                      IGPMessages& messages) {
  messages.AddMessage(UnitLine(lines, unit));
  ReportReason(lines, reason, messages);
}

void ReportFailedJob(const FailedUnitLines& lines, const CacheUnit& unit, const GPServer& workers,
                     std::string_view job_id, IGPMessages& messages) {
  const PreservedErrorInfo preserved;
  std::string line = UnitLine(lines, unit);
  std::vector<JobMessage> told;
  if (FAILED(workers.GetJobMessages(job_id, told))) line += MessageText(Message::kCannotReadJobResult, job_id);
  messages.AddMessage(std::move(line));

  const auto error = std::ranges::find_if(told, &JobMessage::IsError);
  ReportReason(lines,
               error != told.end() ? error->description
                                   : fmt::format("The job '{}' did not finish. See the server's log.", job_id),
               messages);
}

}  // namespace zandrel
