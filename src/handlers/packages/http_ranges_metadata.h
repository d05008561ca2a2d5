#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/packages/range_table_reader.h"
#include "platform/client/http/rest_connection.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// One line of a package's range table: an entry of the archive, the offset of its local header (with the length of
// any extra field added), and the number of bytes that it stores.
struct HttpRangeEntry {
  std::string name;  // With "/" between folders.
  int64_t offset = -1;
  int64_t length = -1;

  // Where the stored bytes begin: after the header and the name.
  int64_t DataOffset() const { return offset + kZipLocalHeaderSize + static_cast<int64_t>(name.size()); }
  ByteRange DataRange() const { return {DataOffset(), length}; }
};

// The range table of a package item, "pkgmetadata.txt", and the reading of its entries from the item's data where it
// lies, by range requests.
//
// Empty lines and those whose first character is "#" say nothing; every other line, trimmed, is an entry, also one
// without a name. A line of blanks, or one without an offset and a length of 0 or more, makes the whole table
// unreadable, and the message names its line in the file.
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
