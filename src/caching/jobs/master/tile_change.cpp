/*
 * Passes a number from a worker job to its master as message text: one function writes the line,
 * the other finds it among the job's messages.
 */
#include "caching/jobs/master/tile_change.h"

#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Shared by writer and reader, so that the two cannot drift apart.
constexpr std::string_view kLead = "Change in stored tiles: ";

}  // namespace

void TellTileChange(int64_t tiles, IGPMessages& messages) { messages.AddMessage(fmt::format("{}{}", kLead, tiles)); }

int64_t ReadTileChange(const GPServer& workers, std::string_view job_id) {
  std::vector<JobMessage> messages;
  IgnoreFailure(workers.GetJobMessages(job_id, messages));
  for (const JobMessage& message : messages) {
    // The first line with this lead decides, and one without a readable number after it counts as
    // 0.
    if (message.description.starts_with(kLead))
      return ParseInteger(message.description.substr(kLead.size())).value_or(0);
  }
  return 0;
}

}  // namespace zandrel
