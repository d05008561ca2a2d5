#include "featureservices/requests/request_runner.h"

#include "featureservices/hosteddata/database_connection.h"
#include "featureservices/hosteddata/refusal.h"
#include "module/hosting/job_retry.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel {
namespace {

using ZandrelHelper::SetSyncToolsTimeStamp;
using ZandrelHelper::TimeStamp;

constexpr std::string_view kCallerTypeProperty = "callerTypeInProc";

bool IsGiven(const Variant& value) { return !value.IsNull() && !(value.IsString() && value.Text().empty()); }

// The feature service looks for this line among the job's messages, and passes it on to its client.
std::string ErrorLine(JsonObject error) {
  std::string description = error["message"].Text();
  if (const std::optional<JsonArray> details = error["details"].AsArray()) {
    std::vector<std::string> texts;
    for (const JsonValue& detail : *details) {
      if (!detail.Text().empty()) texts.push_back(detail.Text());
    }
    description = Join(texts, "|");
  }
  error.Set("description", description);
  error.Remove("details");
  error.Remove("message");
  return "ErrorMsg@SyncGPService:" + error.ToString();
}

void RenameResultUrl(std::string_view operation, JsonObject& answer) {
  if (operation == FeatureOperation::kCalculate || operation == FeatureOperation::kExtractChanges) return;
  if (const JsonValue url = answer["URL"]; url.IsString()) {
    answer.Remove("URL");
    answer.Set("resultUrl", url);
  }
}

}  // namespace

HRESULT FeatureServiceRequestRunner::Run(IGPEnvironmentManager& env, std::string_view operation, JsonObject& result) {
  ServerEnvironmentOverrideScope scope;
  FileSystemPath scratch;
  RETURN_IF_FAILED(ApplyServerEnvironment(scope));
  RETURN_IF_FAILED(GetScratchWorkspace(env, scratch));

  JsonObject input = ParseOrEmpty(call_.client_request);
  input.Remove("async");
  if (operation == FeatureOperation::kSynchronizeReplica) input.Set("scratchFolder", scratch.Text());

  const bool self_described = call_.caller_type == CallerType::kSelfDescribed;
  // A map document holds the database connection, and the scratch folder is served.
  const ScopeExit delete_document([&] {
    const PreservedErrorInfo preserved;
    IgnoreFailure(setup_.temporary.DeleteTree());
  });
  RETURN_IF_FAILED(
      scope.Set(kCallerTypeProperty, self_described ? CallerType::kSelfDescribed : CallerType::kInProcess));
  RETURN_IF_FAILED((self_described ? SetUpDescribedService : SetUpRunningService)(call_, scratch, messages_, setup_));

  SetSyncToolsTimeStamp(messages_, TimeStamp::kSubmitted);
  const HRESULT hr = ExecuteOperation(operation, input, result);
  SetSyncToolsTimeStamp(messages_, TimeStamp::kLastUpdated);
  return hr;
}

HRESULT FeatureServiceRequestRunner::ApplyServerEnvironment(ServerEnvironmentOverrideScope& scope) const {
  RETURN_IF_FAILED(SetCallerIdentityOverrides(scope, setup_.user, setup_.service_url, setup_.is_service_owner));
  RETURN_IF_FAILED(scope.Set("realmInproc", setup_.realm));
  RETURN_IF_FAILED(scope.Set(ServerProperty::kServiceName, setup_.service_name));
  RETURN_IF_FAILED(scope.Set("requestContextUrlInProc", setup_.request_context_url));
  RETURN_IF_FAILED(scope.Set(kCallerTypeProperty, call_.caller_type));
  if (IsGiven(setup_.queue_connection) && IsGiven(setup_.queue_id) && IsGiven(setup_.webhook_events)) {
    RETURN_IF_FAILED(scope.Set("queueConnectionInProc", setup_.queue_connection));
    RETURN_IF_FAILED(scope.Set("queueIdInProc", setup_.queue_id));
    RETURN_IF_FAILED(scope.Set("FSWebhookEventsInProc", setup_.webhook_events));
  }
  return scope.Set(ServerProperty::kPortalPrivileges,
                   setup_.portal_privileges ? Variant(setup_.portal_privileges->ToString()) : Variant());
}

HRESULT FeatureServiceRequestRunner::InitServerObjects(FeatureServer& feature_server) const {
  const auto map_server = std::make_shared<MapServer>();
  map_server->Settings() = setup_.map_settings;
  if (const HRESULT hr = map_server->Load(setup_.map_document); FAILED(hr)) {
    return Refuse(messages_, hr, "Failed to initialize mapserver object.");
  }
  const HRESULT hr = feature_server.Initialize(map_server, setup_.feature_server_properties);
  return FAILED(hr) ? Refuse(messages_, hr, "Failed to initialize feature server") : S_OK;
}

HRESULT FeatureServiceRequestRunner::ExecuteOperation(std::string_view operation, const JsonObject& input,
                                                      JsonObject& result) const {
  FeatureServer feature_server;
  ServerEnvironmentOverrideScope scope;
  RETURN_IF_FAILED(InitServerObjects(feature_server));
  RETURN_IF_FAILED(ApplyServerEnvironment(scope));

  JsonObject answer = feature_server.HandleRequest(setup_.capabilities, call_.resource_name, operation, input);
  if (const std::optional<JsonObject> error = answer["error"].AsObject()) {
    ClearErrorInfo();  // The line says all.
    return Refuse(messages_, E_FAIL, "{}", ErrorLine(*error));
  }
  RenameResultUrl(operation, answer);
  result = answer;
  return S_OK;
}

}  // namespace zandrel
