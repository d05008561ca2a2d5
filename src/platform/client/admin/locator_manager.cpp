/*
 * Opens a locator file and writes a copy of it whose reference data is re-pointed. `Open` must
 * succeed before `Swizzle`, which works from the locator and file name that `Open` kept and
 * changes neither.
 */
#include "platform/client/admin/locator_manager.h"

#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kLocatorExtension = ".loc";

}  // namespace

HRESULT LocatorManager::Open(const FileSystemPath& folder, std::string_view name) {
  std::string file_name(name);
  // The test ignores case: "Roads" becomes "Roads.loc", while "Roads.LOC" stays as it is.
  if (!EndsWithNoCase(file_name, kLocatorExtension)) file_name += kLocatorExtension;
  FileSystemPath file;
  RETURN_IF_FAILED(folder.Child(file_name, file));
  if (!file.IsFile()) return Fail(E_FAIL, "The locator '{}' is not found in '{}'.", name, folder.Text());
  RETURN_IF_FAILED(Locator::Read(file, locator_));
  file_ = file;
  return S_OK;
}

HRESULT LocatorManager::Swizzle(const SwizzleHelper& helper, const FileSystemPath& target_folder,
                                FileSystemPath& swizzled) const {
  Locator moved = locator_;
  std::string text;
  // A connection string takes precedence; the reference path is looked at only when there is none.
  if (!locator_.reference_connection_string.empty()) {
    const HRESULT hr = helper.GetSwizzledConnString(locator_.reference_connection_string,
                                                    SwizzleHelper::ConnStringKind::kConnectionString, text);
    RETURN_IF_FAILED(hr);
    // Text that comes back unchanged counts as not moved, even without S_FALSE. Leaving here,
    // before the target folder is made, means that unmoved data leaves nothing on disk.
    if (hr == S_FALSE || text == locator_.reference_connection_string) return S_FALSE;
    moved.reference_connection_string = text;
  } else {
    const HRESULT hr =
        helper.GetSwizzledConnString(locator_.reference_path.Text(), SwizzleHelper::ConnStringKind::kFilePath, text);
    RETURN_IF_FAILED(hr);
    if (hr == S_FALSE || FileSystemPath(text) == locator_.reference_path) return S_FALSE;
    moved.reference_path = FileSystemPath(text);
  }
  RETURN_IF_FAILED(target_folder.CreateDirectories());
  RETURN_IF_FAILED(target_folder.Child(file_.FileName(), swizzled));
  return moved.Write(swizzled);
}

}  // namespace zandrel
