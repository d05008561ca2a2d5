#include "platform/framework/diagnostics/injected_fault.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/sqlite_fault_site.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

int64_t CountOfEnvironment(const char* variable) {
  const int64_t count = ParseInteger(GetEnvironmentVariable(variable).value_or("")).value_or(0);
  if (count > 0) InstallSqliteFaultSite();
  return count;
}

// The operations that are left before the failing one, that one included.
std::atomic<int64_t>& Remaining() {
  static std::atomic<int64_t> remaining = CountOfEnvironment("ZANDREL_FAIL_AT");
  return remaining;
}

// The same for the one that kills the process.
std::atomic<int64_t>& RemainingBeforeKill() {
  static std::atomic<int64_t> remaining = CountOfEnvironment("ZANDREL_KILL_AT");
  return remaining;
}

// Read when the program starts, so that the SQLite databases that it opens before its first file write count too.
[[maybe_unused]] const bool kArmedAtStart = Remaining() > 0 || RemainingBeforeKill() > 0;

std::string_view NameOf(FaultSite site) {
  switch (site) {
    case FaultSite::kFileWrite:
      return "write";
    case FaultSite::kRename:
      return "rename";
    case FaultSite::kHttpCall:
      return "HTTP call";
  }
  return "operation";
}

// Told on stderr first, so that a test sees where the process died.
void KillIfCountReached(FaultSite site, std::string_view target) {
  std::atomic<int64_t>& remaining = RemainingBeforeKill();
  if (remaining.load(std::memory_order_relaxed) <= 0 || remaining.fetch_sub(1) != 1) return;
  const std::string shown = site == FaultSite::kHttpCall ? UrlWithoutSecrets(target) : std::string(target);
  const std::string line = fmt::format("Injected kill: before the {} of '{}'.\n", NameOf(site), shown);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::raise(SIGKILL);
}

}  // namespace

bool IsInjectedFault(FaultSite site, std::string_view target) {
  KillIfCountReached(site, target);
  std::atomic<int64_t>& remaining = Remaining();
  if (remaining.load(std::memory_order_relaxed) <= 0) return false;
  if (remaining.fetch_sub(1) != 1) return false;
  const std::string shown = site == FaultSite::kHttpCall ? UrlWithoutSecrets(target) : std::string(target);
  const std::string line = fmt::format("Injected fault: the {} of '{}' fails.\n", NameOf(site), shown);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return true;
}

void InjectFaultAt(int64_t count) {
  if (count > 0) InstallSqliteFaultSite();
  Remaining() = count;
}

void InjectKillAt(int64_t count) {
  if (count > 0) InstallSqliteFaultSite();
  RemainingBeforeKill() = count;
}

}  // namespace zandrel
