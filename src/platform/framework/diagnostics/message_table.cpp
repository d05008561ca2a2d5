/*
 * Finds a message's text in a switch generated from the message table and puts the arguments in
 * place.
 */
#include "platform/framework/diagnostics/message_table.h"

namespace zandrel {
namespace {

std::string_view TextOf(Message message) {
  switch (message) {
#define MESSAGE(name, code, text) \
  case Message::name:             \
    return text;
#include "platform/framework/diagnostics/message_table.inc"
#undef MESSAGE
  }
  return "Unknown message.";
}

}  // namespace

std::string FormatMessageText(Message message, fmt::format_args args) {
  constexpr int kMostArguments = 6;
  const char* const missing = "?";
  fmt::basic_format_arg<fmt::format_context> padded[kMostArguments];
  const auto filler = fmt::make_format_args(missing);
  // Unused places up to six get "?", because fmt throws when a text refers to an argument that is
  // missing. With one argument given, {1} shows "?"; arguments past the sixth are ignored.
  for (int i = 0; i < kMostArguments; ++i) padded[i] = args.get(i) ? args.get(i) : fmt::format_args(filler).get(0);
  return fmt::vformat(TextOf(message), fmt::format_args(padded, kMostArguments));
}

}  // namespace zandrel
