#include "caching/inprocess/cooking/cooking_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/com/error_info.h"
#include "platform/cooking/cooking_run.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/registry.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"CookingThreadProc"};
constexpr Duration kCancelCheckInterval = std::chrono::seconds(3);

enum class WorkerState { kRunning, kWaitingForThread, kFinished, kFailed };

// One worker, over all the threads that it runs on in turn. Only its thread touches the place to resume at.
struct CookingThreadRecord {
  WorkerState state = WorkerState::kWaitingForThread;
  size_t layer = 0;
  CookPosition stop_position;
  std::thread thread;
};

class CookingPool {
 public:
  explicit CookingPool(const CookingPlan& plan) : plan_(plan), records_(std::max(plan.thread_count, 0)) {}
  CookingPool(const CookingPool&) = delete;
  CookingPool& operator=(const CookingPool&) = delete;

  // Cancels the workers that still run, and waits for them.
  ~CookingPool() {
    workers_cancel_->Cancel();
    for (CookingThreadRecord& record : records_) {
      if (record.thread.joinable()) record.thread.join();
    }
  }

  HRESULT Watch(ITrackCancel* cancel, IGPMessages& messages, PoolOutcome& outcome) {
    std::unique_lock lock(mutex_);
    while (!HaveAllEnded()) {
      RETURN_IF_FAILED(StartWaitingWorkers());
      worker_ended_.wait_for(lock, ScaledWait(kCancelCheckInterval));
      if (IsCancelled(cancel)) {
        messages.AddError(Message::kCancelled);
        return E_ABORT;
      }
    }
    const size_t failed = Count(WorkerState::kFailed);
    if (failed > 0) messages.AddWarning("A caching worker failed: " + first_failure_);
    outcome = failed == 0                ? PoolOutcome::kAllFinished
              : failed < records_.size() ? PoolOutcome::kSomeFailed
                                         : PoolOutcome::kAllFailed;
    return S_OK;
  }

 private:
  size_t Count(WorkerState state) const { return std::ranges::count(records_, state, &CookingThreadRecord::state); }
  bool HaveAllEnded() const { return Count(WorkerState::kFinished) + Count(WorkerState::kFailed) == records_.size(); }

  HRESULT StartWaitingWorkers() {
    for (CookingThreadRecord& record : records_) {
      if (record.state != WorkerState::kWaitingForThread) continue;
      if (record.thread.joinable()) record.thread.join();
      try {
        record.thread = std::thread([this, &record] { CookingThreadProc(record); });
      } catch (const std::system_error& error) {
        return Fail(E_FAIL, "A cooking thread cannot be started: {}.", error.what());
      }
      record.state = WorkerState::kRunning;
    }
    return S_OK;
  }

  void CookingThreadProc(CookingThreadRecord& record) {
    const HRESULT hr = CatchExceptions([&] { return CookUpToLimit(record); });
    const std::string failure = FAILED(hr) ? DescribeFailure(hr) : "";
    if (FAILED(hr) && hr != E_ABORT) kLog.LogErrorInfo("A caching worker failed.", hr);

    const std::lock_guard lock(mutex_);
    if (first_failure_.empty()) first_failure_ = failure;
    record.state = FAILED(hr)                      ? WorkerState::kFailed
                   : record.stop_position.IsDone() ? WorkerState::kFinished
                                                   : WorkerState::kWaitingForThread;
    worker_ended_.notify_one();
  }

  HRESULT CookUpToLimit(CookingThreadRecord& record) const {
    LiveMapService service;
    MapCooker cooker;
    const MapServerInfo* frame = nullptr;
    RETURN_IF_FAILED(service.Open(plan_.host, plan_.service));
    RETURN_IF_FAILED(service.Server().GetServerInfo(plan_.data_frame, frame));
    RETURN_IF_FAILED(service.InitCooker(plan_.data_frame, cooker));
    cooker.SetAntialiasing(plan_.antialiasing);
    if (plan_.set_up) RETURN_IF_FAILED(plan_.set_up(cooker, frame->map));
    cooker.ShareWork(run_);
    cooker.ResumeAt(record.stop_position);
    cooker.SetTileLimit(plan_.tile_limit);

    for (; record.layer < plan_.layers.size(); ++record.layer) {
      RETURN_IF_FAILED(plan_.cook(cooker, plan_.layers[record.layer], workers_cancel_.Get()));
      record.stop_position = cooker.StopPosition();
      if (!record.stop_position.IsDone()) break;
    }
    return S_OK;
  }

  const CookingPlan& plan_;
  const std::shared_ptr<CookingRun> run_ = std::make_shared<CookingRun>();
  const ComPtr<CancelTracker> workers_cancel_ = MakeComObject<CancelTracker>();
  std::mutex mutex_;  // Guards the records' states and `first_failure_`.
  std::string first_failure_;
  std::condition_variable worker_ended_;
  std::vector<CookingThreadRecord> records_;
};

}  // namespace

HRESULT RunCookingPool(const CookingPlan& plan, ITrackCancel* cancel, IGPMessages& messages, PoolOutcome& outcome) {
  return CatchExceptions([&] { return CookingPool(plan).Watch(cancel, messages, outcome); });
}

void ReportFailedWorkers(PoolOutcome outcome, IGPMessages& messages) {
  if (outcome == PoolOutcome::kSomeFailed) messages.AddError(Message::kSomeWorkersFailed);
  if (outcome == PoolOutcome::kAllFailed) messages.AddError(Message::kAllWorkersFailed);
}

int64_t ConfiguredTileLimit() { return std::max<int64_t>(GetRegInt("TileCount"), 0); }

HRESULT StoreUsageTimeout(const ServerAdmin& admin, std::string_view service, int seconds) {
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(admin.GetConfiguration(service, ServiceType::kMapServer, configuration));
  configuration.SetUsageTimeout(seconds);
  return admin.UpdateConfiguration(configuration);
}

}  // namespace zandrel
