#include "asynctools/request_tool.h"

#include <optional>
#include <utility>

#include "asynctools/request_parameters.h"
#include "module/hosting/job_retry.h"
#include "module/scopes/server_environment_override_scope.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/request_keys.h"

namespace zandrel {
namespace {

using namespace RequestParameter;

}  // namespace

HRESULT PublishRequestIdentity(const RequestIdentity& identity, RequestNeeds needs,
                               ServerEnvironmentOverrideScope& scope) {
  RETURN_IF_FAILED(scope.Set(ServerProperty::kLoggedInUser, Variant(identity.logged_in_user)));
  if (needs.privileges && !identity.portal_privileges) {
    return Fail(needs.no_privileges, "The request context names no privileges.");
  }
  RETURN_IF_FAILED(scope.Set(ServerProperty::kPortalPrivileges,
                             needs.privileges ? Variant(identity.portal_privileges->ToString()) : Variant()));
  RETURN_IF_FAILED(
      scope.Set(ServerProperty::kServiceUrl, needs.service_url ? Variant(identity.service_url) : Variant()));
  RETURN_IF_FAILED(scope.Set(ServerProperty::kServiceName, Variant(identity.service_name)));
  return scope.Set(ServerProperty::kIsServiceOwner, Variant(std::string(identity.is_service_owner ? "true" : "false")));
}

HRESULT ReadRequestIdentity(const JsonObject& request_context, RequestNeeds needs, RequestIdentity& identity) {
  identity = {};
  RETURN_IF_FAILED(ReadRequestMember(request_context, RequestKey::kServerLoggedInUser, identity.logged_in_user));
  if (needs.privileges && !request_context[RequestKey::kPortalPrivileges].IsNull()) {
    JsonArray privileges;
    RETURN_IF_FAILED(ReadRequestMember(request_context, RequestKey::kPortalPrivileges, privileges));
    identity.portal_privileges = std::move(privileges);
  }
  if (needs.service_url) {
    RETURN_IF_FAILED(ReadRequestMember(request_context, RequestKey::kServiceUrl, identity.service_url));
  }
  RETURN_IF_FAILED(ReadRequestMember(request_context, RequestKey::kIsServiceOwner, identity.is_service_owner));
  return ReadRequestMember(request_context, ServerProperty::kServiceName, identity.service_name);
}

RequestTool::RequestTool(IUnknown* outer, const ClassInfo& class_info, std::string_view name, std::string_view purpose,
                         RequestNeeds needs)
    : RequestFrame(outer, class_info, name, purpose, {.late_cancel_answered = needs.late_cancel_answered}),
      needs_(needs),
      log_tag_(std::string(class_info.name) + "::Execute"),
      log_(log_tag_, kRequestLogCodes) {}

HRESULT RequestTool::Respond(IArray& values, ITrackCancel* cancel, IGPMessages& messages, JsonObject& result,
                             FailureEnding& ending) {
  RequestInput input;
  unanswered_ = false;
  if (const HRESULT hr = ReadInput(values, input); FAILED(hr)) {
    ending = unanswered_ ? FailureEnding::kFailed : needs_.refusal;
    return hr;
  }
  ending = FailureEnding::kAnswered;
  return Serve(input, cancel, messages, result);
}

HRESULT RequestTool::ReadInput(IArray& values, RequestInput& input) {
  if (needs_.reads_client_request) {
    RETURN_IF_FAILED(ReadRequestObject(GetTextValue(values, kClientRequest), "client request", input.client_request));
  }
  RETURN_IF_FAILED(
      ReadRequestObject(GetTextValue(values, kServiceProperties), "service properties", input.service_properties));
  RETURN_IF_FAILED(ReadRequestObject(GetTextValue(values, kRequestContext), "request context", input.request_context));
  return ReadRequest(input);
}

HRESULT RequestTool::Serve(RequestInput& input, ITrackCancel* cancel, IGPMessages& messages, JsonObject& result) {
  std::string connection_string;
  // Without one, the workspace does not open, and its failure is the answer.
  RETURN_IF_FAILED(ReadRequestMember(input.service_properties, RequestKey::kGvxConnectionString, connection_string));
  RETURN_IF_FAILED(ReadRequestIdentity(input.request_context, needs_, input.identity));
  if (needs_.version) {
    RETURN_IF_FAILED(ReadUnbracedGuidMember(input.request_context, RequestKey::kVersionGuid, input.version_guid));
  }

  ServerEnvironmentOverrideScope identity_scope;
  RETURN_IF_FAILED(PublishRequestIdentity(input.identity, needs_, identity_scope));
  if (needs_.start_stamp) ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kSubmitted);

  WorkspacePtr workspace;
  RETURN_IF_FAILED(Workspace::OpenFromString(connection_string, workspace));
  result.Set(RequestKey::kSuccess, true);
  // The tools write the lines of their own failures, and only those that their administrators look for.
  return Work(input, *workspace, cancel, messages, result);
}

}  // namespace zandrel
