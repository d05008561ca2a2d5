#pragma once

#include <functional>
#include <string_view>

#include "platform/com/com_object.h"

namespace zandrel {

// Shows how far a run has come. A host that can show it offers this interface on its cancel tracker.
struct IStepProgressor : IUnknown {
  static constexpr GUID kIid = "{CCDAD2C7-8EBC-11D1-8732-0000F8751720}"_guid;

  virtual void Show(int minimum, int maximum) = 0;
  virtual void SetPosition(int position) = 0;
  virtual void SetMessage(std::string_view text) = 0;
};

// May be used from several threads at once.
struct ITrackCancel : IUnknown {
  static constexpr GUID kIid = "{CB4D9070-0203-4681-AF46-426153291FA7}"_guid;

  // False once the run has been cancelled.
  virtual bool Continue() = 0;
  virtual void Cancel() = 0;
};

// A run without a tracker cannot be cancelled.
inline bool IsCancelled(ITrackCancel* cancel) { return cancel && !cancel->Continue(); }

class CancelTracker final : public ComObject<ITrackCancel> {
 public:
  bool Continue() override { return !cancelled_; }
  // Safe to call from a signal handler.
  void Cancel() override { cancelled_ = true; }

 private:
  std::atomic<bool> cancelled_ = false;
};

// Work that a thread does for someone who may go away before it ends, such as the client of a request: while the scope
// lives, `IsAbandoned` asks `gone`, and long work of the thread, such as a database query, stops once it says true.
// Scopes nest; the innermost holds. `gone` may be asked often, so it must be cheap, and from another thread while this
// one waits, so it must be safe to call there.
class AbandonScope {
 public:
  explicit AbandonScope(std::function<bool()> gone);
  ~AbandonScope();
  AbandonScope(const AbandonScope&) = delete;
  AbandonScope& operator=(const AbandonScope&) = delete;

  // Whether whoever this thread works for has gone. False outside every scope.
  static bool IsAbandoned();
  // The innermost scope's `gone`, for a thread that watches this one's wait for a peer; empty outside every scope.
  static std::function<bool()> Watcher();

 private:
  std::function<bool()> gone_;
  AbandonScope* outer_;
};

}  // namespace zandrel
