#pragma once

#include <initializer_list>
#include <string>

#include "module/hosting/service_resolution.h"
#include "module/parameter_factory.h"
#include "platform/client/admin/remote_service.h"
#include "platform/com/array.h"
#include "platform/geoprocessing/gp_environment.h"

// The service that a client cache tool works on. Every failure has been told in `messages` when it is returned.
namespace zandrel {

// The first parameter of each of these tools.
inline constexpr ParameterPosition kInputService{0, "input_service"};

struct InputService : ZandrelHelper::ResolvedService {
  ServerConnection server;

  // "City/Roads:MapServer": the first input of every caching job.
  std::string Reference() const { return name + ':' + type; }
};

// E_FAIL unless the first parameter has a value. A host need not have validated before it runs a tool.
HRESULT RequireInputService(IArray& values, IGPMessages& messages);
// `RequireInputService` and the resolution of the value.
HRESULT ResolveInputService(IArray& values, IGPMessages& messages, InputService& service);
// `ResolveInputService` and `ConnectAsAdministrator`.
HRESULT ConnectToInputService(IArray& values, IGPMessages& messages, InputService& service);
// Opens `server` for a service that has been resolved.
HRESULT ConnectAsAdministrator(InputService& service, IGPMessages& messages);

// Reads the service's description. A failure marks the first parameter with `failure`.
HRESULT OpenInputService(const InputService& service, IGPMessages& messages, RemoteService& running,
                         Message failure = Message::kCannotAccessService);
// E_FAIL, and a mark on the first parameter, unless the description says that there is a cache.
HRESULT RequireCache(const RemoteService& running, IGPMessages& messages);

// Marks the first parameter and hands `hr` back. Why it failed, if the thread knows, goes to the log.
HRESULT RefuseInputService(HRESULT hr, Message message, IGPMessages& messages);

// The indices of required parameters whose values the service supplies. While there is no usable service, the user is
// not asked for them.
using SuppliedByService = std::initializer_list<int>;

// Ends a validation whose step failed with `hr`: the validation itself succeeds, and its messages say what was wrong.
HRESULT EndValidation(HRESULT hr, IGPMessages& messages, SuppliedByService supplied = {});

// The standard validation once more, after the service has supplied values and choices. Of the service itself, which
// the tool has examined, it says only that none is named.
ComPtr<IGPMessages> ValidateFilledValues(IArray& values, IGPEnvironmentManager& env, SuppliedByService supplied = {});

}  // namespace zandrel
