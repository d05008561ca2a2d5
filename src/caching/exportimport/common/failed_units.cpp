#include "caching/exportimport/common/failed_units.h"

#include "platform/com/error_info.h"

namespace zandrel {

void ReportFailedUnit(Message lead, const CacheUnit& unit, IGPMessages& messages) {
  messages.AddMessage(MessageText(lead) + unit.Description());
}

void ReportFailedJob(Message lead, const CacheUnit& unit, const GPServer& workers, std::string_view job_id,
                     IGPMessages& messages) {
  const PreservedErrorInfo preserved;
  std::string line = MessageText(lead) + unit.Description();
  if (std::vector<JobMessage> told; FAILED(workers.GetJobMessages(job_id, told))) {
    line += MessageText(Message::kCannotReadJobResult, job_id);
  }
  messages.AddMessage(std::move(line));
}

}  // namespace zandrel
