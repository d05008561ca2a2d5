#include "staging/stage/staging_folder.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/staging_version.h"
#include "portal/archive/archive_writer.h"

namespace zandrel::staging {
namespace {

constexpr int kMostNumbersTried = 999;
constexpr size_t kLongestFolder = 260;
constexpr char kKeepStagedFolder[] = "KeepStagedFolder";

bool IsSkipped(const FileSystemPath& file) {
  return file.Text().ends_with(".lock") || file.Text().ends_with("timestamps");
}

bool HasOurNamespaces(const FileSystemPath& file) {
  return EqualsNoCase(file.Extension(), ".xml") || EqualsNoCase(file.Extension(), ".sddraft");
}

HRESULT DowngradeXmlNamespace(const FileSystemPath& file, int staging_version) {
  if (staging_version == kelmTolvarVersionCurrent) return S_OK;
  std::string content;
  RETURN_IF_FAILED(file.Read(content));
  return file.Write(MapX::ChangeXMLNameSpaceVersion(content, staging_version));
}

constexpr char kStagingMark[] = "staging.lock";

bool IsNumber(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

// Only folders that a run marked as its own are deleted: a user's folder named by a number has no mark.
void DeleteAbandonedStagingFolders(const FileSystemPath& parent) {
  const PreservedErrorInfo preserved;
  std::vector<FileSystemPath> entries;
  if (FAILED(parent.List(entries))) return;
  for (const FileSystemPath& entry : entries) {
    FolderClaim claim;
    if (!IsNumber(entry.FileName()) || !FolderClaim::TakeAbandoned(entry / kStagingMark, claim)) continue;
    IgnoreFailure(entry.DeleteTree());
  }
}

}  // namespace

HRESULT CreateStagingFolder(const FileSystemPath& output, IGPMessages& messages, FileSystemPath& folder,
                            FolderClaim& claim) {
  if (output.IsDirectory()) return Fail(E_FAIL, "The output '{}' is a folder. Name a file.", output.Text());
  if (!output.IsAbsolute()) return Fail(E_FAIL, "The output '{}' is not an absolute path.", output.Text());
  const FileSystemPath parent = output.Parent();
  if (!parent.IsDirectory()) {
    messages.AddError(Message::kDoesNotExist, parent.Text());
    return Fail(E_FAIL, "The output's folder '{}' does not exist.", parent.Text());
  }
  if (output.FileName().empty()) return Fail(E_FAIL, "The output '{}' names no file.", output.Text());
  DeleteAbandonedStagingFolders(parent);

  unsigned number = static_cast<unsigned>(getpid());
  for (int tried = 0; tried < kMostNumbersTried && (parent / std::to_string(number)).Exists(); ++tried) ++number;
  const FileSystemPath candidate = parent / std::to_string(number);
  if (candidate.Text().size() > kLongestFolder) {
    return Fail(E_FAIL, "The staging folder '{}' would be longer than {} characters.", candidate.Text(),
                kLongestFolder);
  }
  if (FAILED(candidate.CreateDirectory())) {
    return Fail(E_FAIL, "The staging folder '{}' cannot be created. Check that you may write there.", candidate.Text());
  }
  if (const HRESULT hr = claim.Take(candidate / kStagingMark); FAILED(hr)) {
    IgnoreFailure(candidate.DeleteTree());
    return hr;
  }
  folder = candidate;
  return S_OK;
}

HRESULT CollectFilesToPack(const FileSystemPath& root, int staging_version, std::vector<FileSystemPath>& files) {
  std::vector<FileSystemPath> found;
  RETURN_IF_FAILED(root.ListFilesRecursively(found));
  files.clear();
  for (const FileSystemPath& file : found) {
    if (IsSkipped(file)) continue;
    if (HasOurNamespaces(file)) RETURN_IF_FAILED(DowngradeXmlNamespace(file, staging_version));
    files.push_back(file);
  }
  return S_OK;
}

HRESULT CompressExplodedServicePackage(const FileSystemPath& root, int staging_version, const FileSystemPath& output,
                                       kelmSevenZip::ArchiveFormat format) {
  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(CollectFilesToPack(root, staging_version, files));
  // The archive is written in the folder, which lies beside the output, and takes the output's name only when it is
  // whole: a run that is killed while it packs leaves no empty or partial definition that a rerun would take for one.
  const FileSystemPath packing = root / ("packing" + output.Extension());
  kelmSevenZip::C7ZipWriter writer;
  RETURN_IF_FAILED(writer.Initialize());
  RETURN_IF_FAILED(writer.CreateArchive(packing));
  RETURN_IF_FAILED(writer.CompressFiles(files, root, format));
  return packing.MoveTo(output, FileSystemPath::IfExists::kReplace);
}

void RemoveStagingFolder(const FileSystemPath& folder) {
  if (folder.IsEmpty() || !folder.IsDirectory() || GetRegInt(kKeepStagedFolder) != 0) return;
  if (folder.Parent().IsEmpty() || folder.Parent() == folder) return;  // Never a root.
  IgnoreFailure(folder.DeleteTree());
}

}  // namespace zandrel::staging
