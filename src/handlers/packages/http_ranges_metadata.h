#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/http/rest_connection.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// The fixed part of a Zip archive's local file header, which the entry's name follows.
inline constexpr int64_t kZipLocalHeaderSize = 30;

// One line of a package's range table: an entry of the archive, the offset of its local header (with the length of
// any extra field added), and the number of bytes that it stores.
struct HttpRangeEntry {
  std::string name;  // With "/" between folders.
  int64_t offset = -1;
  int64_t length = -1;

  // "<name>|<offset>|<length>", with fields after the third ignored. E_FAIL for fewer fields, an empty name, or an
  // offset or length that is no number or is negative.
  static HRESULT Parse(std::string_view line, HttpRangeEntry& entry);
  // Where the stored bytes begin: after the header and the name.
  int64_t DataOffset() const { return offset + kZipLocalHeaderSize + static_cast<int64_t>(name.size()); }
  ByteRange DataRange() const { return {DataOffset(), length}; }
};

// What sets one kind of package's reading of its range table apart. Every kind skips empty lines, trims the others,
// and refuses a line of blanks.
struct RangeTableRules {
  bool skip_comments = false;       // A line that begins with "#", after its blanks, says nothing.
  std::string_view info_folder;     // A line whose name has this folder says nothing: the package's own information.
  std::string_view package_folder;  // Taken off the front of a name that has it, such as "p12/".
  // The record of this name (after `package_folder`, without regard to case) is taken but not counted.
  std::string_view uncounted_name;
  std::string_view unreadable = "Failed to open package metadata.";  // The message for a file that cannot be read.
};

// A record of a range table as written: the name, with the package's folder taken off, and the two numbers.
struct RangeRecord {
  std::string name;
  int64_t offset = 0;
  int64_t length = 0;
};

// Reads a package's range table by its rules. A refused record is named with its number, which counts the records
// taken before it (but the uncounted one) and not the lines of the file: comments, the package's information and
// empty lines have none.
class RangeTableReader {
 public:
  // `take` is given each record with its number, and may refuse it with E_FAIL and the reason in `message`.
  using Take = std::function<HRESULT(const RangeRecord& record, size_t number, std::string& message)>;

  explicit RangeTableReader(RangeTableRules rules) : rules_(rules) {}

  // E_FAIL, with `message`, for a file that cannot be read, a record with fewer than three fields or numbers that are
  // not 0 or more, and a record that `take` refuses. The records before it have been taken.
  HRESULT Read(const FileSystemPath& table, const Take& take, std::string& message) const;

 private:
  bool SaysNothing(const std::string& line, std::string_view name) const;

  RangeTableRules rules_;
};

// The range table of a package item, "pkgmetadata.txt", and the reading of its entries from the item's data where it
// lies, by range requests.
//
// Empty lines and those that begin with "#" say nothing; every other line, trimmed, is an entry. A line of blanks, or
// one that is not an entry, makes the whole table unreadable, and the message names its line.
class HttpRangesMetadata {
 public:
  // `request` may be null for a table that is only read; it must outlive this object.
  explicit HttpRangesMetadata(const ServerMsgMgr* messages = nullptr, const RestConnection* request = nullptr)
      : messages_(messages), range_download_(request) {}

  void SetPath(FileSystemPath path) { path_ = std::move(path); }
  void SetUrl(std::string url) { url_ = std::move(url); }
  const std::string& Url() const { return url_; }

  // Reads the table at the path. On failure the entries are those of the table read before, none at first.
  HRESULT Load();

  // In the order of the table, an entry listed twice included.
  const std::vector<HttpRangeEntry>& Entries() const { return entries_; }
  // By name without regard to case, with either separator; the later of two alike. Null when there is none.
  const HttpRangeEntry* Find(std::string_view name) const;

  // Exactly the entry's stored bytes from the URL.
  HRESULT Read(const HttpRangeEntry& entry, std::string& bytes) const;

 private:
  const ServerMsgMgr* messages_ = nullptr;
  FileSystemPath path_;
  std::string url_;
  const RestConnection* range_download_ = nullptr;
  std::vector<HttpRangeEntry> entries_;
  std::map<std::string, size_t, LessNoCase> index_;
};

}  // namespace zandrel
