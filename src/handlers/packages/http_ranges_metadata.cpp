#include "handlers/packages/http_ranges_metadata.h"

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// A scene package's table: a "#" only in the first column makes a comment, and a refusal names the line of the file.
// The table says nothing of a failure to read it once it is open.
constexpr RangeTableRules kSceneTableRules{
    .comments = RangeTableComments::kHashFirst,
    .numbering = RangeRecordNumbering::kFileLine,
    .messages = {
        .unopenable = "Failed to open http ranges metadata file.",
        .unreadable = "Failed to open http ranges metadata file.",
        .no_range = "Line {number} of the http ranges metadata file is not an entry: '{record}' has no range: it needs "
                    "a name, an offset and a length.",
        .bad_range = "Line {number} of the http ranges metadata file is not an entry: '{record}' has no offset and "
                     "length that are numbers of 0 or more.",
    }};

}  // namespace

HRESULT HttpRangesMetadata::Load() {
  std::vector<HttpRangeEntry> entries;
  std::map<std::string, size_t, LessNoCase> index;
  // A name listed twice is found as its later entry; both stay in the list.
  const auto take = [&](const RangeRecord& record, size_t, std::string&) {
    index[record.name] = entries.size();
    entries.push_back({record.name, record.offset, record.length});
    return S_OK;
  };
  std::string message;
  if (FAILED(RangeTableReader(kSceneTableRules).Read(path_, take, message))) return Fail(E_FAIL, "{}", message);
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
