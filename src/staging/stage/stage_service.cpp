#include "staging/stage/stage_service.h"

#include "platform/geoprocessing/gp_function_base.h"
#include "staging/stage/staging_run.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kDraft{0, "in_service_definition_draft"};
constexpr ParameterPosition kOutput{1, "out_service_definition"};
constexpr ParameterPosition kStagingVersion{2, "staging_version"};

// The version below which no service definition is written.
constexpr int kLowestStagingVersion = 3;

}  // namespace

std::vector<ParameterDeclaration> GPStageService::Parameters() const {
  return {
      {.at = kDraft,
       .display_name = StringId::kServiceDefinitionDraft,
       .type = GPDataType::kFile,
       .domain = MakeFileDomain({ServiceDraft::kExtension})},
      {.at = kOutput,
       .display_name = StringId::kServiceDefinition,
       .use = kRequiredOutput,
       .type = GPDataType::kFile,
       .domain = MakeFileDomain({".sd", ".tpk", ".tpkx", ".vtpk", ".zds"})},
      {.at = kStagingVersion,
       .display_name = StringId::kStagingVersion,
       .use = kOptionalInput,
       .type = GPDataType::kLong},
  };
}

HRESULT GPStageService::UpdateParameters(IArray& values, IGPEnvironmentManager&) {
  if (!GetAltered(values, kDraft) || GetAltered(values, kOutput) || !HasValue(values, kDraft)) return S_OK;
  const PreservedErrorInfo preserved;
  const FileSystemPath draft_path = GetTextValue(values, kDraft);
  ServiceDraft draft;
  if (FAILED(ServiceDraft::Load(draft_path, draft))) return S_OK;  // Validation tells why.
  const bool zds = draft.Manifest().server_type == ServerType::kZds;
  SetValue(values, kOutput, draft_path.WithExtension(zds ? ".zds" : ".sd").Text());
  PutAltered(values, kOutput, false);
  return S_OK;
}

HRESULT GPStageService::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) {
  const std::optional<int> version = GetLongValue(values, kStagingVersion);
  if (version && *version < kLowestStagingVersion) {
    SetBadParameter(messages, kStagingVersion, Message::kInvalidValue, "staging_version");
    return Fail(E_INVALIDARG, "The staging version must be {} or more.", kLowestStagingVersion);
  }
  staging::StagingRun run({.draft = GetTextValue(values, kDraft),
                           .output = GetTextValue(values, kOutput),
                           .staging_version = version,
                           .overwrite_output = GetOverwriteOutputs(env)},
                          cancel, messages);
  RETURN_IF_FAILED(run.Execute());
  SetValue(values, kOutput, run.Output().Text());
  return S_OK;
}

}  // namespace zandrel
