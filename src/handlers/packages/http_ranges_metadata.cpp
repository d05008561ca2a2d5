#include "handlers/packages/http_ranges_metadata.h"

#include <algorithm>

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT HttpRangeEntry::Parse(std::string_view line, HttpRangeEntry& entry) {
  const std::vector<std::string> fields = Split(line, '|');
  if (fields.size() < 3) return Fail(E_FAIL, "'{}' has no range: it needs a name, an offset and a length.", line);
  const std::optional<int64_t> offset = ParseInteger(fields[1]);
  const std::optional<int64_t> length = ParseInteger(fields[2]);
  if (fields[0].empty()) return Fail(E_FAIL, "'{}' names no entry.", line);
  if (!offset || !length || *offset < 0 || *length < 0) {
    return Fail(E_FAIL, "'{}' has no offset and length that are numbers of 0 or more.", line);
  }
  entry = {fields[0], *offset, *length};
  return S_OK;
}

bool RangeTableReader::SaysNothing(const std::string& line, std::string_view name) const {
  if (rules_.skip_comments && line.starts_with('#')) return true;
  if (rules_.info_folder.empty()) return false;
  const std::vector<std::string> folders = Split(name, '/');
  return std::ranges::any_of(folders,
                             [&](const std::string& folder) { return EqualsNoCase(folder, rules_.info_folder); });
}

HRESULT RangeTableReader::Read(const FileSystemPath& table, const Take& take, std::string& message) const {
  std::string text;
  if (!table.IsFile() || FAILED(table.Read(text))) {
    ClearErrorInfo();
    message = rules_.unreadable;
    return E_FAIL;
  }
  size_t counted = 0;
  for (const std::string& line : Split(text, '\n')) {
    if (line.empty()) continue;
    std::string record = Trim(line);
    if (!rules_.package_folder.empty() && record.starts_with(rules_.package_folder)) {
      record.erase(0, rules_.package_folder.size());
    }
    const std::vector<std::string> fields = record.empty() ? std::vector<std::string>{""} : Split(record, '|');
    if (SaysNothing(Trim(line), fields[0])) continue;
    const size_t number = counted + 1;
    if (record.empty() || fields.size() < 3) {
      message = fmt::format("Incorrect input '{}{}' encountered with no range specified at input line: {}",
                            rules_.package_folder, record, number);
      return E_FAIL;
    }
    const std::optional<int64_t> offset = ParseInteger(fields[1]);
    const std::optional<int64_t> length = ParseInteger(fields[2]);
    if (!offset || !length || *offset < 0 || *length < 0) {
      message = fmt::format("Incorrect range in '{}{}' at input line: {}", rules_.package_folder, record, number);
      return E_FAIL;
    }
    RETURN_IF_FAILED(take({fields[0], *offset, *length}, number, message));
    if (rules_.uncounted_name.empty() || !EqualsNoCase(fields[0], rules_.uncounted_name)) ++counted;
  }
  return S_OK;
}

HRESULT HttpRangesMetadata::Load() {
  std::string text;
  if (!path_.IsFile() || FAILED(path_.Read(text))) {
    return Fail(E_FAIL, "Failed to open http ranges metadata file.");
  }
  std::vector<HttpRangeEntry> entries;
  std::map<std::string, size_t, LessNoCase> index;
  size_t line_number = 0;
  for (const std::string& line : Split(text, '\n')) {
    ++line_number;
    if (line.empty() || line.starts_with('#')) continue;
    HttpRangeEntry entry;
    if (FAILED(HttpRangeEntry::Parse(Trim(line), entry))) {
      return Fail(E_FAIL, "Line {} of the http ranges metadata file is not an entry: {}", line_number,
                  GetErrorDescription());
    }
    index[entry.name] = entries.size();
    entries.push_back(std::move(entry));
  }
  entries_ = std::move(entries);
  index_ = std::move(index);
  return S_OK;
}

const HttpRangeEntry* HttpRangesMetadata::Find(std::string_view name) const {
  const auto found = index_.find(ReplaceAll(name, "\\", "/"));
  return found == index_.end() ? nullptr : &entries_[found->second];
}

HRESULT HttpRangesMetadata::Read(const HttpRangeEntry& entry, std::string& bytes) const {
  if (range_download_ == nullptr) return Fail(E_FAIL, "The package cannot be read by ranges without a connection.");
  return range_download_->GetRange(url_, entry.DataRange(), bytes);
}

}  // namespace zandrel
