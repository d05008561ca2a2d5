#include "featureservices/requests/replica_tools.h"

#include "featureservices/hosteddata/database_connection.h"
#include "featureservices/hosteddata/refusal.h"
#include "featureservices/requests/request_setup.h"
#include "module/hosting/job_retry.h"
#include "platform/geodatabase/catalog/replicas.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kConnectionInfo{0, "in_Connection_Info"};
constexpr ParameterPosition kRequestContext{1, "in_Request_Context"};
constexpr ParameterPosition kServiceUrl{2, "in_Service_Url"};
constexpr ParameterPosition kReplicaId{3, "in_Replica_ID"};
// The result follows the last input: the replica's identifier, where the tool addresses one replica.
constexpr ParameterPosition kResultOfOne{kReplicaId + 1, "out_result"};
constexpr ParameterPosition kResultOfAll{kServiceUrl + 1, "out_result"};

JsonObject ErrorDocument(HRESULT hr) {
  if (hr == GDB_E_REPLICA_NOT_FOUND) return {{"errorCode", 404}, {"description", GetErrorDescription()}};
  if (hr == GDB_E_REPLICA_ACCESS_DENIED) return {{"errorCode", 401}, {"description", GetErrorDescription()}};
  return {{"errorCode", 500}, {"description", "Can't process request."}};
}

}  // namespace

std::vector<ParameterDeclaration> ReplicaTool::Parameters() const {
  std::vector<ParameterDeclaration> parameters{
      // Hidden, because its connection string can hold a password.
      {.at = kConnectionInfo, .display_name = StringId::kDatabaseConnectionInfo, .type = GPDataType::kHiddenString},
      {.at = kRequestContext, .display_name = StringId::kRequestContext},
      {.at = kServiceUrl, .display_name = StringId::kServiceUrl},
  };
  if (subject_ == Subject::kOneReplica) {
    parameters.push_back({.at = kReplicaId, .display_name = StringId::kReplicaId});
  }
  parameters.push_back({.at = Result(), .display_name = StringId::kResult, .use = kDerivedOutput});
  return parameters;
}

ParameterPosition ReplicaTool::Result() const { return subject_ == Subject::kOneReplica ? kResultOfOne : kResultOfAll; }

HRESULT ReplicaTool::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) {
  for (int index = 0; index < Result(); ++index) {
    if (!HasValue(values, index)) return ReportUnusableParameter(E_INVALIDARG, messages);
  }
  // It says who asks, so one that cannot be read is a fault, and not a caller without a name.
  if (!IsJsonObject(GetTextValue(values, kRequestContext))) return ReportUnusableParameter(E_INVALIDARG, messages);

  std::string result;
  if (const HRESULT hr = AnswerAsCaller(values, messages, result); FAILED(hr)) return KeepToWhatWasSaid(hr, messages);
  SetValue(values, Result(), result);
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kLastUpdated);
  return CheckTrackCancel(cancel, messages);
}

HRESULT ReplicaTool::AnswerAsCaller(IArray& values, IGPMessages& messages, std::string& result) const {
  WorkspacePtr workspace;
  const JsonObject connection = ParseOrEmpty(GetTextValue(values, kConnectionInfo));
  if (const HRESULT hr = OpenWorkspaceFromConnectionInfo(connection, messages, workspace); FAILED(hr)) {
    return ReportUnusableParameter(hr, messages);
  }

  const JsonObject context = ParseOrEmpty(GetTextValue(values, kRequestContext));
  ServerEnvironmentOverrideScope scope;
  RETURN_IF_FAILED(SetCallerIdentityOverrides(scope, context["serverLoggedInUser"].Text(),
                                              GetTextValue(values, kServiceUrl),
                                              context["isServiceOwner"].AsBool().value_or(false)));

  const HRESULT hr =
      Answer(*workspace, subject_ == Subject::kOneReplica ? GetTextValue(values, kReplicaId) : "", result);
  if (SUCCEEDED(hr)) return S_OK;
  const JsonObject error = ErrorDocument(hr);
  ClearErrorInfo();  // The document says all that the caller is to learn.
  return Refuse(messages, E_FAIL, "{}", error.ToString());
}

HRESULT GPKELMReplicaInfo::Answer(Workspace& workspace, std::string_view replica_id, std::string& result) const {
  JsonObject description;
  RETURN_IF_FAILED(DescribeReplica(workspace, replica_id, description));
  result = description.ToString();
  return S_OK;
}

HRESULT GPKELMReplicaList::Answer(Workspace& workspace, std::string_view, std::string& result) const {
  JsonArray list;
  RETURN_IF_FAILED(ListReplicas(workspace, list));
  result = list.ToString();
  return S_OK;
}

HRESULT GPKELMUnregisterReplica::Answer(Workspace& workspace, std::string_view replica_id, std::string&) const {
  return UnregisterReplica(workspace, replica_id);
}

}  // namespace zandrel
