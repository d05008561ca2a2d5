#include "platform/framework/files/file_link.h"

#include <unistd.h>

#include <cerrno>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"

namespace zandrel {

HRESULT LinkOrCopyFile(const FileSystemPath& source, const FileSystemPath& target) {
  if (target.Exists()) return Fail(E_ALREADYEXISTS, "Cannot link to '{}': it exists.", target.Text());
  if (link(source.Native().c_str(), target.Native().c_str()) == 0) return S_OK;
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) return FailFromErrno("link", source);
  return source.CopyTo(target, FileSystemPath::IfExists::kFail);
}

}  // namespace zandrel
