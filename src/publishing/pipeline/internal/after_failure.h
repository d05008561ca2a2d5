#pragma once

#include <utility>

#include "platform/com/error_info.h"

namespace zandrel::pipeline {

// Runs a clean-up after a failure, which keeps the first failure's description and code.
template <class CleanUp>
HRESULT AfterFailure(HRESULT failure, CleanUp&& clean_up) {
  const PreservedErrorInfo first;
  std::forward<CleanUp>(clean_up)();
  return failure;
}

}  // namespace zandrel::pipeline
