#include "handlers/packages/range_table_reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

bool RangeTableReader::SaysNothing(const std::string& line, std::string_view name) const {
  switch (rules_.comments) {
    case RangeTableComments::kNone:
      break;
    case RangeTableComments::kHashAfterBlanks:
      if (Trim(line).starts_with('#')) return true;
      break;
    case RangeTableComments::kHashFirst:
      if (line.starts_with('#')) return true;
      break;
  }
  if (rules_.info_folder.empty()) return false;
  const std::vector<std::string> folders = Split(name, '/');
  return std::ranges::any_of(folders,
                             [&](const std::string& folder) { return EqualsNoCase(folder, rules_.info_folder); });
}

std::string RangeTableReader::Refusal(std::string_view words, std::string_view record, size_t number) const {
  const std::string written = std::string(rules_.package_folder) + std::string(record);
  return fmt::format(fmt::runtime(words), fmt::arg("record", written), fmt::arg("number", number));
}

HRESULT RangeTableReader::Read(const FileSystemPath& table, const Take& take, std::string& message) const {
  std::string text;
  if (!table.IsFile() || FAILED(table.Read(text))) {
    ClearErrorInfo();
    message = rules_.messages.unreadable;
    return E_FAIL;
  }
  size_t counted = 0;
  size_t line_number = 0;
  for (const std::string& line : Split(text, '\n')) {
    ++line_number;
    if (line.empty()) continue;
    std::string record = Trim(line);
    if (!rules_.package_folder.empty() && record.starts_with(rules_.package_folder)) {
      record.erase(0, rules_.package_folder.size());
    }
    const std::vector<std::string> fields = record.empty() ? std::vector<std::string>{""} : Split(record, '|');
    if (SaysNothing(line, fields[0])) continue;
    const size_t number = rules_.numbering == RangeRecordNumbering::kFileLine ? line_number : counted + 1;
    const auto refuse = [&](std::string_view words) {
      message = Refusal(words, record, number);
      return E_FAIL;
    };
    if (record.empty() || fields.size() < 3) return refuse(rules_.messages.no_range);
    if (!rules_.messages.no_name.empty() && fields[0].empty()) return refuse(rules_.messages.no_name);
    const std::optional<int64_t> offset = ParseInteger(fields[1]);
    const std::optional<int64_t> length = ParseInteger(fields[2]);
    if (!offset || !length || *offset < 0 || *length < 0) return refuse(rules_.messages.bad_range);
    RETURN_IF_FAILED(take({fields[0], *offset, *length}, number, message));
    if (rules_.uncounted_name.empty() || !EqualsNoCase(fields[0], rules_.uncounted_name)) ++counted;
  }
  return S_OK;
}

}  // namespace zandrel
