#include "caching/jobs/client/input_service.h"

#include <algorithm>

#include "module/hosting/server_objects.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("InputService");

void DoNotAskFor(SuppliedByService supplied, IGPMessages& messages) {
  for (const GPMessage& message : messages.All()) {
    const bool asks = message.parameter && message.code == static_cast<int>(Message::kValueRequired);
    if (asks && std::ranges::count(supplied, *message.parameter) > 0) messages.ClearParameter(*message.parameter);
  }
}

}  // namespace

HRESULT RequireInputService(IArray& values, IGPMessages& messages) {
  if (HasValue(values, kInputService)) return S_OK;
  SetBadParameter(messages, kInputService, Message::kValueRequired, GetParameter(values, kInputService).Info().name);
  return E_FAIL;
}

HRESULT ResolveInputService(IArray& values, IGPMessages& messages, InputService& service) {
  RETURN_IF_FAILED(RequireInputService(values, messages));
  const HRESULT hr = ZandrelHelper::ResolveService(GetValue(values, kInputService), messages, service);
  return FAILED(hr) ? CheckForErrors(hr, messages) : hr;
}

HRESULT ConnectToInputService(IArray& values, IGPMessages& messages, InputService& service) {
  RETURN_IF_FAILED(ResolveInputService(values, messages, service));
  return ConnectAsAdministrator(service, messages);
}

HRESULT ConnectAsAdministrator(InputService& service, IGPMessages& messages) {
  if (!ZandrelHelper::IsConnectionFlagZero(service.connection)) {
    const HRESULT hr = ZandrelHelper::GetServerObjectManager(service.connection, service.server);
    if (FAILED(hr)) return RefuseInputService(hr, Message::kCannotAccessService, messages);
    if (service.server.IsAdministrator()) return S_OK;
  }
  ClearErrorInfo();
  messages.AddError(Message::kNoAdministrativeAccess);
  return E_FAIL;
}

HRESULT OpenInputService(const InputService& service, IGPMessages& messages, RemoteService& running, Message failure) {
  const HRESULT hr = ZandrelHelper::GetServerObject(service.server, service.name, service.type, running);
  return FAILED(hr) ? RefuseInputService(hr, failure, messages) : hr;
}

HRESULT RequireCache(const RemoteService& running, IGPMessages& messages) {
  if (running.IsCached()) return S_OK;
  SetBadParameter(messages, kInputService, Message::kServiceNotCached);
  return E_FAIL;
}

HRESULT RefuseInputService(HRESULT hr, Message message, IGPMessages& messages) {
  if (const std::string reason = GetErrorDescription(); !reason.empty()) kLog.Warning("{}", reason);
  SetBadParameter(messages, kInputService, message);
  return hr;
}

HRESULT EndValidation(HRESULT hr, IGPMessages& messages, SuppliedByService supplied) {
  DoNotAskFor(supplied, messages);
  IgnoreFailure(CheckForErrors(hr, messages));
  return S_OK;
}

ComPtr<IGPMessages> ValidateFilledValues(IArray& values, IGPEnvironmentManager& env, SuppliedByService supplied) {
  ComPtr<IGPMessages> messages = InternalValidate(values, env);
  if (HasValue(values, kInputService)) {
    messages->ClearParameter(kInputService);
  } else {
    DoNotAskFor(supplied, *messages);
  }
  return messages;
}

}  // namespace zandrel
