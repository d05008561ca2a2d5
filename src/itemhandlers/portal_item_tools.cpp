/*
 * Implements two geoprocessing tools that analyze a portal item or generate features from it. Both
 * runs read and check their inputs first, then connect to the server, open a handler for the
 * item's type over the scratch folder, and write its answer to the last parameter. They share the
 * helpers for these steps and differ in the table that supplies the handler, in the handler method
 * called and in how strictly they take their parameters. Bad input is refused with a message
 * before the connection is made, apart from options that lack the item's data, which are found out
 * when the handler is opened.
 */
#include "itemhandlers/portal_item_tools.h"

#include <array>
#include <optional>

#include "itemhandlers/handler_factory.h"
#include "itemhandlers/portal_tool_support.h"
#include "module/scoped_method_logger.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// The number is the place of the value in the tool's parameter list, so callers that pass values
// by position depend on it.
constexpr ParameterPosition kUploadItemId{0, "uploadItemId"};
constexpr ParameterPosition kFileType{1, "fileType"};
constexpr ParameterPosition kAnalyzeOptions{2, "options"};
constexpr ParameterPosition kAnalyzeParameters{3, "analyzeParameters"};
constexpr ParameterPosition kAnalyzeResult{4, "analyzeResult"};

// Places 2 and 3 are the other way round from the analyze tool: here the parameters come before
// the options. The first two places are shared.
constexpr ParameterPosition kGenerateParameters{2, "publishParameters"};
constexpr ParameterPosition kGenerateOptions{3, "options"};
constexpr ParameterPosition kGenerateResult{4, "generateResult"};

constexpr ServerLogger kAnalyzeLog{"AnalyzeFeaturesForPortal.Execute"};
constexpr ServerLogger kGenerateLog{"GenerateFeaturesForPortal.Execute"};

// Has to agree with the rows of `GenerateHandlers`: a type missing here is refused before that
// table is asked.
constexpr std::array kGenerateKinds{"csv", "shapefile", "geojson", "gpx"};

// The record with which the handler starts, after a check that the item's data can be found. Without an upload the
// options must say where the data is, or hold it.
HRESULT FillInitParams(std::string_view upload_id, std::string_view file_type, const std::optional<JsonObject>& options,
                       StringId refusal, IGPMessages& messages, PortalHandlerInitParams& params) {
  // "gpx" is no keyword, so it becomes kUnknown and takes the default case below, which demands no
  // source.
  const PortalFileType type = GetPortalFileType(file_type);
  // An upload is enough by itself; the options are then not searched for data and may be absent.
  if (!EqualsNoCase(upload_id, "-1")) {
    params.uploadItemId = std::string(upload_id);
    return S_OK;
  }
  if (!options) return RefuseRun(refusal, messages);
  params.textData = (*options)["textData"].Text();
  params.sourceUrl = (*options)["sourceUrl"].Text();
  params.fileName = (*options)["fileName"].Text();
  // A name from the options wins over the one derived from the type, and a type for which none can
  // be derived is no reason to refuse the run.
  if (params.fileName.empty()) IgnoreFailure(PortalFileHandler::GetDataFileName(ToCode(type), params.fileName));
  const bool has_source = !params.sourceUrl.empty();
  switch (type) {
    case PortalFileType::kCsv:
      // CSV is the one type whose content may be sent inline. Options with just "textData" pass
      // for "csv" but are refused for "shapefile", which needs a "sourceUrl".
      if (!has_source && params.textData.empty()) return RefuseRun(refusal, messages);
      break;
    case PortalFileType::kShapefile:
    case PortalFileType::kGeoJson:
    case PortalFileType::kExcel:
      if (!has_source) return RefuseRun(refusal, messages);
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT ParseOptional(const std::string& text, StringId refusal, IGPMessages& messages,
                      std::optional<JsonObject>& object) {
  // Empty text leaves the object unset, which is how callers tell an omitted parameter from an
  // empty JSON object.
  if (text.empty()) return S_OK;
  // `emplace` fills the optional before parsing starts, so after a refusal it holds an object that
  // must not be used; both tools return at once.
  if (FAILED(JsonObject::Parse(text, object.emplace()))) return RefuseRun(refusal, messages);
  return S_OK;
}

// Returns the result it was given, so that a caller can log and leave in one statement.
HRESULT LogFailure(const ServerLogger& log, std::string_view step, HRESULT hr) {
  log.LogErrorInfo(step, hr);
  return hr;
}

using HandlerFactory = HandlerPtr (*)(std::string_view file_type, const HandlerContext& context);

// The handler of the item's type, made over the run's scratch folder and initialised with `params`; null for a type
// that has none. A failure is logged under `log`.
HRESULT OpenHandler(const ServerLogger& log, IGPEnvironmentManager& env, HandlerFactory create,
                    std::string_view file_type, HandlerContext context, const PortalHandlerInitParams& params,
                    HandlerPtr& handler) {
  log.Log(LogLevel::kStep, LogCode::kStep, "Creating handler");
  // The context is a copy owned by this call. Its work folder is still empty on arrival and must
  // be filled before `create`, which hands the folder to the handler's constructor.
  if (const HRESULT hr = GetScratchWorkspace(env, context.work_folder); FAILED(hr)) {
    return LogFailure(log, "GetScratchWorkspace", hr);
  }
  handler = create(file_type, context);
  // A type without a handler is not a failure at this point. Each tool tests for null and words
  // the refusal itself, so a caller must not use the handler on the strength of S_OK alone.
  if (!handler) return S_OK;
  log.Log(LogLevel::kStep, LogCode::kStep, "Initializing handler");
  if (const HRESULT hr = handler->Init(params); FAILED(hr)) return LogFailure(log, "Init", hr);
  return S_OK;
}

// The item and its type, without which neither tool runs.
HRESULT ReadItem(IArray& values, IGPMessages& messages, std::string& upload_id, std::string& file_type) {
  upload_id = GetTextValue(values, kUploadItemId);
  file_type = GetTextValue(values, kFileType);
  // The item is checked before its type, so a run that lacks both is told about the item.
  if (upload_id.empty()) return RefuseRun(StringId::kInvalidItemDataUrl, messages);
  if (file_type.empty()) return RefuseRun(StringId::kInvalidFileType, messages);
  return S_OK;
}

// The server's own connection, made once the log names the run's job.
HRESULT ConnectForRun(const ServerLogger& log, ServerAdmin& admin) {
  // The job is logged ahead of the connection, so that a failed connection can still be traced to
  // its run.
  ServerMsgMgr::LogGPJobId(log);
  if (const HRESULT hr = PortalToolSelfConnect(admin); FAILED(hr)) return LogFailure(log, "SelfConnect", hr);
  return S_OK;
}

// What opening the handler of a run's item takes.
struct ItemRun {
  // References and views into the caller's variables, with no copies. The tools build it as a
  // temporary within the call to `OpenItemHandler`, and it must not be kept longer than they live.
  const ServerLogger& log;
  HandlerFactory create;
  std::string_view upload_id;
  std::string_view file_type;
  const std::optional<JsonObject>& options;
  StringId options_refusal;  // Said when the options lack the item's data.
};

// The handler of the run's item, null for a type that has none, and the geocoding options that the item's options
// hold.
HRESULT OpenItemHandler(const ItemRun& run, IGPEnvironmentManager& env, ServerAdmin& admin, const ServerMsgMgr& msg_mgr,
                        IGPMessages& messages, HandlerPtr& handler, std::optional<PropertySet>& geocode_options) {
  PortalHandlerInitParams params;
  // Comes first, so a run whose options hold no data is refused before a scratch folder is asked
  // for or a handler made.
  RETURN_IF_FAILED(FillInitParams(run.upload_id, run.file_type, run.options, run.options_refusal, messages, params));
  // Points into the optional held by the tool's `Run`. That variable is declared before the
  // handler and so outlives it, which matters if a handler keeps the pointer.
  const JsonObject* options = run.options ? &*run.options : nullptr;
  IgnoreFailure(PortalFileHandler::ReadGeocodeOptions(options, geocode_options));
  // The work folder is left out of the context on purpose: `OpenHandler` fills it from the run's
  // environment.
  return OpenHandler(run.log, env, run.create, run.file_type,
                     {.messages = &msg_mgr,
                      .server = admin.Connection(),
                      .tarrowind = admin.Connection().IsTarrowind(),
                      .publish_options = options},
                     params, handler);
}

}  // namespace

// The value list for the file type names the same three types as the rows of `AnalyzeHandlers`.
// Options and parameters are optional inputs here.
std::vector<ParameterDeclaration> GPAnalyzeFeaturesForPortal::Parameters() const {
  return {
      {.at = kUploadItemId, .display_name = StringId::kUploadItemId},
      {.at = kFileType, .display_name = StringId::kFileType, .domain = MakeValueListDomain("SHAPEFILE, CSV, EXCEL")},
      {.at = kAnalyzeOptions, .display_name = StringId::kAnalyzeOptions, .use = kOptionalInput},
      {.at = kAnalyzeParameters, .display_name = StringId::kAnalyzeParameters, .use = kOptionalInput},
      {.at = kAnalyzeResult, .display_name = StringId::kAnalyzeFeaturesResult, .use = kDerivedOutput},
  };
}

HRESULT GPAnalyzeFeaturesForPortal::Validate(IArray& values, IGPEnvironmentManager& env,
                                             ComPtr<IGPMessages>& messages) {
  return PortalToolValidate(values, env, messages);
}

HRESULT GPAnalyzeFeaturesForPortal::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                        IGPMessages& messages) {
  RETURN_IF_FAILED(CheckTrackCancel(cancel, messages));
  std::string upload_id;
  std::string file_type;
  RETURN_IF_FAILED(ReadItem(values, messages, upload_id, file_type));
  const std::string options_text = GetTextValue(values, kAnalyzeOptions);
  const std::string parameters_text = GetTextValue(values, kAnalyzeParameters);
  std::optional<JsonObject> options;
  std::optional<JsonObject> parameters;
  // Both texts are parsed before the connection is made, so malformed JSON costs no round trip,
  // and each has its own refusal.
  RETURN_IF_FAILED(ParseOptional(options_text, StringId::kInvalidAnalyzeOptions, messages, options));
  RETURN_IF_FAILED(ParseOptional(parameters_text, StringId::kInvalidAnalyzeParameters, messages, parameters));

  // Handlers hold a pointer to this object. Locals are destroyed in reverse order, so it has to
  // stay declared above `handler`.
  const ServerMsgMgr msg_mgr(&messages, cancel);
  RETURN_IF_FAILED(ConnectForRun(kAnalyzeLog, admin_));
  // It needs a name: an unnamed temporary would be destroyed at the end of this statement rather
  // than when `Run` returns. It is made after the connection, so a run that fails to connect
  // leaves no starting line.
  const ScopedMethodLogger scope(kAnalyzeLog,
                                 ScopedMethodLogger::Line{LogCode{23818}, LoadString(StringId::kAnalyzeStarting)},
                                 {LogCode{23819}, LoadString(StringId::kAnalyzeEnding)});
  kAnalyzeLog.Log(LogLevel::kProgress, LogCode::kDetail, "{}",
                  FormatString(StringId::kAnalyzeFeaturesInputs, upload_id));
  kAnalyzeLog.Log(LogLevel::kProgress, LogCode::kDetail, "File type: {}", file_type);
  kAnalyzeLog.Log(LogLevel::kProgress, LogCode::kDetail, "Options: {}", OptionsForLog(options_text));
  kAnalyzeLog.Log(LogLevel::kProgress, LogCode::kDetail, "AnalyzeParams: {}", OptionsForLog(parameters_text));

  HandlerPtr handler;
  std::optional<PropertySet> geocode_options;
  RETURN_IF_FAILED(OpenItemHandler({.log = kAnalyzeLog,
                                    .create = CreateAnalyzeHandler,
                                    .upload_id = upload_id,
                                    .file_type = file_type,
                                    .options = options,
                                    .options_refusal = StringId::kInvalidAnalyzeOptions},
                                   env, admin_, msg_mgr, messages, handler, geocode_options));
  if (!handler) return Fail(E_FAIL, "Items of the type {} can't be analyzed on this server.", file_type);
  kAnalyzeLog.Log(LogLevel::kStep, LogCode::kStep, "Analyzing");
  JsonObject result;
  static const JsonObject kNoParameters;
  // Omitted parameters reach the handler as an empty object, so it can't tell the two apart.
  if (const HRESULT hr = handler->Analyze(parameters ? *parameters : kNoParameters, geocode_options, result);
      FAILED(hr)) {
    return LogFailure(kAnalyzeLog, "Analyze", hr);
  }
  // The output is set after the analysis has succeeded; a failed run leaves it untouched.
  SetValue(values, kAnalyzeResult, result.ToString());
  // Some failures on the way are ignored by design, such as unreadable geocoding options. Clearing
  // makes sure that no error description goes out with a successful result.
  ClearErrorInfo();
  return S_OK;
}

// The file type has no value list here, so an unsupported one is caught in `Run`. The publish
// parameters are a required input, unlike the analyze tool's parameters.
std::vector<ParameterDeclaration> GPGenerateFeaturesForPortal::Parameters() const {
  return {
      {.at = kUploadItemId, .display_name = StringId::kUploadItemId},
      {.at = kFileType, .display_name = StringId::kFileType},
      {.at = kGenerateParameters, .display_name = StringId::kGeneratePublishParameters},
      {.at = kGenerateOptions, .display_name = StringId::kGenerateOptions, .use = kOptionalInput},
      {.at = kGenerateResult, .display_name = StringId::kGenerateFeaturesResult, .use = kDerivedOutput},
  };
}

HRESULT GPGenerateFeaturesForPortal::Validate(IArray& values, IGPEnvironmentManager& env,
                                              ComPtr<IGPMessages>& messages) {
  return PortalToolValidate(values, env, messages);
}

HRESULT GPGenerateFeaturesForPortal::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                         IGPMessages& messages) {
  RETURN_IF_FAILED(CheckTrackCancel(cancel, messages));
  std::string upload_id;
  std::string file_type;
  RETURN_IF_FAILED(ReadItem(values, messages, upload_id, file_type));
  // Compared without case, so "GPX" and "gpx" both pass. "excel", which the analyze tool takes, is
  // refused here with the same message as a missing type.
  if (std::none_of(kGenerateKinds.begin(), kGenerateKinds.end(),
                   [&](std::string_view kind) { return EqualsNoCase(kind, file_type); })) {
    return RefuseRun(StringId::kInvalidFileType, messages);
  }
  const std::string parameters_text = GetTextValue(values, kGenerateParameters);
  JsonObject parameters;
  // Empty text is refused like malformed JSON, since the handler needs these parameters;
  // `ParseOptional` would let it pass.
  if (parameters_text.empty() || FAILED(JsonObject::Parse(parameters_text, parameters))) {
    return RefuseRun(StringId::kInvalidGeneratePublishParameters, messages);
  }
  const std::string options_text = GetTextValue(values, kGenerateOptions);
  std::optional<JsonObject> options;
  RETURN_IF_FAILED(ParseOptional(options_text, StringId::kInvalidGenerateOptions, messages, options));

  const ServerMsgMgr msg_mgr(&messages, cancel);
  RETURN_IF_FAILED(ConnectForRun(kGenerateLog, admin_));
  const ScopedMethodLogger scope(kGenerateLog,
                                 ScopedMethodLogger::Line{LogCode{23815}, LoadString(StringId::kGenerateStarting)},
                                 {LogCode{23816}, LoadString(StringId::kGenerateEnding)});
  kGenerateLog.Log(LogLevel::kProgress, LogCode::kStep, "{}",
                   FormatString(StringId::kGenerateFeaturesInputs, upload_id));
  kGenerateLog.Detail("{}", FormatString(StringId::kGenerateFeaturesParameters, OptionsForLog(parameters)));

  HandlerPtr handler;
  std::optional<PropertySet> geocode_options;
  RETURN_IF_FAILED(OpenItemHandler({.log = kGenerateLog,
                                    .create = CreateGenerateHandler,
                                    .upload_id = upload_id,
                                    .file_type = file_type,
                                    .options = options,
                                    .options_refusal = StringId::kInvalidGenerateOptions},
                                   env, admin_, msg_mgr, messages, handler, geocode_options));
  // The file type has passed the check above, so this is reached when the list of kinds names a
  // type for which `GenerateHandlers` has no row.
  if (!handler) return Fail(E_FAIL, "Features can't be generated from items of the type {} on this server.", file_type);
  kGenerateLog.Log(LogLevel::kStep, LogCode::kStep, "Running generate");
  std::string result;
  if (const HRESULT hr = handler->Generate(parameters, geocode_options, result); FAILED(hr)) {
    return LogFailure(kGenerateLog, "Generate", hr);
  }
  // The handler delivers its result as text, so it goes out as it is, whereas the analyze tool has
  // to write its JSON object out first.
  SetValue(values, kGenerateResult, result);
  ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
