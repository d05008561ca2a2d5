#include "platform/framework/files/temp_folder.h"

#include <cstdlib>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/settings/environment.h"

namespace zandrel {

FileSystemPath SystemTempFolder() { return GetEnvironmentVariable("TMPDIR").value_or("/tmp"); }

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  TempFolder taken(std::move(other));
  std::swap(path_, taken.path_);
  return *this;
}

TempFolder::~TempFolder() {
  if (path_.IsEmpty()) return;
  const PreservedErrorInfo preserved;
  IgnoreFailure(path_.DeleteTree());
}

HRESULT TempFolder::Create(const FileSystemPath& parent, std::string_view prefix) {
  *this = TempFolder();
  std::string name = fmt::format("{}/{}XXXXXX", parent.Absolute().Native(), prefix);
  if (!mkdtemp(name.data())) return FailFromErrno("create a temporary folder in", parent);
  path_ = name;
  return S_OK;
}

FileSystemPath TempFolder::Keep() { return std::exchange(path_, {}); }

}  // namespace zandrel
