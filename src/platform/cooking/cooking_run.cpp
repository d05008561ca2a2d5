/*
 * Makes the first caller do the shared work while the mutex is held, so that later callers wait
 * for its outcome.
 */
#include "platform/cooking/cooking_run.h"

namespace zandrel {

std::shared_ptr<BlockQueue> CookingRun::QueueFor(const std::string& layer_folder,
                                                 const std::function<std::shared_ptr<BlockQueue>()>& make) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<BlockQueue>& queue = queues_[layer_folder];
  // A null from `make` stays null in the map, so the next cooker calls it again.
  if (!queue) queue = make();
  return queue;
}

HRESULT CookingRun::PrepareOnce(const std::function<HRESULT()>& prepare) {
  const std::lock_guard lock(mutex_);
  if (!prepared_) RETURN_IF_FAILED(prepare());
  prepared_ = true;
  return S_OK;
}

}  // namespace zandrel
