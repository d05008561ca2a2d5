#include "host/console.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>

#include "host/exit_status.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

std::atomic<bool> cancelled = false;

// What the bar shows of a step's text.
constexpr size_t kTextWidth = 45;
// The server's tools begin their progress line with this, and go on with the whole percent.
constexpr std::string_view kFinished = "Finished:: ";
constexpr int kWholeRun = 100;

std::string LineOf(const GPMessage& message, std::string_view parameter) {
  const std::string on = parameter.empty() ? "" : fmt::format(" on {}", parameter);
  if (!message.IsError() && !message.IsWarning()) {
    return parameter.empty() ? message.text + '\n' : fmt::format("{}: {}\n", parameter, message.text);
  }
  const std::string code = message.code > 0 ? fmt::format(" {}", message.code) : "";
  return fmt::format("{}{}{}: {}\n", message.IsError() ? "error" : "warning", code, on, message.text);
}

}  // namespace

Console::Console(bool shows_progress, Writer write)
    : shows_progress_(shows_progress), write_(write ? std::move(write) : Writer(WriteToStderr)) {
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
  EraseBar();
  has_range_ = maximum > minimum;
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
  EraseBar();
  text_ = FirstCharacters(text, kTextWidth);
  DrawBar();
}

void Console::Print(int index, const GPMessage& message, std::string_view parameter) {
  const std::lock_guard lock(mutex_);
  const bool rewritten = index < told_;
  told_ = std::max(told_, index + 1);
  // The user has just typed the one, and knows the other.
  if (message.type == GPMessageType::kDefinition || message.type == GPMessageType::kStart) return;
  // Warnings and errors are always printed, also one that takes the place of a parameter's earlier message.
  if (rewritten && message.type == GPMessageType::kInformative && ShowsRewrittenLine(message.text)) return;
  const std::string line = LineOf(message, parameter);
  if (line == std::exchange(last_line_, line)) return;
  EraseBar();
  write_(line);
  DrawBar();
}

void Console::HideProgress() {
  const std::lock_guard lock(mutex_);
  EraseBar();
  has_range_ = false;
  text_.clear();
}

// Whether the progress line took the rewritten message: its percent, or else its text as the step's.
bool Console::ShowsRewrittenLine(std::string_view text) {
  if (!shows_progress_) return false;
  EraseBar();
  if (const size_t finished = text.find(kFinished); finished != std::string_view::npos) {
    const std::string_view rest = text.substr(finished + kFinished.size());
    int percent = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), percent);
    has_range_ = true;
    minimum_ = 0;
    maximum_ = kWholeRun;
    position_ = percent;
  } else {
    text_ = FirstCharacters(text, kTextWidth);
  }
  DrawBar();
  return true;
}

void Console::DrawBar() const {
  constexpr int kWidth = 25;
  if (!IsShowing()) return;
  if (!has_range_) {
    write_(fmt::format("\r{}\x1b[K", text_));
    return;
  }
  const double done = std::clamp((double{1} * position_ - minimum_) / (double{1} * maximum_ - minimum_), 0.0, 1.0);
  const std::string bar(static_cast<size_t>(done * kWidth), '#');
  write_(fmt::format("\r[{:<{}}] {:3.0f}% {}\x1b[K", bar, kWidth, done * 100, text_));
}

void Console::EraseBar() const {
  if (IsShowing()) write_("\r\x1b[K");
}

}  // namespace zandrel
