#include "module/hosting/gp_server_proxy_helper.h"

#include <array>

#include "module/hosting/admin_connection.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

HRESULT AddValue(const GPData& data, IArray& values) {
  // For each alternative of `GPData`, the type that holds it unchanged.
  using enum GPDataType;
  static constexpr std::array kTypes{kString, kString,     kLong,       kDouble,     kBoolean, kPoint,
                                     kExtent, kStringList, kDoubleList, kFeatureSet, kService};
  static_assert(kTypes.size() == std::variant_size_v<GPData>);

  const ComPtr<IGPValue> value = NewGPValue(kTypes[data.index()]);
  RETURN_IF_FAILED(value->SetData(data));
  values.Add(value.Get());
  return S_OK;
}

GPMessageType MessageTypeOf(const JobMessage& message) {
  if (message.IsError()) return GPMessageType::kError;
  return message.type == JobMessageType::kWarning ? GPMessageType::kWarning : GPMessageType::kInformative;
}

}  // namespace

template <class Call>
HRESULT GPServerProxyHelper::WhenConnected(Call call) {
  return service_.IsOpen() ? CatchExceptions(call) : Fail(E_INVALIDARG, "No geoprocessing service is connected.");
}

HRESULT GPServerProxyHelper::Connect(std::string_view service) {
  return CatchExceptions([&] {
    ServerAdmin admin;
    RETURN_IF_FAILED(ZandrelHelper::GetInServerObjectManager(admin));
    service_ = {};
    return FAILED(GPServer::Open(admin.Connection(), service, service_)) ? E_FAIL : S_OK;
  });
}

HRESULT GPServerProxyHelper::SubmitJob(std::string_view task, IArray& values, std::string& job_id) {
  return WhenConnected([&] {
    std::vector<GPData> inputs;
    for (int i = 0; i < values.Count(); ++i) {
      if (const ComPtr<IGPValue> value = QueryAs<IGPValue>(values.Element(i))) inputs.push_back(value->Data());
    }
    return service_.SubmitJob(task, inputs, job_id);
  });
}

HRESULT GPServerProxyHelper::GetJobStatus(std::string_view job_id, JobStatus& status) {
  return WhenConnected([&] { return service_.GetJobStatus(job_id, status); });
}

HRESULT GPServerProxyHelper::GetJobMessages(std::string_view job_id, ComPtr<IGPMessages>& messages) {
  return WhenConnected([&] {
    std::vector<JobMessage> written;
    RETURN_IF_FAILED(service_.GetJobMessages(job_id, written));
    messages = NewGPMessages();
    for (const JobMessage& message : written)
      messages->Add({.type = MessageTypeOf(message), .text = message.description});
    return S_OK;
  });
}

HRESULT GPServerProxyHelper::GetJobResults(std::string_view job_id, const std::vector<std::string>& names,
                                           ComPtr<IArray>& results) {
  return WhenConnected([&] {
    std::vector<GPData> outputs;
    RETURN_IF_FAILED(service_.GetJobResult(job_id, outputs, names));
    const ComPtr<IArray> values = NewArray();
    for (const GPData& output : outputs) RETURN_IF_FAILED(AddValue(output, *values));
    results = values;
    return S_OK;
  });
}

HRESULT GPServerProxyHelper::CancelJob(std::string_view job_id) {
  return WhenConnected([&] { return service_.CancelJob(job_id); });
}

HRESULT GPServerProxyHelper::GetJobResults2(std::string_view job_id, const std::vector<std::string>& names,
                                            ComPtr<IArray>& results) {
  return GetJobResults(job_id, names, results);
}

}  // namespace zandrel
