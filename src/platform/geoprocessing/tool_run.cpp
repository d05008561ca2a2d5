/*
 * Takes one tool through its values, validation and execution, and gathers the messages of all
 * three. A failed setup or a refused value is kept in `setup_`, which Validate and Execute return
 * before they do anything else. The result of a validation is kept in `validation_` until another
 * value is set. Failures pass through Conclude, which adds an error where the messages hold none.
 */
#include "platform/geoprocessing/tool_run.h"

#include <algorithm>

#include "platform/framework/clock.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel {
namespace {

// A JSON document may carry a password and a URL a token, and the definition line is stored with the job.
std::string DefinitionWord(IGPParameter& parameter) {
  constexpr size_t kLongest = 2000;
  const std::string text = Trim(parameter.DisplayText());
  // An empty parameter still gets a word, so the words after it keep their positions.
  if (text.empty()) return "#";
  if (text.starts_with('{') || text.starts_with('[')) return "<JSON>";
  // The secrets are taken out before the text is cut to length.
  if (IsUrl(text)) return FirstCharacters(UrlWithoutSecrets(text), kLongest);
  // Tests the whole text, not the shortened word, and hides all of it: "DATABASE=a;PASSWORD=b"
  // becomes "*****".
  if (ContainsNoCase(text, "password")) return "*****";
  const std::string word = FirstCharacters(text, kLongest);
  return Contains(word, " ") ? '"' + word + '"' : word;
}

}  // namespace

ToolRun::ToolRun(ComPtr<IGPFunction> tool, GPMessageListener listener)
    : tool_(std::move(tool)), messages_(NewGPMessages(std::move(listener))) {
  const HRESULT hr = CatchExceptions([&] { return tool_->get_ParameterInfo(values_); });
  // A constructor has no result to return, so the failure waits here for Validate or Execute.
  if (FAILED(hr)) setup_ = Conclude(hr);
}

std::vector<IGPParameter*> ToolRun::Parameters() const {
  std::vector<IGPParameter*> parameters(values_->Count());
  for (int index = 0; index < values_->Count(); ++index) parameters[index] = &GetParameter(*values_, index);
  return parameters;
}

IGPParameter* ToolRun::FindParameter(std::string_view name) const {
  for (IGPParameter* parameter : Parameters()) {
    if (EqualsNoCase(parameter->Info().name, name)) return parameter;
  }
  return nullptr;
}

HRESULT ToolRun::Set(std::string_view name, const GPData& data) {
  IGPParameter* parameter = FindParameter(name);
  if (!parameter) return Refuse(Fail(E_INVALIDARG, "{} has no parameter '{}'.", tool_->get_Name(), name));
  return Set(*parameter, data);
}

HRESULT ToolRun::SetInOrder(const std::vector<GPData>& inputs) {
  std::vector<IGPParameter*> parameters = Parameters();
  // Only the list of pointers shrinks. With an input, a derived and an output parameter, the
  // second value goes to the output.
  std::erase_if(parameters, [](IGPParameter* p) { return p->Info().kind == GPParameterKind::kDerived; });
  // Checked before the first value is set, so a list that is too long changes no parameter.
  if (inputs.size() > parameters.size()) {
    return Refuse(Fail(E_INVALIDARG, "{} takes at most {} values.", tool_->get_Name(), parameters.size()));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The first refused value ends the loop; the values set before it stay.
    if (!IsEmpty(inputs[i])) RETURN_IF_FAILED(Set(*parameters[i], inputs[i]));
  }
  return S_OK;
}

HRESULT ToolRun::Set(IGPParameter& parameter, const GPData& data) {
  // Dropped before the attempt, so an earlier validation does not outlast even a refused value.
  validation_.reset();
  const HRESULT hr = CatchExceptions([&] { return parameter.SetUserValue(data); });
  // DescribeFailure runs first, as an argument of Fail, so the text describes the setter's
  // failure, with the parameter's name in front.
  return FAILED(hr) ? Refuse(Fail(hr, "{}: {}", parameter.Info().name, DescribeFailure(hr))) : hr;
}

HRESULT ToolRun::Refuse(HRESULT hr) {
  // A good value set later does not clear this: the run stays failed.
  setup_ = Conclude(hr);
  return hr;
}

HRESULT ToolRun::Validate() {
  RETURN_IF_FAILED(setup_);
  // A second call returns the kept result, and does not validate or add the messages again.
  if (!validation_) validation_ = Conclude(CatchExceptions([&] { return RunValidation(); }));
  return *validation_;
}

HRESULT ToolRun::RunValidation() {
  // An error left by an earlier call must not describe a failure of this validation.
  ClearErrorInfo();
  RETURN_IF_FAILED(ProvideScratchWorkspace());
  // As a dialog would: the tool updates its parameters, the values are checked against what they then are, and the
  // tool has the last word on the messages. Everything is then validated.
  const auto tool2 = QueryAs<IGPFunction2>(tool_.Get());
  HRESULT hr = tool2 ? tool2->UpdateParameters(*values_, *environment_) : S_OK;
  ComPtr<IGPMessages> found;
  if (SUCCEEDED(hr)) hr = tool_->Validate(*values_, *environment_, found);
  // UpdateMessages takes a reference, so there must be an object even when Validate gave none.
  if (!found) found = NewGPMessages();
  if (tool2 && SUCCEEDED(hr)) hr = tool2->UpdateMessages(*values_, *environment_, *found);
  // Marked after a failure too, but only once the tool has seen the marks as they were before this
  // validation.
  for (IGPParameter* parameter : Parameters()) parameter->SetValidated(true);
  // Moved before returning, because Conclude looks for errors in `messages_`.
  for (GPMessage& message : found->All()) messages_->Add(std::move(message));
  return hr;
}

HRESULT ToolRun::Execute(ITrackCancel* cancel) {
  RETURN_IF_FAILED(setup_);
  // Added ahead of Validate, so the messages of a validation made here follow these two lines.
  messages_->Add({GPMessageType::kDefinition, 0, DefinitionText()});
  messages_->Add({GPMessageType::kStart, 0, "Start Time: " + FormatUtc(UtcNow()) + " UTC"});
  RETURN_IF_FAILED(Validate());
  ClearErrorInfo();
  return Conclude(CatchExceptions([&] { return tool_->Execute(*values_, cancel, *environment_, *messages_); }));
}

HRESULT ToolRun::ProvideScratchWorkspace() {
  if (!environment_->Get(GPEnvironment::kScratchWorkspace).empty()) return S_OK;
  RETURN_IF_FAILED(scratch_.Create());
  // A validation after a changed value finds this setting and makes no second folder.
  environment_->Set(GPEnvironment::kScratchWorkspace, scratch_.Path().Text());
  return S_OK;
}

std::string ToolRun::DefinitionText() const {
  std::string text = "Executing: " + tool_->get_Name();
  for (IGPParameter* parameter : Parameters()) {
    if (parameter->Info().kind != GPParameterKind::kDerived) text += ' ' + DefinitionWord(*parameter);
  }
  return text;
}

HRESULT ToolRun::Conclude(HRESULT hr) {
  hr = CheckForErrors(hr, *messages_);
  // When the tool has reported an error of its own, no general description is added to it.
  if (FAILED(hr) && !messages_->HasError()) messages_->AddError(hr, DescribeFailure(hr));
  return hr;
}

std::vector<GPData> ToolRun::Outputs() const {
  std::vector<GPData> outputs;
  for (IGPParameter* parameter : Parameters()) {
    // Only the direction counts, so derived outputs are included, though SetInOrder passes over
    // derived parameters.
    if (parameter->Info().direction == GPDirection::kOutput) outputs.push_back(parameter->Value().Data());
  }
  return outputs;
}

}  // namespace zandrel
