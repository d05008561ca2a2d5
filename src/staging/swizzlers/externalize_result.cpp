#include "staging/swizzlers/externalize_result.h"

namespace zandrel {

void MakeExternalizeResultJSON(const ExternalizeResult& record, std::optional<JsonObject>* result) {
  if (!result) return;
  result->reset();
  if (!record.requested) return;
  std::string_view text;
  switch (record.code) {
    case static_cast<int>(ExternalizeOutcome::kExternalized):
      text = "egdbConnsExternalized";
      break;
    case static_cast<int>(ExternalizeOutcome::kNothingUpdated):
      text = "noEgdbConnsUpdated";
      break;
    case static_cast<int>(ExternalizeOutcome::kNoOpForServiceType):
      text = "noOpForServiceType";
      break;
    default:
      break;
  }
  *result = JsonObject{{"result", std::string(text)}};
}

}  // namespace zandrel
