/*
 * Deletes the dataset while a guard holds the thread's error information, then drops the pointer;
 * null is accepted.
 */
#include "handlers/error_preserving_release.h"

#include "platform/com/error_info.h"

namespace zandrel {

void ErrorPreservingRelease(TablePtr& dataset) {
  if (dataset) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(dataset->Delete());
  }
  dataset.reset();
}

}  // namespace zandrel
