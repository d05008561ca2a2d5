/*
 * Renders cooking errors as text that the master can recognise among a job's messages. Each error
 * becomes a prefix, a kind, an optional layer and the description, and the lines are joined into
 * one message.
 */
#include "caching/tiles/worker/cooking_errors.h"

#include "caching/tiles/worker_messages.h"
#include "platform/framework/text/text.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

// A layer outweighs the error's own kind: an output error that names a layer is reported as a data
// access or drawing failure.
StringId KindOf(const CookingError& error) {
  if (error.layer) return error.is_data_access ? StringId::kDataAccessFailure : StringId::kDrawingFailure;
  switch (error.kind) {
    case CookingError::Kind::kOutput:
      return StringId::kOutputFailure;
    case CookingError::Kind::kDrawing:
      return StringId::kDrawingFailure;
  }
  return StringId::kUnknownFailure;
}

std::string FormatCookingError(const CookingError& error) {
  std::string line(WorkerMessage::kCookingError);
  line += FormatString(StringId::kCookingErrorKind, LoadString(KindOf(error)));
  // An unset layer leaves this part out, while an empty name still prints it, with the text for no
  // layer.
  if (error.layer) {
    line += FormatString(StringId::kCookingErrorLayer,
                         error.layer->empty() ? LoadString(StringId::kNoLayer) : *error.layer);
  }
  return line + FormatString(StringId::kCookingErrorText, error.description);
}

}  // namespace

std::string FormatCookingErrors(const std::vector<CookingError>& errors) {
  std::vector<std::string> lines;
  lines.reserve(errors.size());
  for (const CookingError& error : errors) lines.push_back(FormatCookingError(error));
  return Join(lines, "§");
}

}  // namespace zandrel
