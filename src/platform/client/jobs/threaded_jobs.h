#pragma once

#include <cstdint>
#include <string>

#include "platform/framework/data/property_set.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Jobs that run on threads of this process.

struct ThreadedJobResult {
  int64_t work_count = 0;
  PropertySet properties;
};

struct IThreadedJob : IUnknown {
  static constexpr GUID kIid = "{8AA5971D-C916-41D1-B94D-C359F4FECF40}"_guid;

  // Which of the host's threads runs the job.
  virtual void put_ThreadIndex(int index) = 0;
  // How the work went is told by the result.
  virtual HRESULT Execute(ITrackCancel* cancel) = 0;
  virtual ThreadedJobResult get_Result() const = 0;
  // May be called from any thread.
  virtual void Cancel() = 0;
};

// The job is asked for something that needs a connection, and has none.
inline constexpr HRESULT E_BOUNDS{0x8000000B};

// Of a job that works on a map service, which it loads into this process.
struct IServerThreadedJob : IUnknown {
  static constexpr GUID kIid = "{76A9FBB1-4750-423A-827D-AB65B2E63CE7}"_guid;

  virtual std::string get_MachineName() const = 0;
  virtual void put_MachineName(std::string name) = 0;
  virtual std::string get_ServiceName() const = 0;
  virtual void put_ServiceName(std::string name) = 0;
  virtual HRESULT Connect() = 0;
  virtual void ReleaseConnection() = 0;
  virtual HRESULT get_CancelTracker(ComPtr<ITrackCancel>& tracker) = 0;
};

struct IEnumThreadedJobs : IUnknown {
  static constexpr GUID kIid = "{FE82A93B-8EB2-47EB-801F-48B11F49BD38}"_guid;

  // E_FAIL, and no job, at the end. A real failure has another code.
  virtual HRESULT Next(ComPtr<IThreadedJob>& job) = 0;
  virtual HRESULT Reset() = 0;
};

struct IThreadedJobResultHandler : IUnknown {
  static constexpr GUID kIid = "{36031343-FF7A-48C7-AC71-788D684A14C7}"_guid;

  virtual HRESULT ProcessResult(const ThreadedJobResult* result) = 0;
  virtual void put_Properties(PropertySet properties) = 0;
  virtual PropertySet get_Properties() const = 0;
};

struct ILogSupport : IUnknown {
  static constexpr GUID kIid = "{4F6EE3E2-25D7-4957-B008-3A5E9CE28180}"_guid;

  // Null takes the log away, with S_FALSE.
  virtual HRESULT InitLogging(IUnknown* log) = 0;
};

struct ThreadedJobRun {
  int thread_count = 1;
  int64_t total_work = 0;          // What the jobs' work counts are expected to add up to.
  ITrackCancel* cancel = nullptr;  // Is shown the progress, if it is a step progressor.
};

// Runs every job of an enumeration, on 1 to 1024 threads, and hands each result to `handler`. The enumeration and the
// handler are called by one thread at a time. No job is begun after a cancel (E_ABORT), or after a call of the
// enumeration, a job or the handler has failed; the call returns when those under way have ended.
HRESULT RunThreadedJobs(IEnumThreadedJobs& jobs, IThreadedJobResultHandler& handler, const ThreadedJobRun& run);

}  // namespace zandrel
