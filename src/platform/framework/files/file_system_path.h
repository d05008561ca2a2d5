#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace zandrel {

// A path on the local disk, and the only way to it. "\" and "/" both separate names, and an existing entry is found
// whatever its case. Failures carry a description that names the path.
class FileSystemPath {
 public:
  FileSystemPath() = default;
  FileSystemPath(std::string_view text);
  FileSystemPath(const std::string& text) : FileSystemPath(std::string_view(text)) {}
  FileSystemPath(const char* text) : FileSystemPath(std::string_view(text)) {}

  // With "/" between names and none at the end: the form that users see.
  const std::string& Text() const { return text_; }
  // The spelling to hand to the system or to a library: each name that exists has the case that it has on disk.
  std::string Native() const;

  bool IsEmpty() const { return text_.empty(); }
  bool IsAbsolute() const { return text_.starts_with('/'); }
  FileSystemPath Absolute() const;  // Also resolves "." and "..", without looking at the disk.
  // Absolute and without "." or "..": where it leads does not depend on where the process runs or on what it climbs.
  bool IsFullPath() const { return IsAbsolute() && Absolute().Text() == text_; }
  FileSystemPath Parent() const;
  std::string FileName() const;   // "conf.xml"
  std::string BaseName() const;   // "conf"
  std::string Extension() const;  // ".xml"
  bool HasExtension(std::string_view extension) const;
  FileSystemPath WithExtension(std::string_view extension) const;
  // Whether this is `folder` or lies below it, judged by the names alone.
  bool IsWithin(const FileSystemPath& folder) const;
  // Where this leads on disk: absolute, with every symbolic link on the way followed (also one that points at nothing
  // yet, which a write would create) and "." and ".." resolved; what does not exist is taken by its names. Fails for
  // a loop of links.
  HRESULT Resolve(FileSystemPath& resolved) const;
  // Whether this, with its links followed, is `folder` or lies below it, with the links of `folder` followed too. A
  // share, a data store's folder or a server directory reaches no further than this: a link in it leads nowhere.
  bool StaysWithin(const FileSystemPath& folder) const;

  // Appends a name of our own. For anything that came from outside use `Child` or `Descendant`.
  FileSystemPath operator/(std::string_view relative) const;
  // Appends exactly one plain name; anything else is E_INVALIDARG.
  HRESULT Child(std::string_view name, FileSystemPath& child) const;
  // Appends a relative path of one or more plain names; anything else is E_INVALIDARG.
  HRESULT Descendant(std::string_view relative, FileSystemPath& descendant) const;
  // As `Descendant`, and E_ACCESSDENIED when a link on the way leads out of this folder.
  HRESULT DescendantInside(std::string_view relative, FileSystemPath& descendant) const;
  // Not empty, not "." or "..", and without separators or NUL.
  static bool IsPlainName(std::string_view name);

  // This path as it is on disk now; it and all that is appended to it are from then on matched with their case.
  // Looking for an absent name otherwise reads its whole folder, which is too slow among thousands of tiles.
  FileSystemPath CaseSensitive() const;

  bool Exists() const;
  bool IsFile() const;
  bool IsDirectory() const;
  int64_t FileSize() const;      // 0 when there is no such file.
  int64_t ModifiedTime() const;  // Milliseconds since 1970; 0 when there is no such entry.

  // The entries of this folder that match `pattern` ("*.bundle", in any case), sorted by name.
  HRESULT List(std::vector<FileSystemPath>& entries, std::string_view pattern = "*") const;
  // Every file below this folder, sorted by path. Links to folders are not followed.
  HRESULT ListFilesRecursively(std::vector<FileSystemPath>& files) const;

  HRESULT CreateDirectory() const;    // One level; E_ALREADYEXISTS when it is there.
  HRESULT CreateDirectories() const;  // With its parents; no failure when it is there.

  HRESULT Read(std::string& content) const;
  // Replaces the file whole: writes beside it, then renames.
  HRESULT Write(std::string_view content, unsigned mode = 0644) const;

  enum class IfExists { kFail, kReplace };
  // Copies a file, or a folder with all in it. No file is ever left half copied under its name.
  HRESULT CopyTo(const FileSystemPath& target, IfExists if_exists = IfExists::kReplace) const;
  // Renames; between file systems, copies and deletes.
  HRESULT MoveTo(const FileSystemPath& target, IfExists if_exists = IfExists::kFail) const;

  // Both succeed when there is nothing to delete.
  HRESULT Delete() const;  // A file or an empty folder.
  HRESULT DeleteTree() const;

  friend bool operator==(const FileSystemPath& a, const FileSystemPath& b) { return a.text_ == b.text_; }

 private:
  FileSystemPath WithText(std::string_view text) const;

  std::string text_;
  bool case_sensitive_ = false;
};

}  // namespace zandrel
