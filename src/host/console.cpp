#include "host/console.h"

#include <algorithm>
#include <csignal>

#include "host/exit_status.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

std::atomic<bool> cancelled = false;

std::string LineOf(const GPMessage& message) {
  if (!message.IsError() && !message.IsWarning()) return message.text + '\n';
  const std::string code = message.code > 0 ? fmt::format(" {}", message.code) : "";
  return fmt::format("{}{}: {}\n", message.IsError() ? "error" : "warning", code, message.text);
}

}  // namespace

Console::Console() {
  struct sigaction action {};
  action.sa_handler = [](int) { cancelled = true; };
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Console::Continue() { return !cancelled; }

void Console::Cancel() { cancelled = true; }

void Console::Show(int minimum, int maximum) {
  const std::lock_guard lock(mutex_);
  showing_ = on_terminal_ && maximum > minimum;
  position_ = minimum_ = minimum;
  maximum_ = maximum;
  DrawBar();
}

void Console::SetPosition(int position) {
  const std::lock_guard lock(mutex_);
  position_ = position;
  DrawBar();
}

void Console::SetMessage(std::string_view text) {
  const std::lock_guard lock(mutex_);
  text_ = FirstCharacters(text, 45);
  DrawBar();
}

void Console::Print(const GPMessage& message) {
  // The user has just typed the one, and knows the other.
  if (message.type == GPMessageType::kDefinition || message.type == GPMessageType::kStart) return;
  const std::lock_guard lock(mutex_);
  const std::string line = LineOf(message);
  if (line == std::exchange(last_line_, line)) return;
  EraseBar();
  WriteToStderr(line);
  DrawBar();
}

void Console::HideProgress() {
  const std::lock_guard lock(mutex_);
  EraseBar();
  showing_ = false;
}

void Console::DrawBar() const {
  constexpr int kWidth = 25;
  if (!showing_) return;
  const double done = std::clamp((double{1} * position_ - minimum_) / (double{1} * maximum_ - minimum_), 0.0, 1.0);
  const std::string bar(static_cast<size_t>(done * kWidth), '#');
  WriteToStderr(fmt::format("\r[{:<{}}] {:3.0f}% {}\x1b[K", bar, kWidth, done * 100, text_));
}

void Console::EraseBar() const {
  if (showing_) WriteToStderr("\r\x1b[K");
}

}  // namespace zandrel
