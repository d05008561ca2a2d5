#include "asynctools/request_tool.h"

#include "module/hosting/job_retry.h"
#include "module/scopes/server_environment_override_scope.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/json/error_response.h"
#include "platform/geodatabase/request_keys.h"

namespace zandrel {
namespace {

using enum ParameterUse;

constexpr ParameterPosition kServiceProperties{0, "in_service_properties"};
constexpr ParameterPosition kClientRequest{1, "in_client_request"};
constexpr ParameterPosition kRequestContext{2, "in_request_context"};
constexpr ParameterPosition kResults{3, "out_results"};

template <class T>
HRESULT ReadMember(const JsonObject& object, std::string_view name, T& value) {
  std::optional<T> found;
  if (FAILED(object.Read(name, found))) {
    return Fail(GDB_E_INVALID_REQUEST, "The member '{}' of the request context is of the wrong kind.", name);
  }
  if (found) value = std::move(*found);
  return S_OK;
}

// Every entry is set, to nothing where the tool has none, so that no entry of an earlier job of the same worker
// stays in force. The scope gives the environment back when the run ends.
HRESULT PublishRequestIdentity(const RequestIdentity& identity, RequestNeeds needs,
                               ServerEnvironmentOverrideScope& scope) {
  RETURN_IF_FAILED(scope.Set(ServerProperty::kLoggedInUser, Variant(identity.logged_in_user)));
  if (needs.privileges && !identity.portal_privileges) {
    return Fail(GDB_E_NO_PRIVILEGES, "The request context names no privileges.");
  }
  RETURN_IF_FAILED(scope.Set(ServerProperty::kPortalPrivileges,
                             needs.privileges ? Variant(identity.portal_privileges->ToString()) : Variant()));
  RETURN_IF_FAILED(
      scope.Set(ServerProperty::kServiceUrl, needs.service_url ? Variant(identity.service_url) : Variant()));
  RETURN_IF_FAILED(scope.Set(ServerProperty::kServiceName, Variant(identity.service_name)));
  return scope.Set(ServerProperty::kIsServiceOwner, Variant(std::string(identity.is_service_owner ? "true" : "false")));
}

}  // namespace

HRESULT ReadRequestObject(std::string_view text, std::string_view what, JsonObject& object) {
  object = JsonObject();
  if (text.empty()) return S_OK;
  if (FAILED(JsonObject::Parse(text, object))) {
    object = JsonObject();
    return Fail(GDB_E_INVALID_REQUEST, "The {} is not a JSON object.", what);
  }
  return S_OK;
}

HRESULT ReadRequestIdentity(const JsonObject& request_context, RequestNeeds needs, RequestIdentity& identity) {
  identity = {};
  RETURN_IF_FAILED(ReadMember(request_context, RequestKey::kServerLoggedInUser, identity.logged_in_user));
  if (needs.privileges) {
    JsonArray privileges;
    if (request_context.Has(RequestKey::kPortalPrivileges) &&
        !request_context[RequestKey::kPortalPrivileges].IsNull()) {
      RETURN_IF_FAILED(ReadMember(request_context, RequestKey::kPortalPrivileges, privileges));
      identity.portal_privileges = std::move(privileges);
    }
  }
  if (needs.service_url) RETURN_IF_FAILED(ReadMember(request_context, RequestKey::kServiceUrl, identity.service_url));
  if (const JsonValue& owner = request_context[RequestKey::kIsServiceOwner]; !owner.IsNull() && !owner.IsBoolean()) {
    return Fail(GDB_E_INVALID_REQUEST, "The member '{}' of the request context is not a boolean.",
                RequestKey::kIsServiceOwner);
  }
  RETURN_IF_FAILED(ReadMember(request_context, RequestKey::kIsServiceOwner, identity.is_service_owner));
  return ReadMember(request_context, ServerProperty::kServiceName, identity.service_name);
}

void WriteJsonErrorResponse(IArray& values, HRESULT hr) {
  SetValue(values, kResults, SerializeJSONErrorResponse(hr).ToString());
}

RequestTool::RequestTool(IUnknown* outer, const ClassInfo& class_info, std::string_view name, std::string_view purpose,
                         RequestNeeds needs)
    : Tool(outer, class_info,
           // The frame ends the run itself: a failed request is a successful run whose result tells of it.
           {name, purpose, kServerToolbox, false, {.ending = RunShape::Ending::kAsReturned}}),
      needs_(needs),
      log_tag_(std::string(class_info.name) + "::Execute"),
      log_(log_tag_) {}

std::vector<ParameterDeclaration> RequestTool::Parameters() const {
  return {
      // Hidden, because the connection string of the service's database can hold its password.
      {.at = kServiceProperties, .display_name = StringId::kServiceProperties, .type = GPDataType::kHiddenString},
      {.at = kClientRequest, .display_name = StringId::kDataClientRequest},
      {.at = kRequestContext, .display_name = StringId::kDataRequestContext, .use = kOptionalInput},
      {.at = kResults, .display_name = StringId::kDataRequestResults, .use = kDerivedOutput},
  };
}

HRESULT RequestTool::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) {
  if (const HRESULT hr = CheckTrackCancel(cancel, messages); FAILED(hr)) {
    WriteJsonErrorResponse(values, hr);
    return CheckForErrors(hr, messages);
  }
  if (const HRESULT hr = Answer(values, cancel, messages); FAILED(hr)) {
    WriteJsonErrorResponse(values, hr);
    return S_OK;
  }
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kLastUpdated);
  return CheckForErrors(CheckTrackCancel(cancel, messages), messages);
}

HRESULT RequestTool::Answer(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  RequestInput input;
  RETURN_IF_FAILED(ReadRequestObject(GetTextValue(values, kClientRequest), "client request", input.client_request));
  RETURN_IF_FAILED(
      ReadRequestObject(GetTextValue(values, kServiceProperties), "service properties", input.service_properties));
  RETURN_IF_FAILED(ReadRequestObject(GetTextValue(values, kRequestContext), "request context", input.request_context));
  const JsonValue& connection_string = input.service_properties[RequestKey::kGvxConnectionString];
  if (!connection_string.IsString()) {
    return Fail(GDB_E_INVALID_REQUEST, "The service properties name no '{}'.", RequestKey::kGvxConnectionString);
  }
  RETURN_IF_FAILED(ReadRequest(input));
  RETURN_IF_FAILED(ReadRequestIdentity(input.request_context, needs_, input.identity));

  ServerEnvironmentOverrideScope identity_scope;
  RETURN_IF_FAILED(PublishRequestIdentity(input.identity, needs_, identity_scope));
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kSubmitted);

  WorkspacePtr workspace;
  RETURN_IF_FAILED(Workspace::OpenFromString(connection_string.Text(), workspace));
  JsonObject result;
  result.Set(RequestKey::kSuccess, true);
  if (const HRESULT hr = Work(input, *workspace, cancel, messages, result); FAILED(hr)) {
    log_.LogErrorInfo("The request failed", hr);
    return hr;
  }
  SetValue(values, kResults, result.ToString());
  return S_OK;
}

}  // namespace zandrel
