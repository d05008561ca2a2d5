#pragma once

#include <string_view>

#include "platform/client/admin/swizzle_helper.h"
#include "platform/geodatabase/locator.h"

namespace zandrel {

// Opens the locator of a geocode service, and re-points its reference data where the server has it.
class LocatorManager {
 public:
  // The locator `name` in `folder`; the name may end in ".loc" or not.
  HRESULT Open(const FileSystemPath& folder, std::string_view name);

  // Re-points the reference data as `helper` says. When it moves, the new locator is written into `target_folder`
  // under the opened one's file name, which stays as it was, and `swizzled` is the new file: S_OK. S_FALSE when the
  // reference data stays where it is.
  HRESULT Swizzle(const SwizzleHelper& helper, const FileSystemPath& target_folder, FileSystemPath& swizzled) const;

  const FileSystemPath& File() const { return file_; }

 private:
  FileSystemPath file_;
  Locator locator_;
};

}  // namespace zandrel
