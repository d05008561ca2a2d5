#pragma once

#include <fmt/core.h>

#include <string>

namespace zandrel {

// The coded messages of the host, from message_table.inc.
enum class Message {
#define MESSAGE(name, code, text) name = (code),
#include "platform/framework/diagnostics/message_table.inc"
#undef MESSAGE
};

std::string FormatMessageText(Message message, fmt::format_args args);

// The message's text with its arguments in place. A text shows "?" for an argument that was not given.
template <class... Args>
std::string MessageText(Message message, const Args&... args) {
  return FormatMessageText(message, fmt::make_format_args(args...));
}

}  // namespace zandrel
