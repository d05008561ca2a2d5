#include "handlers/packages/range_table_reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// No package comes near this size. A larger offset or length would read past the end of any, and the sums of an
// entry's offset, header and name would no longer fit in 64 bits.
constexpr int64_t kLargestPosition = int64_t{1} << 62;

// The number at the front of a field: blanks, a sign and decimal digits, the rest ignored. None without a digit, or
// for one too large to be a position in a package.
std::optional<int64_t> LeadingNumber(std::string_view field) {
  size_t at = 0;
  while (at < field.size() && std::isspace(static_cast<unsigned char>(field[at]))) ++at;
  bool negative = false;
  if (at < field.size() && (field[at] == '+' || field[at] == '-')) negative = field[at++] == '-';
  const size_t first_digit = at;
  int64_t value = 0;
  for (; at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])); ++at) {
    const int digit = field[at] - '0';
    // Checked before the digit is added, so that the number never overflows on its way past the largest.
    if (value > (kLargestPosition - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (at == first_digit) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

HRESULT RangeTableReader::ReadText(const FileSystemPath& table, std::string& text, std::string& message) const {
  const auto failed = [&](std::string_view words) {
    ClearErrorInfo();
    message = words;
    return E_FAIL;
  };
  if (!rules_.messages.no_folder.empty() && !table.Parent().IsDirectory()) return failed(rules_.messages.no_folder);
  File file;
  if (table.IsEmpty() || FAILED(file.Open(table, File::Mode::kRead))) return failed(rules_.messages.unopenable);
  char buffer[1 << 16];
  for (size_t count = 1; count != 0; text.append(buffer, count)) {
    if (FAILED(file.Read(buffer, sizeof buffer, count))) return failed(rules_.messages.unreadable);
  }
  return S_OK;
}

bool RangeTableReader::SaysNothing(const std::string& line) const {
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
  if (rules_.info_word.empty()) return false;
  const std::vector<std::string> words = Split(ReplaceAll(line, "|", "/"), '/');
  return std::ranges::any_of(words,
                             [&](const std::string& word) { return EqualsNoCase(Trim(word), rules_.info_word); });
}

std::string RangeTableReader::Refusal(std::string_view words, std::string_view record, size_t number) const {
  return fmt::format(fmt::runtime(words), fmt::arg("record", record), fmt::arg("number", number));
}

HRESULT RangeTableReader::Read(const FileSystemPath& table, const Take& take, std::string& message) const {
  std::string text;
  RETURN_IF_FAILED(ReadText(table, text, message));
  size_t counted = 0;
  size_t line_number = 0;
  for (const std::string& line : Split(text, '\n')) {
    ++line_number;
    if (line.empty() || SaysNothing(line)) continue;
    const std::string written = Trim(line);
    std::string record = written;
    if (!rules_.prefix_mark.empty() && Contains(record, rules_.prefix_mark)) {
      record.erase(0, std::min(record.size(), rules_.prefix_mark.size() + 1));
    }
    const size_t number = rules_.numbering == RangeRecordNumbering::kFileLine ? line_number : counted + 1;
    const auto refuse = [&](std::string_view words) {
      message = Refusal(words, record, number);
      return E_FAIL;
    };
    const std::vector<std::string> fields = Split(record, '|');
    if (fields.size() < 3) return refuse(rules_.messages.no_range);
    // An offset or length below 0, or one that is no number, would read before the start of the package or past its
    // end: such a record is refused, not read.
    const std::optional<int64_t> offset = LeadingNumber(fields[1]);
    const std::optional<int64_t> length = LeadingNumber(fields[2]);
    if (!offset || !length || *offset < 0 || *length < 0) return refuse(rules_.messages.bad_range);
    std::string written_name = fields[0];
    if (const size_t bar = written.find('|'); bar != std::string::npos) written_name = written.substr(0, bar);
    RETURN_IF_FAILED(take({fields[0], written_name, *offset, *length}, number, message));
    if (rules_.uncounted_name.empty() || !EqualsNoCase(fields[0], rules_.uncounted_name)) ++counted;
  }
  return S_OK;
}

}  // namespace zandrel
