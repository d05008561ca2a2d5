/*
 * Checks the parameters of a tool before it runs, and holds helpers for its messages, cancellation
 * and environment. `InternalValidate` passes each parameter through `CheckParameter`, which stops
 * at the first problem, so a parameter gets at most one error, marked with its index. Bad values
 * are told in the messages while `Validate` itself still succeeds; `ValidateValues` and
 * `CheckForErrors` turn such errors into a failed result.
 */
#include "platform/geoprocessing/gp_function_base.h"

#include <algorithm>

#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

template <class... Args>
GPMessage Error(Message message, const Args&... args) {
  return CodedMessage(GPMessageType::kError, message, args...);
}

std::optional<GPMessage> CheckChoices(IGPParameter& parameter) {
  const GPParameterInfo& info = parameter.Info();
  if (info.domain.choices.empty() || !parameter.HoldsUserValue()) return std::nullopt;
  std::vector<std::string> choices;
  choices.reserve(info.domain.choices.size());
  for (const GPData& choice : info.domain.choices) choices.push_back(ToText(choice));

  const GPData& data = parameter.Value().Data();
  // One value is treated as a list of one. A list of texts is checked item by item, and a list of
  // numbers by its text, cut at the semicolons. Each item must match some choice, regardless of
  // case, so one wrong item refuses the whole value.
  std::vector<std::string> given{ToText(data)};
  if (const auto* texts = std::get_if<std::vector<std::string>>(&data)) given = *texts;
  if (std::holds_alternative<std::vector<double>>(data)) given = Split(ToText(data), ';');
  for (const std::string& text : given) {
    if (std::none_of(choices.begin(), choices.end(), [&](const auto& choice) { return EqualsNoCase(choice, text); })) {
      return Error(Message::kNotInDomain, info.name, Join(choices, ", "));
    }
  }
  return std::nullopt;
}

std::optional<GPMessage> CheckPath(IGPParameter& parameter) {
  const GPParameterInfo& info = parameter.Info();
  const GPDataType type = parameter.Value().DataType();
  const FileSystemPath path = ToText(parameter.Value().Data());
  const std::vector<std::string>& extensions = info.domain.file_extensions;
  // A directory passes whatever its name is; only other paths need one of the extensions.
  if (!extensions.empty() && !path.IsDirectory() &&
      std::none_of(extensions.begin(), extensions.end(), [&](const auto& e) { return path.HasExtension(e); })) {
    return Error(Message::kWrongFileType, info.name, Join(extensions, ", "));
  }
  const bool missing = (type == GPDataType::kFile && !path.IsFile()) ||
                       (type == GPDataType::kFolder && !path.IsDirectory()) ||
                       (type == GPDataType::kCacheDataset && !path.Exists());
  // Only inputs that the user gave must exist. An output is yet to be made, and a value that the
  // user did not give is not held against them.
  if (missing && info.direction == GPDirection::kInput && parameter.HoldsUserValue()) {
    return Error(Message::kDoesNotExist, FirstCharacters(path.Text(), 500));
  }
  return std::nullopt;
}

// An envelope passes for a polygon.
std::optional<GPMessage> CheckFeatures(IGPParameter& parameter) {
  const GPParameterInfo& info = parameter.Info();
  const auto* set = std::get_if<FeatureSet>(&parameter.Value().Data());
  if (!info.domain.features || !set) return std::nullopt;
  const GeometryType wanted = info.domain.features->shape_type;
  for (const auto& [object_id, shape] : set->features) {
    const GeometryType type = shape.Type();
    // A null shape fits every wanted type.
    if (type == GeometryType::kNull || type == wanted ||
        (wanted == GeometryType::kPolygon && type == GeometryType::kEnvelope)) {
      continue;
    }
    // Keeps the type and code of the coded message, but replaces its text with one that names the
    // feature and the expected fields.
    GPMessage error = Error(Message::kInvalidGeometry);
    error.text = fmt::format("Incorrect input geometry. Feature {} of '{}' is no {}; the fields are {}.", object_id,
                             info.name, ShapeTypeName(wanted), info.domain.features->Describe());
    return error;
  }
  return std::nullopt;
}

std::optional<GPMessage> CheckParameter(IGPParameter& parameter, IGPEnvironmentManager& env) {
  const GPParameterInfo& info = parameter.Info();
  // Derived values are not the user's to give, and disabled ones do not count, so neither is
  // reported, even when empty.
  if (!info.enabled || info.kind == GPParameterKind::kDerived) return std::nullopt;

  const std::string setting = info.default_environment.empty() ? "" : env.Get(info.default_environment);
  // The order matters: the setting is applied only to an empty value, so it never overrides a
  // given one. When it can be read, it stays in the parameter and the tool sees it as its value.
  if (IsEmpty(parameter.Value().Data()) && !setting.empty() && FAILED(parameter.SetUserValue(setting))) {
    return GPMessage{GPMessageType::kError, static_cast<int>(Message::kCannotReadParameter),
                     fmt::format("Environment setting '{}': {}", info.default_environment, GetErrorDescription())};
  }
  // Tested again, because the environment may have filled the value just above. The checks that
  // follow can count on one being there.
  if (IsEmpty(parameter.Value().Data())) {
    if (info.kind == GPParameterKind::kRequired) return Error(Message::kValueRequired, info.name);
    return std::nullopt;
  }
  if (std::optional<GPMessage> error = CheckChoices(parameter)) return error;
  if (std::optional<GPMessage> error = CheckFeatures(parameter)) return error;
  return CheckPath(parameter);
}

}  // namespace

HRESULT GPFunctionBase::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  return S_OK;
}

HRESULT GPFunctionBase::ValidateValues(IArray& values, IGPEnvironmentManager& env, IGPMessages& messages) {
  ComPtr<IGPMessages> found;
  const HRESULT hr = Validate(values, env, found);
  // `Validate` may fail without leaving any messages; its result is then all there is to tell.
  if (!found) return hr;
  for (GPMessage& message : found->All()) messages.Add(std::move(message));
  // A failure of `Validate` keeps its own code. S_OK with an error among the messages becomes
  // E_FAIL, while S_OK with warnings alone stays S_OK.
  return SUCCEEDED(hr) && found->HasError() ? E_FAIL : hr;
}

ComPtr<IGPMessages> InternalValidate(IArray& values, IGPEnvironmentManager& env) {
  ComPtr<IGPMessages> messages = NewGPMessages();
  for (int index = 0; index < values.Count(); ++index) {
    std::optional<GPMessage> error = CheckParameter(GetParameter(values, index), env);
    if (!error) continue;
    // The check knows only the parameter, so its position in the array is added here.
    error->parameter = index;
    messages->Add(std::move(*error));
  }
  return messages;
}

HRESULT DialogStartup(ITrackCancel* cancel, IGPMessages& messages) {
  // A description left over from earlier work could otherwise be reported by `CheckForErrors` as
  // the cause of a later failure.
  ClearErrorInfo();
  return CheckTrackCancel(cancel, messages);
}

HRESULT CheckTrackCancel(ITrackCancel* cancel, IGPMessages& messages) {
  return ServerMsgMgr(&messages, cancel).CheckTrackCancel();
}

HRESULT CheckForErrors(HRESULT hr, IGPMessages& messages) {
  // A call that succeeded still counts as failed if an error was told on the way.
  if (SUCCEEDED(hr)) return messages.HasError() ? E_FAIL : hr;
  const std::string description = GetErrorDescription();
  const std::vector<GPMessage> told = messages.All();
  // An error that contains the description counts as having told it: after "Zone 3: no cells", the
  // description "no cells" is not added again. Warnings with the same text do not count.
  const auto tells_it = [&](const GPMessage& message) {
    return message.IsError() && Contains(message.text, description);
  };
  if (!description.empty() && std::none_of(told.begin(), told.end(), tells_it)) messages.AddError(hr, description);
  return hr;
}

void SetBadParameter(IGPMessages& messages, int index, GPMessage error) {
  // Comes first, because the last line moves the message, and its text, away.
  SetErrorInfo(ErrorInfo{.description = error.text});
  error.type = GPMessageType::kError;
  error.parameter = index;
  messages.Add(std::move(error));
}

bool GetOverwriteOutputs(IGPEnvironmentManager& env) {
  // A setting that is missing or cannot be read as a boolean means that nothing is overwritten.
  return ParseBoolean(env.Get(GPEnvironment::kOverwriteOutput)).value_or(false);
}

HRESULT GetScratchWorkspace(IGPEnvironmentManager& env, FileSystemPath& folder) {
  const FileSystemPath setting = env.Get(GPEnvironment::kScratchWorkspace);
  if (setting.IsEmpty()) return Fail(E_FAIL, "The environment names no scratch workspace.");
  // Made absolute, so that a later change of the working directory does not move it. The folder is
  // created if need be, and the result is that of the creation.
  folder = setting.Absolute();
  return folder.CreateDirectories();
}

}  // namespace zandrel
