#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/hresult.h"

namespace zandrel {

class BlockQueue;

// Divides one piece of work between cookers on several threads. Give them all the same run and make the same calls on
// each: every block of tiles is then cooked by exactly one of them, whenever they come and go. A run is used once.
class CookingRun {
 private:
  friend class Cooker;

  // The blocks of a layer, which `make` lays out for the first cooker that asks.
  std::shared_ptr<BlockQueue> QueueFor(const std::string& layer_folder,
                                       const std::function<std::shared_ptr<BlockQueue>()>& make);
  // Runs `prepare` for the first cooker that asks; the others wait for it. After a failure the next one tries again.
  HRESULT PrepareOnce(const std::function<HRESULT()>& prepare);

  std::mutex mutex_;
  bool prepared_ = false;
  std::map<std::string, std::shared_ptr<BlockQueue>> queues_;
};

}  // namespace zandrel
