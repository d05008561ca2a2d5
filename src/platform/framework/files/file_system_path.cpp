#include "platform/framework/files/file_system_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr size_t kCopyBufferSize = 1 << 20;
// As the system's own limit on the links that one path may pass (SYMLOOP_MAX, 40 on Linux).
constexpr int kMostLinksFollowed = 40;

// False, with `errno` set, when the folder cannot be read.
bool ReadNames(const std::string& folder, std::vector<std::string>& names) {
  DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
  if (!directory) return false;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return true;
}

bool EntryExists(const std::string& native) {
  struct stat status {};
  return lstat(native.c_str(), &status) == 0;
}

std::optional<struct stat> Status(const FileSystemPath& path) {
  struct stat status {};
  if (stat(path.Native().c_str(), &status) != 0) return std::nullopt;
  return status;
}

bool IsRealDirectory(const FileSystemPath& path) {
  struct stat status {};
  return lstat(path.Native().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

HRESULT CopyOneFile(const FileSystemPath& source, const FileSystemPath& target) {
  File from;
  RETURN_IF_FAILED(from.Open(source, File::Mode::kRead));
  const auto status = Status(source);
  ReplacementFile to;
  RETURN_IF_FAILED(to.Open(target, status ? (status->st_mode & 0777) | S_IWUSR : 0644));
  std::string buffer(std::min<size_t>(kCopyBufferSize, status ? status->st_size + 4096 : kCopyBufferSize), '\0');
  for (size_t count = 1; count != 0;) {
    RETURN_IF_FAILED(from.Read(buffer.data(), buffer.size(), count));
    if (count > 0) RETURN_IF_FAILED(to.Contents().Write({buffer.data(), count}));
  }
  return to.Commit();
}

}  // namespace

FileSystemPath::FileSystemPath(std::string_view text) {
  text_.reserve(text.size());
  for (char c : text) {
    if (c == '\\') c = '/';
    if (c == '\0') c = '?';  // The system would end the path here, and open something else.
    if (c != '/' || !text_.ends_with('/')) text_ += c;
  }
  if (text_.size() > 1 && text_.back() == '/') text_.pop_back();
}

FileSystemPath FileSystemPath::WithText(std::string_view text) const {
  FileSystemPath result(text);
  result.case_sensitive_ = case_sensitive_;
  return result;
}

std::string FileSystemPath::Native() const {
  if (case_sensitive_ || text_.empty() || EntryExists(text_) || errno != ENOENT) return text_;
  const std::string name = FileName();
  const std::string folder = Parent().Native();
  const std::string prefix = folder.empty() || folder == "/" ? folder : folder + '/';
  std::vector<std::string> names;
  if (EntryExists(prefix + name) || !ReadNames(folder, names)) return prefix + name;
  const auto found = std::find_if(names.begin(), names.end(), [&](const auto& n) { return EqualsNoCase(n, name); });
  return prefix + (found == names.end() ? name : *found);
}

FileSystemPath FileSystemPath::Absolute() const {
  std::error_code ignored;
  return WithText(std::filesystem::absolute(text_.empty() ? "." : text_, ignored).lexically_normal().string());
}

FileSystemPath FileSystemPath::Parent() const {
  const size_t slash = text_.rfind('/');
  if (slash == std::string::npos) return WithText("");
  return WithText(std::string_view(text_).substr(0, std::max<size_t>(slash, 1)));
}

std::string FileSystemPath::FileName() const { return text_.substr(text_.rfind('/') + 1); }

std::string FileSystemPath::BaseName() const {
  const std::string name = FileName();
  return name.substr(0, name.size() - Extension().size());
}

std::string FileSystemPath::Extension() const {
  const std::string name = FileName();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 || name == ".." ? std::string() : name.substr(dot);
}

bool FileSystemPath::HasExtension(std::string_view extension) const { return EqualsNoCase(Extension(), extension); }

FileSystemPath FileSystemPath::WithExtension(std::string_view extension) const {
  return WithText(text_.substr(0, text_.size() - Extension().size()).append(extension));
}

bool FileSystemPath::IsWithin(const FileSystemPath& folder) const {
  const std::string inner = (Absolute() / "x").text_;
  std::string outer = (folder.Absolute() / "x").text_;
  outer.pop_back();
  return inner.starts_with(outer);
}

HRESULT FileSystemPath::Resolve(FileSystemPath& resolved) const {
  // The names still to walk, the next one last. A ".." after a link climbs from where the link led, as the system
  // climbs, so it is not resolved before the links are.
  std::error_code ignored;
  std::vector<std::string> names = Split(std::filesystem::absolute(text_.empty() ? "." : text_, ignored).string(), '/');
  std::reverse(names.begin(), names.end());
  std::string reached = "/";
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      reached = FileSystemPath(reached).Parent().text_;
      continue;
    }
    const std::string next = WithText(reached == "/" ? "/" + name : reached + '/' + name).Native();
    struct stat status {};
    if (lstat(next.c_str(), &status) != 0) {
      // Nothing below a name that is not there exists either: the rest is taken as it is written.
      reached = next;
      for (auto rest = names.rbegin(); rest != names.rend(); ++rest) reached += '/' + *rest;
      reached = FileSystemPath(reached).Absolute().text_;
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      reached = next;
      continue;
    }
    if (++links > kMostLinksFollowed) return Fail(E_FAIL, "'{}' passes too many symbolic links.", text_);
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(next, error);
    if (error) return Fail(E_FAIL, "Cannot read the link '{}': {}.", next, error.message());
    if (target.is_absolute()) reached = "/";
    std::vector<std::string> inner = Split(target.string(), '/');
    names.insert(names.end(), inner.rbegin(), inner.rend());
  }
  resolved = WithText(reached);
  return S_OK;
}

bool FileSystemPath::StaysWithin(const FileSystemPath& folder) const {
  const PreservedErrorInfo earlier;
  FileSystemPath inner;
  FileSystemPath outer;
  return SUCCEEDED(Resolve(inner)) && SUCCEEDED(folder.Resolve(outer)) && inner.IsWithin(outer);
}

FileSystemPath FileSystemPath::operator/(std::string_view relative) const {
  return WithText(text_.empty() ? std::string(relative) : (text_ + '/').append(relative));
}

bool FileSystemPath::IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

HRESULT FileSystemPath::Child(std::string_view name, FileSystemPath& child) const {
  if (!IsPlainName(name)) return Fail(E_INVALIDARG, "'{}' is not a plain name.", FirstCharacters(name, 200));
  child = *this / name;
  return S_OK;
}

HRESULT FileSystemPath::Descendant(std::string_view relative, FileSystemPath& descendant) const {
  const std::vector<std::string> names = Split(FileSystemPath(relative).text_, '/');
  if (names.empty() || relative.find('\0') != std::string_view::npos ||
      !std::all_of(names.begin(), names.end(), IsPlainName)) {
    return Fail(E_INVALIDARG, "'{}' is not a path inside its folder.", FirstCharacters(relative, 200));
  }
  descendant = *this / relative;
  return S_OK;
}

HRESULT FileSystemPath::DescendantInside(std::string_view relative, FileSystemPath& descendant) const {
  FileSystemPath joined;
  RETURN_IF_FAILED(Descendant(relative, joined));
  if (!joined.StaysWithin(*this)) {
    return Fail(E_ACCESSDENIED, "'{}' leads out of its folder.", FirstCharacters(relative, 200));
  }
  descendant = std::move(joined);
  return S_OK;
}

FileSystemPath FileSystemPath::CaseSensitive() const {
  FileSystemPath result(Native());
  result.case_sensitive_ = true;
  return result;
}

bool FileSystemPath::Exists() const { return Status(*this).has_value(); }

bool FileSystemPath::IsFile() const {
  const auto status = Status(*this);
  return status && S_ISREG(status->st_mode);
}

bool FileSystemPath::IsDirectory() const {
  const auto status = Status(*this);
  return status && S_ISDIR(status->st_mode);
}

int64_t FileSystemPath::FileSize() const {
  const auto status = Status(*this);
  return status && S_ISREG(status->st_mode) ? status->st_size : 0;
}

int64_t FileSystemPath::ModifiedTime() const {
  const auto status = Status(*this);
  return status ? status->st_mtim.tv_sec * 1000 + status->st_mtim.tv_nsec / 1'000'000 : 0;
}

HRESULT FileSystemPath::List(std::vector<FileSystemPath>& entries, std::string_view pattern) const {
  if (IsEmpty()) return Fail(E_INVALIDARG, "No folder is named.");
  std::vector<std::string> names;
  if (!ReadNames(Native(), names)) return FailFromErrno("list", *this);
  const std::string wanted(pattern);
  entries.clear();
  for (const std::string& name : names) {
    if (fnmatch(wanted.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    // A backslash in a name on disk is no separator: it must not lead the entry out of this folder.
    FileSystemPath& entry = entries.emplace_back(*this);
    entry.text_.append(text_ == "/" ? "" : "/").append(name);
  }
  return S_OK;
}

HRESULT FileSystemPath::ListFilesRecursively(std::vector<FileSystemPath>& files) const {
  std::vector<FileSystemPath> entries;
  RETURN_IF_FAILED(List(entries));
  files.clear();
  for (const FileSystemPath& entry : entries) {
    if (IsRealDirectory(entry)) {
      std::vector<FileSystemPath> below;
      RETURN_IF_FAILED(entry.ListFilesRecursively(below));
      files.insert(files.end(), below.begin(), below.end());
    } else if (entry.IsFile()) {
      files.push_back(entry);
    }
  }
  return S_OK;
}

HRESULT FileSystemPath::CreateDirectory() const {
  return mkdir(Native().c_str(), 0777) == 0 ? S_OK : FailFromErrno("create the folder", *this);
}

HRESULT FileSystemPath::CreateDirectories() const {
  if (IsDirectory()) return S_OK;
  if (!Parent().IsEmpty() && Parent() != *this) RETURN_IF_FAILED(Parent().CreateDirectories());
  if (mkdir(Native().c_str(), 0777) == 0) return S_OK;
  const int error = errno;
  if (error == EEXIST && IsDirectory()) return S_OK;  // Another process was quicker.
  errno = error;
  return FailFromErrno("create the folder", *this);
}

HRESULT FileSystemPath::Read(std::string& content) const {
  File file;
  RETURN_IF_FAILED(file.Open(*this, File::Mode::kRead));
  int64_t expected = 0;
  RETURN_IF_FAILED(file.Size(expected));
  content.resize(expected + 1);
  size_t filled = 0;
  for (size_t count = 1; count != 0; filled += count) {
    if (filled == content.size()) content.resize(2 * filled + 4096);  // A pipe, or a file that is growing.
    RETURN_IF_FAILED(file.Read(content.data() + filled, content.size() - filled, count));
  }
  content.resize(filled);
  return S_OK;
}

HRESULT FileSystemPath::Write(std::string_view content, unsigned mode) const {
  ReplacementFile file;
  RETURN_IF_FAILED(file.Open(*this, mode));
  RETURN_IF_FAILED(file.Contents().Write(content));
  return file.Commit();
}

HRESULT FileSystemPath::CopyTo(const FileSystemPath& target, IfExists if_exists) const {
  if (if_exists == IfExists::kFail && target.Exists()) {
    return Fail(E_ALREADYEXISTS, "Cannot copy to '{}': it exists.", target.text_);
  }
  if (!IsDirectory()) return CopyOneFile(*this, target);
  if (target.IsWithin(*this)) return Fail(E_INVALIDARG, "Cannot copy '{}' into itself.", text_);

  std::vector<FileSystemPath> entries;
  RETURN_IF_FAILED(List(entries));
  const bool fresh = !target.Exists();
  RETURN_IF_FAILED(target.CreateDirectories());
  const FileSystemPath folder = fresh ? target.CaseSensitive() : target;
  for (const FileSystemPath& entry : entries) {
    FileSystemPath copy;
    RETURN_IF_FAILED(folder.Child(entry.FileName(), copy));
    RETURN_IF_FAILED(entry.CopyTo(copy));
  }
  return S_OK;
}

HRESULT FileSystemPath::MoveTo(const FileSystemPath& target, IfExists if_exists) const {
  const std::string from = Native();
  std::string to = target.Native();
  if (to == from) {
    to = (FileSystemPath(from).Parent() / target.FileName()).text_;  // Only the case changes.
  } else if (if_exists == IfExists::kFail && EntryExists(to)) {
    return Fail(E_ALREADYEXISTS, "Cannot move '{}' to '{}': it exists.", text_, target.text_);
  }
  if (IsInjectedFault(FaultSite::kRename, text_)) return FailFromInjected(EIO, "move", *this);
  if (rename(from.c_str(), to.c_str()) == 0) return S_OK;
  if (errno != EXDEV) return FailFromErrno("move", *this);
  RETURN_IF_FAILED(CopyTo(target));
  return DeleteTree();
}

HRESULT FileSystemPath::Delete() const {
  return std::remove(Native().c_str()) == 0 || errno == ENOENT ? S_OK : FailFromErrno("delete", *this);
}

HRESULT FileSystemPath::DeleteTree() const {
  if (IsEmpty()) return S_OK;
  if (Absolute().text_ == "/") return Fail(E_INVALIDARG, "The root folder is never deleted.");
  std::error_code error;
  std::filesystem::remove_all(Native(), error);
  return error && Exists() ? Fail(E_FAIL, "Cannot delete '{}': {}.", text_, error.message()) : S_OK;
}

}  // namespace zandrel
