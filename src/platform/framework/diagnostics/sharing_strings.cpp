/*
 * Expands the list that also defines the enum into a switch, with a fixed text for numbers outside
 * it.
 */
#include "platform/framework/diagnostics/sharing_strings.h"

namespace zandrel {

std::string_view GetSharingString(SharingString code) {
  switch (code) {
#define SHARING(name, code, text) \
  case SharingString::name:       \
    return text;
#include "platform/framework/diagnostics/sharing_strings.inc"
#undef SHARING
  }
  return "Unknown sharing log message.";
}

}  // namespace zandrel
