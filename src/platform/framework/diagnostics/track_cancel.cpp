#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {
namespace {

// One for the process, in the platform's library, whichever library or program opens a scope or asks.
thread_local AbandonScope* current_scope = nullptr;

}  // namespace

AbandonScope::AbandonScope(std::function<bool()> gone) : gone_(std::move(gone)), outer_(current_scope) {
  current_scope = this;
}

AbandonScope::~AbandonScope() { current_scope = outer_; }

bool AbandonScope::IsAbandoned() { return current_scope && current_scope->gone_ && current_scope->gone_(); }

std::function<bool()> AbandonScope::Watcher() { return current_scope ? current_scope->gone_ : nullptr; }

}  // namespace zandrel
