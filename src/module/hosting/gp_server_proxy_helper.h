#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "module/com/object.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/com/array.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

// Drives a geoprocessing service of the server that runs the caller. Each operation is one request, without retry or
// waiting, and is E_INVALIDARG until `Connect` has succeeded. Arrays hold `IGPValue`s.
struct IGPServerProxyHelper : IUnknown {
  static constexpr GUID kIid = "{7EBDF546-4EA2-4A71-9DDE-D661CFC5641E}"_guid;

  // E_FAIL when the service cannot be opened; the earlier one is then given up all the same.
  virtual HRESULT Connect(std::string_view service) = 0;
  // Elements that are not values are skipped.
  virtual HRESULT SubmitJob(std::string_view task, IArray& values, std::string& job_id) = 0;
  virtual HRESULT GetJobStatus(std::string_view job_id, JobStatus& status) = 0;
  virtual HRESULT GetJobMessages(std::string_view job_id, ComPtr<IGPMessages>& messages) = 0;
  // Without names, all outputs.
  virtual HRESULT GetJobResults(std::string_view job_id, const std::vector<std::string>& names,
                                ComPtr<IArray>& results) = 0;
  virtual HRESULT CancelJob(std::string_view job_id) = 0;
  // The same as `GetJobResults`: the server has one form of result.
  virtual HRESULT GetJobResults2(std::string_view job_id, const std::vector<std::string>& names,
                                 ComPtr<IArray>& results) = 0;
};

class GPServerProxyHelper final : public kelm::Object<IGPServerProxyHelper> {
 public:
  static constexpr ClassInfo kClass{"GPServerProxyHelper", "{BA0DF3E4-BEF2-4810-BA83-D4D2E795E0FE}"_guid};

  explicit GPServerProxyHelper(IUnknown* outer) : Object(outer, kClass) {}

  HRESULT Connect(std::string_view service) override;
  HRESULT SubmitJob(std::string_view task, IArray& values, std::string& job_id) override;
  HRESULT GetJobStatus(std::string_view job_id, JobStatus& status) override;
  HRESULT GetJobMessages(std::string_view job_id, ComPtr<IGPMessages>& messages) override;
  HRESULT GetJobResults(std::string_view job_id, const std::vector<std::string>& names,
                        ComPtr<IArray>& results) override;
  HRESULT CancelJob(std::string_view job_id) override;
  HRESULT GetJobResults2(std::string_view job_id, const std::vector<std::string>& names,
                         ComPtr<IArray>& results) override;

 private:
  template <class Call>
  HRESULT WhenConnected(Call call);

  GPServer service_;
};

}  // namespace zandrel
