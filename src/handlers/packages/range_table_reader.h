#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// The fixed part of a Zip archive's local file header, which the entry's name follows. A range table gives the
// offset of an entry's header.
inline constexpr int64_t kZipLocalHeaderSize = 30;

// The `n`th "/"-separated part of a record's name; empty when the name has fewer.
inline std::string NthPart(const std::vector<std::string>& parts, size_t n) {
  return n < parts.size() ? parts[n] : std::string();
}

// Which lines of a range table are comments, and say nothing.
enum class RangeTableComments {
  kNone,
  kHashAfterBlanks,  // A line that begins with "#" once its blanks are trimmed.
  kHashFirst,        // A line whose very first character is "#": blanks before it make a record.
};

// What a refused record is numbered by in its message.
enum class RangeRecordNumbering {
  kRecordsTaken,  // The records taken before it, but the uncounted one, plus one.
  kFileLine,      // Its line in the file, empty lines and comments included.
};

// The words of a range table's refusals. "{record}" stands for the record as it is read (after `prefix_mark` took
// off its prefix) and "{number}" for its number.
struct RangeTableMessages {
  // The folder of the table is not there. Empty: said as `unopenable`.
  std::string_view no_folder;
  std::string_view unopenable = "Failed to open package metadata.";
  // The table was opened and could not be read to its end.
  std::string_view unreadable = "Failed to open package metadata.";
  std::string_view no_range = "Incorrect input '{record}' encountered with no range specified at input line: {number}";
  std::string_view bad_range = "Incorrect range in '{record}' at input line: {number}";
};

// What sets one kind of package's reading of its range table apart. Every kind skips empty lines, trims the others,
// and refuses a line of blanks.
struct RangeTableRules {
  RangeTableComments comments = RangeTableComments::kNone;
  RangeRecordNumbering numbering = RangeRecordNumbering::kRecordsTaken;
  // A line that holds this word, between "/" and "|", says nothing: the package's own information.
  std::string_view info_word;
  // A line that holds this text anywhere loses as many characters as it has, and one more, from its front: the
  // package's top folder, such as "p12/".
  std::string_view prefix_mark;
  // The record of this name (after the prefix, without regard to case) is taken but not counted.
  std::string_view uncounted_name;
  RangeTableMessages messages;
};

// A record of a range table: the name as it is read and as the line had it, and the two numbers.
struct RangeRecord {
  std::string name;     // With the prefix taken off.
  std::string written;  // Before that: the entry's name in the archive.
  int64_t offset = 0;
  int64_t length = 0;
};

// Reads a package's range table, "<name>|<offset>|<length>" a line with fields after the third ignored, by its
// rules. A number is read from the digits at the front of its field, after blanks and a sign, as a decimal: "12abc"
// is 12.
class RangeTableReader {
 public:
  // `take` is given each record with its number, and may refuse it with E_FAIL and the reason in `message`.
  using Take = std::function<HRESULT(const RangeRecord& record, size_t number, std::string& message)>;

  explicit RangeTableReader(RangeTableRules rules) : rules_(rules) {}

  // E_FAIL, with `message`, for a file that cannot be opened or read, a record with fewer than three fields, an
  // offset or length that is no number or is below 0, and a record that `take` refuses. The records before it have
  // been taken.
  HRESULT Read(const FileSystemPath& table, const Take& take, std::string& message) const;

 private:
  HRESULT ReadText(const FileSystemPath& table, std::string& text, std::string& message) const;
  bool SaysNothing(const std::string& line) const;
  std::string Refusal(std::string_view words, std::string_view record, size_t number) const;

  RangeTableRules rules_;
};

}  // namespace zandrel
