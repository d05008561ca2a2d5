/*
 * Turns the results of tile jobs into log entries and saves or loads the handler with its log. A
 * failed block does not make ProcessResult fail; it only adds an error, and
 * MapCacheTileManager::Init later finds that error by its text. In the saved form the log is JSON
 * text, and an empty text stands for no log.
 */
#include "caching/inprocess/tilemanager/job_result_handler.h"

#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

std::string LogToText(const IGPMessages* log) {
  if (!log) return {};
  JsonArray entries;
  for (const GPMessage& message : log->All()) {
    entries.Add(JsonObject{{"type", static_cast<int>(message.type)}, {"code", message.code}, {"text", message.text}});
  }
  return entries.ToString();
}

HRESULT LogFromText(std::string_view text, ComPtr<IGPMessages>& log) {
  // Leaves `log` as it came, which for Load means null, so a handler saved without a log gets none
  // back.
  if (text.empty()) return S_OK;
  JsonArray entries;
  RETURN_IF_FAILED(JsonArray::Parse(text, entries));
  log = NewGPMessages();
  for (const JsonValue& entry : entries) {
    const auto type = static_cast<GPMessageType>(entry["type"].AsInt().value_or(0));
    log->Add({type, entry["code"].AsInt().value_or(0), entry["text"].Text()});
  }
  return S_OK;
}

}  // namespace

HRESULT MapCacheTileManagerJobResultHandler::ProcessResult(const ThreadedJobResult* result) {
  if (!result || result->properties.IsEmpty()) return Fail(E_INVALIDARG, "The job gave no result.");
  const PropertySet& properties = result->properties;
  Envelope extent;
  if (FAILED(FromJson(properties[TileJobResult::kExtent].Members(), extent)) || extent.IsEmpty()) return S_FALSE;
  if (failure_log_ && EqualsNoCase(properties[TileJobResult::kResult].Text(), TileJobResult::kFailed)) {
    const int level = properties[TileJobResult::kLevel].AsInt().value_or(0);
    // The text must contain kFailureText, because the tile manager searches the log for it to
    // learn that a block failed.
    failure_log_->AddError(E_FAIL, fmt::format("{} ({:f}, {:f}, {:f}, {:f}) at level {}", TileJobResult::kFailureText,
                                               extent.xmin, extent.ymin, extent.xmax, extent.ymax, level));
  }
  return S_OK;
}

HRESULT MapCacheTileManagerJobResultHandler::InitLogging(IUnknown* log) {
  log_ = log;
  return log ? S_OK : S_FALSE;
}

// Load reads in this same order: version, properties, failure log, name. The log given to
// InitLogging is not saved.
HRESULT MapCacheTileManagerJobResultHandler::Save(IStream& stream) {
  RETURN_IF_FAILED(AfStreamWrite(stream, SaveVersionFor(stream)));
  RETURN_IF_FAILED(AfStreamWrite(stream, properties_.ToJson().ToString()));
  RETURN_IF_FAILED(AfStreamWrite(stream, LogToText(failure_log_.Get())));
  return AfStreamWrite(stream, name_);
}

HRESULT MapCacheTileManagerJobResultHandler::Load(IStream& stream) {
  std::string text;
  JsonObject properties;
  // Parsed into locals first, so a damaged stream leaves the present properties and failure log in
  // place. The name is read straight into its member, as the last step that can fail.
  ComPtr<IGPMessages> failure_log;
  RETURN_IF_FAILED(ReadVersion(stream));
  RETURN_IF_FAILED(AfStreamRead(stream, text));
  RETURN_IF_FAILED(JsonObject::Parse(text, properties));
  RETURN_IF_FAILED(AfStreamRead(stream, text));
  RETURN_IF_FAILED(LogFromText(text, failure_log));
  RETURN_IF_FAILED(AfStreamRead(stream, name_));
  properties_ = PropertySet::FromJson(properties);
  failure_log_ = failure_log;
  return S_OK;
}

}  // namespace zandrel
