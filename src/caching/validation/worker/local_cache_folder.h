#pragma once

#include "platform/framework/files/temp_folder.h"

namespace zandrel {

// A new folder on the worker's own machine.
inline HRESULT MakeLocalCacheFolder(TempFolder& folder) { return folder.Create(SystemTempFolder(), "LMapCache"); }

}  // namespace zandrel
