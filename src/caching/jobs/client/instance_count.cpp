#include "caching/jobs/client/instance_count.h"

#include "module/hosting/system_services.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel {
namespace {
constexpr int kServiceUnusable = -1;
}

HRESULT ProposeInstanceCount(IArray& values, int index, const ServerConnection& server) {
  if (GetAltered(values, index)) return S_OK;
  int most = 0;
  RETURN_IF_FAILED(ZandrelHelper::GetCachingToolsStatistics(server, most));
  if (most > 0) SetValue(values, index, most);
  return S_OK;
}

HRESULT ProposeInstanceCount(IArray& values, int index, const InputService& service) {
  if (!service.is_portal) return ProposeInstanceCount(values, index, service.server);
  if (!GetAltered(values, index)) SetValue(values, index, kEveryInstance);
  return S_OK;
}

HRESULT CheckInstanceCount(IArray& values, int index, const ServerConnection& server, IGPMessages& messages,
                           InstanceFloor floor) {
  const std::optional<int> count = GetLongValue(values, index);
  if (count && *count >= 0 && *count < floor.least && GetAltered(values, index)) {
    SetBadParameter(messages, index, Message::kTooFewInstances, floor.told);
    return S_OK;
  }
  if (!server.IsOpen()) return S_OK;
  int most = 0;
  RETURN_IF_FAILED(ZandrelHelper::GetCachingToolsStatistics(server, most));
  if (most == kServiceUnusable) {
    SetValue(values, index, 0);
    SetBadParameter(messages, index, Message::kCachingServiceUnavailable);
  } else if (count && *count > most) {
    SetWarningParameter(messages, index, Message::kTooManyInstances);
  }
  return S_OK;
}

}  // namespace zandrel
