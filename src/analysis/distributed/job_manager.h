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

namespace zandrel {

inline constexpr std::string_view kDistributedWorkerService = "System/DistributedWorker";
inline constexpr std::string_view kLaunchWorkerTask = "LaunchWorker";

// Which of how many parts a process computes.
struct PartDescriptor {
  int count = 1;
  int index = 0;  // From 0.
};

// The extent and grid that a part of an analysis covers.
struct AnalysisExtent {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};
struct AnalysisEnvironment {
  int rows_per_block = 256;
  double cell_size = 1;
  AnalysisExtent extent;
};

// A path below `shared_folder` is the same on every machine, so it is its own shared name; any other path has none.
HRESULT GetUNCName(std::string_view path, std::string_view shared_folder, std::string& unc_name);

struct IEnumJobResult : IUnknown {
  static constexpr GUID kIid = "{D48D41F7-22C2-4368-A26E-F425B678072A}"_guid;

  // One job's first output and its messages, in the order in which the jobs were seen finished. S_FALSE when none is
  // left; E_FAIL while a job has failed.
  virtual HRESULT Next(ITrackCancel* cancel, ComPtr<IGPValue>& result, ComPtr<IGPMessages>& messages,
                       bool& has_errors) = 0;
};

// Spreads one piece of work over the server's machines: one LaunchWorker job for each worker's arguments.
struct IDistributedGPJobManager : IUnknown {
  static constexpr GUID kIid = "{F299AE8B-F8AC-4B99-8571-C57B90AF39BA}"_guid;

  // A unique file name in `folder`, or without one in the shared jobs folder.
  virtual HRESULT CreateJobPaths(std::string_view folder, std::string_view prefix, std::string_view suffix,
                                 std::string& local_path, std::string& shared_path) = 0;
  virtual HRESULT LogMachineMessage(std::string_view tag, std::string_view message) = 0;
  // S_FALSE outside a server.
  virtual HRESULT Connect() = 0;
  // Leaves in `environment` the band of rows that `part` covers.
  virtual HRESULT SplitExtent(const PartDescriptor& part, AnalysisEnvironment& environment) = 0;
  virtual HRESULT get_MachineCount(int& count) = 0;
  virtual HRESULT SetWaitTimes(int first, int maximum, int step) = 0;
  virtual HRESULT GetWaitTimes(int& first, int& maximum, int& step) = 0;
  // `arguments` holds one value for each job.
  virtual HRESULT SubmitJobs(IArray& arguments, std::vector<std::string>& job_ids) = 0;
  virtual HRESULT CancelJobs(const std::vector<std::string>& job_ids) = 0;
  // E_FAIL when a job failed or was cancelled or deleted; E_ABORT when `cancel` stops the wait.
  virtual HRESULT WaitForJobs(ITrackCancel* cancel, const std::vector<std::string>& job_ids) = 0;
  virtual HRESULT GetJobResults(const std::vector<std::string>& job_ids, bool& has_errors, ComPtr<IArray>& results,
                                std::vector<ComPtr<IGPMessages>>& messages) = 0;
  virtual HRESULT GetJobResultEnumerator(const std::vector<std::string>& job_ids,
                                         ComPtr<IEnumJobResult>& enumerator) = 0;
};

class GPDistributedGPJobManager final : public kelm::Object<IDistributedGPJobManager> {
 public:
  static constexpr ClassInfo kClass{"GPDistributedGPJobManager", "{FD4ECC80-CDB7-478D-A31C-A9328A4C69B3}"_guid};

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
  std::string computer_name_;
  ComPtr<IGPServerProxyHelper> service_;
  std::string shared_folder_;
  int machine_count_ = 0;
  int first_wait_ = 8;
  int maximum_wait_ = 20;
  int wait_step_ = 4;
};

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
  int poll_interval_;
};

}  // namespace zandrel
