#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/message_table.h"

namespace zandrel {

// The messages of a tool that a test ran in its own process, one to a line.
inline std::string MessagesText(const std::vector<GPMessage>& messages) {
  std::string text;
  for (const GPMessage& message : messages) text += message.text + '\n';
  return text;
}

inline bool HasMessage(const std::vector<GPMessage>& messages, Message code) {
  return std::ranges::find(messages, static_cast<int>(code), &GPMessage::code) != messages.end();
}

}  // namespace zandrel
