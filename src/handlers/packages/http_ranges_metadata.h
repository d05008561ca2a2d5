#pragma once

#include <cstdint>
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

// The range table of a package item, "pkgmetadata.txt", and the reading of its entries from the item's data where it
// lies, by range requests.
//
// Empty lines and those that begin with "#" say nothing; every other line, trimmed, is an entry. A line of blanks, or
// one that is not an entry, makes the whole table unreadable, and the message names its line.
class HttpRangesMetadata {
 public:
  // `request` may be null for a table that is only read; it must outlive this object.
  explicit HttpRangesMetadata(const ServerMsgMgr* messages = nullptr, const RestConnection* request = nullptr)
      : m_pMsgMgr(messages), m_ipRangeDownload(request) {}

  void SetPath(FileSystemPath path) { m_path = std::move(path); }
  void SetUrl(std::string url) { m_url = std::move(url); }
  const std::string& Url() const { return m_url; }

  // Reads the table at the path. On failure the entries are those of the table read before, none at first.
  HRESULT Load();

  // In the order of the table, an entry listed twice included.
  const std::vector<HttpRangeEntry>& Entries() const { return m_entries; }
  // By name without regard to case, with either separator; the later of two alike. Null when there is none.
  const HttpRangeEntry* Find(std::string_view name) const;

  // Exactly the entry's stored bytes from the URL.
  HRESULT Read(const HttpRangeEntry& entry, std::string& bytes) const;

 private:
  const ServerMsgMgr* m_pMsgMgr = nullptr;
  FileSystemPath m_path;
  std::string m_url;
  const RestConnection* m_ipRangeDownload = nullptr;
  std::vector<HttpRangeEntry> m_entries;
  std::map<std::string, size_t, LessNoCase> m_index;
};

}  // namespace zandrel
