#include "platform/framework/files/temp_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/settings/environment.h"

namespace zandrel {
namespace {

constexpr std::string_view kClaimExtension = ".lock";

FileSystemPath ClaimOf(const FileSystemPath& folder) {
  return FileSystemPath(folder.Text() + std::string(kClaimExtension));
}

// Once for each parent and prefix in a process: a look through a shared folder such as /tmp costs a listing.
bool IsFirstLook(const FileSystemPath& parent, std::string_view prefix) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  const std::lock_guard lock(mutex);
  // A forked process is another process.
  return seen.insert(fmt::format("{}\n{}\n{}", getpid(), parent.Text(), prefix)).second;
}

void DeleteAbandonedFolders(const FileSystemPath& parent, std::string_view prefix) {
  const PreservedErrorInfo preserved;
  std::vector<FileSystemPath> claims;
  if (FAILED(parent.List(claims, std::string(prefix) + "*" + std::string(kClaimExtension)))) return;
  for (const FileSystemPath& mark : claims) {
    FolderClaim claim;
    if (!FolderClaim::TakeAbandoned(mark, claim)) continue;
    const std::string& text = mark.Text();
    const FileSystemPath folder(text.substr(0, text.size() - kClaimExtension.size()));
    // The mark goes only with its folder, so that a deletion cut short is taken up by the next look.
    if (SUCCEEDED(folder.DeleteTree())) {
      claim.Release();
    } else {
      claim.LetGo();
    }
  }
}

}  // namespace

FileSystemPath SystemTempFolder() { return GetEnvironmentVariable("TMPDIR").value_or("/tmp"); }

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  TempFolder taken(std::move(other));
  std::swap(path_, taken.path_);
  std::swap(claim_, taken.claim_);
  return *this;
}

TempFolder::~TempFolder() {
  if (path_.IsEmpty()) return;
  const PreservedErrorInfo preserved;
  if (SUCCEEDED(path_.DeleteTree())) {
    claim_.Release();
  } else {
    claim_.LetGo();
  }
}

HRESULT TempFolder::Create(const FileSystemPath& parent, std::string_view prefix) {
  *this = TempFolder();
  const FileSystemPath absolute = parent.Absolute();
  if (IsFirstLook(absolute, prefix)) DeleteAbandonedFolders(absolute, prefix);
  std::string name = fmt::format("{}/{}XXXXXX", absolute.Native(), prefix);
  if (!mkdtemp(name.data())) return FailFromErrno("create a temporary folder in", parent);
  path_ = name;
  // Without its mark a folder is still deleted by its own process, only not by a later one.
  if (FAILED(claim_.Take(ClaimOf(path_)))) ClearErrorInfo();
  return S_OK;
}

FileSystemPath TempFolder::Keep() {
  claim_.Release();
  return std::exchange(path_, {});
}

}  // namespace zandrel
