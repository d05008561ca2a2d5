/*
 * Declares the manager that submits and tracks distributed jobs, and the enumerator that it hands
 * out for taking results one by one. The manager holds the connection and the wait times; the
 * enumerator gets its own reference to the service, its own copy of the job ids and a fixed
 * interval, and keeps its progress in two queues.
 */
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "module/com/object.h"
#include "module/hosting/gp_server_proxy_helper.h"
#include "platform/com/array.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/geoprocessing/distributed_jobs.h"

namespace zandrel {

class GPDistributedGPJobManager final : public kelm::Object<IDistributedGPJobManager> {
 public:
  static constexpr ClassInfo kClass{"GPDistributedGPJobManager", kDistributedJobManagerClass};

  explicit GPDistributedGPJobManager(IUnknown* outer);

  HRESULT CreateJobPaths(std::string_view folder, std::string_view prefix, std::string_view suffix,
                         std::string& local_path, std::string& shared_path) override;
  HRESULT LogMachineMessage(std::string_view tag, std::string_view message) override;
  HRESULT Connect() override;
  HRESULT SplitExtent(const PartDescriptor& part, AnalysisEnvironment& environment) override;
  HRESULT get_MachineCount(int& count) override;
  HRESULT SetWaitTimes(int first, int maximum, int step) override;
  HRESULT GetWaitTimes(int& first, int& maximum, int& step) override;
  HRESULT SubmitJobs(IArray& arguments, std::vector<std::string>& job_ids) override;
  HRESULT CancelJobs(const std::vector<std::string>& job_ids) override;
  HRESULT WaitForJobs(ITrackCancel* cancel, const std::vector<std::string>& job_ids) override;
  HRESULT GetJobResults(const std::vector<std::string>& job_ids, bool& has_errors, ComPtr<IArray>& results,
                        std::vector<ComPtr<IGPMessages>>& messages) override;
  HRESULT GetJobResultEnumerator(const std::vector<std::string>& job_ids, ComPtr<IEnumJobResult>& enumerator) override;

  // What `Connect` settles; tests give a service of their own.
  void UseService(ComPtr<IGPServerProxyHelper> service, int machine_count, std::string shared_folder);
  // E_UNEXPECTED before a successful `Connect`.
  HRESULT Service(ComPtr<IGPServerProxyHelper>& service) const;

 private:
  // Set once in the constructor and used to mark log lines.
  std::string computer_name_;
  // Null until Connect succeeds or UseService gives one; Service turns null into an error.
  ComPtr<IGPServerProxyHelper> service_;
  // Empty when the server named no jobs folder.
  std::string shared_folder_;
  // Counts started machines only, and is 0 while there is no connection.
  int machine_count_ = 0;
  // Wait times in seconds: the first sleep, the longest one, and what each round adds.
  int first_wait_ = 8;
  int maximum_wait_ = 20;
  int wait_step_ = 4;
};

// Job ids move from pending_ to finished_ when a poll sees them succeed, and leave finished_ when
// Next has delivered them. Both queues empty means the end.
class EnumJobResult final : public kelm::Object<IEnumJobResult> {
 public:
  static constexpr ClassInfo kClass{"EnumJobResult", "{64C7684B-BB1F-4767-B86A-00D71919A4F8}"_guid};

  EnumJobResult(IUnknown* outer, ComPtr<IDistributedGPJobManager> manager, ComPtr<IGPServerProxyHelper> service,
                std::vector<std::string> job_ids, int poll_interval);

  HRESULT Next(ITrackCancel* cancel, ComPtr<IGPValue>& result, ComPtr<IGPMessages>& messages,
               bool& has_errors) override;

 private:
  HRESULT PollPending(ITrackCancel* cancel);

  ComPtr<IDistributedGPJobManager> manager_;  // Outlives the enumerator.
  ComPtr<IGPServerProxyHelper> service_;
  std::deque<std::string> pending_;
  std::deque<std::string> finished_;
  // Seconds between two polls, fixed at construction.
  int poll_interval_;
};

}  // namespace zandrel
