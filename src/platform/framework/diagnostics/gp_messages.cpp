/*
 * Collects a tool's messages in a vector under one mutex and tells an optional listener of each
 * addition or change. The listener runs with the mutex held, which keeps its calls in order but
 * means that a call back into this object would deadlock. All returns a copy for the same reason
 * of locking: the list may change once the mutex is released.
 */
#include "platform/framework/diagnostics/gp_messages.h"

#include <algorithm>
#include <mutex>

#include "platform/com/com_object.h"

namespace zandrel {
namespace {

class GPMessages final : public ComObject<IGPMessages> {
 public:
  explicit GPMessages(GPMessageListener listener) : listener_(std::move(listener)) {}

  int Count() const override {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(messages_.size());
  }

  std::vector<GPMessage> All() const override {
    const std::lock_guard lock(mutex_);
    return messages_;
  }

  bool HasError() const override {
    const std::lock_guard lock(mutex_);
    return std::any_of(messages_.begin(), messages_.end(), [](const GPMessage& message) { return message.IsError(); });
  }

  void Add(GPMessage message) override {
    const std::lock_guard lock(mutex_);
    // A message without a parameter starts at the end and is appended. One with a parameter looks
    // for its predecessor: a warning replaces a warning, an error replaces either, and a warning
    // after an error is dropped unannounced.
    size_t index = message.parameter ? 0 : messages_.size();
    while (index < messages_.size() && messages_[index].parameter != message.parameter) ++index;
    if (index == messages_.size()) {
      messages_.push_back(std::move(message));
    } else if (message.IsError() || !messages_[index].IsError()) {
      messages_[index] = std::move(message);
    } else {
      return;
    }
    Announce(index);
  }

  void Replace(int index, std::string text) override {
    const std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= messages_.size()) return;
    messages_[index].text = std::move(text);
    Announce(index);
  }

  void ClearParameter(int parameter) override {
    const std::lock_guard lock(mutex_);
    // Later messages move down, so indexes given to the listener earlier may no longer fit.
    std::erase_if(messages_, [&](const GPMessage& message) { return message.parameter == parameter; });
  }

 private:
  void Announce(size_t index) const {
    if (listener_) listener_(static_cast<int>(index), messages_[index]);
  }

  const GPMessageListener listener_;
  mutable std::mutex mutex_;
  std::vector<GPMessage> messages_;
};

}  // namespace

ComPtr<IGPMessages> NewGPMessages(GPMessageListener listener) { return MakeComObject<GPMessages>(std::move(listener)); }

}  // namespace zandrel
