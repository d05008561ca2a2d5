#include "asynctools/request_tool.h"

#include <cmath>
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

HRESULT WrongKind(std::string_view name, std::string_view kind) {
  return Fail(GDB_E_INVALID_REQUEST, "The member '{}' of the request is not {}.", name, kind);
}

// The member, or null when it is absent or null and leaves the value as it was.
const JsonValue* FindMember(const JsonObject& object, std::string_view name) {
  const JsonValue* member = object.Find(name);
  return member && !member->IsNull() ? member : nullptr;
}

template <class T>
HRESULT ReadNumber(const JsonObject& object, std::string_view name, T& value, std::string_view kind) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  const std::optional<T> number = member->IsNumber() ? member->As<T>() : std::nullopt;
  if (!number) return WrongKind(name, kind);
  value = *number;
  return S_OK;
}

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

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, bool& value) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  if (!member->IsBoolean()) return WrongKind(name, "a boolean");
  value = *member->AsBool();
  return S_OK;
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, int& value) {
  return ReadNumber(object, name, value, "a 32-bit integer");
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, int64_t& value) {
  return ReadNumber(object, name, value, "an integer");
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, double& value) {
  return ReadNumber(object, name, value, "a number");
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, std::string& value) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  if (!member->IsString()) return WrongKind(name, "a text");
  value = member->Text();
  return S_OK;
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, JsonArray& value) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  if (member->GetKind() != JsonValue::Kind::kArray) return WrongKind(name, "an array");
  value = member->Elements();
  return S_OK;
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, JsonObject& value) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  if (member->GetKind() != JsonValue::Kind::kObject) return WrongKind(name, "an object");
  value = member->Members();
  return S_OK;
}

HRESULT ReadOptionalObjectMember(const JsonObject& object, std::string_view name, std::optional<JsonObject>& value) {
  value.reset();
  if (!FindMember(object, name)) return S_OK;
  return ReadRequestMember(object, name, value.emplace());
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, GUID& value) {
  std::string text;
  if (!FindMember(object, name)) return S_OK;
  RETURN_IF_FAILED(ReadRequestMember(object, name, text));
  value = ReadGuidText(text);
  return S_OK;
}

HRESULT ReadUnbracedGuidMember(const JsonObject& object, std::string_view name, GUID& value) {
  std::string text;
  if (!FindMember(object, name)) return S_OK;
  RETURN_IF_FAILED(ReadRequestMember(object, name, text));
  value = ParseGuid("{" + text + "}").value_or(GUID{});
  return S_OK;
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, std::vector<int64_t>& value) {
  JsonArray elements;
  if (!FindMember(object, name)) return S_OK;
  RETURN_IF_FAILED(ReadRequestMember(object, name, elements));
  std::vector<int64_t> numbers;
  for (const JsonValue& element : elements) {
    const std::optional<int64_t> number = element.IsNumber() ? element.AsInt64() : std::nullopt;
    if (!number) return WrongKind(name, "an array of integers");
    numbers.push_back(*number);
  }
  value = std::move(numbers);
  return S_OK;
}

HRESULT ToRequestMoment(double number, int64_t& moment) {
  if (!std::isfinite(number) || std::abs(number) >= 0x1p63) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The moment {} names no generation of the geodatabase.", number);
  }
  moment = static_cast<int64_t>(number);
  return S_OK;
}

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
  RETURN_IF_FAILED(ReadRequestMember(request_context, RequestKey::kServerLoggedInUser, identity.logged_in_user));
  if (needs.privileges && FindMember(request_context, RequestKey::kPortalPrivileges)) {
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
    : RequestFrame(outer, class_info, name, purpose, {}),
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
  RETURN_IF_FAILED(RequireRequestMember(input.service_properties, RequestKey::kGvxConnectionString, connection_string));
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
  if (const HRESULT hr = Work(input, *workspace, cancel, messages, result); FAILED(hr)) {
    log_.LogErrorInfo("The request failed", hr);
    return hr;
  }
  return S_OK;
}

}  // namespace zandrel
