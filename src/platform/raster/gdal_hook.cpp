/*
 * Pushes an error handler onto GDAL's per-thread stack and pops it on destruction, so helpers must
 * end in reverse order, on the thread that made them, and before the messages they write to.
 */
#include "platform/raster/gdal_hook.h"

#include <cpl_error.h>

#include <algorithm>

namespace zandrel {
namespace {

void AddToMessages(CPLErr severity, CPLErrorNum, const char* text) {
  // Debug output ranks below a warning and is dropped.
  if (severity < CE_Warning) return;
  auto& messages = *static_cast<IGPMessages*>(CPLGetErrorHandlerUserData());
  const auto is_same = [&](const GPMessage& message) { return message.text == text; };
  if (std::ranges::none_of(messages.All(), is_same)) messages.AddWarning(text);
}

}  // namespace

GPGDALHookHelper::GPGDALHookHelper(IGPMessages& messages) { CPLPushErrorHandlerEx(AddToMessages, &messages); }

GPGDALHookHelper::~GPGDALHookHelper() { CPLPopErrorHandler(); }

}  // namespace zandrel
