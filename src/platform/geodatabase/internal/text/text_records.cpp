/*
 * Splits CSV or text bytes into records while checking that they are UTF-8 text. Next walks the
 * buffer and calls More wherever it needs another byte; More loads the next block, passes it
 * through the check and resets the position. Views into the buffer are therefore stale after any
 * call of More. The first cancel, read or text error ends the stream for good and is returned by
 * each later Next. Guessing the delimiter is a separate pass with its own file handle, made before
 * a stream can be opened with the result.
 */
#include "platform/geodatabase/internal/text/text_records.h"

#include <cpl_string.h>

#include <algorithm>
#include <array>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// The order matters: on equal counts the earlier delimiter wins.
constexpr std::array kDelimiters{',', ';', '\t', '|'};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A file is read in blocks of this many bytes.
constexpr size_t kBlock = size_t{1} << 20;

HRESULT Cancelled() { return Fail(E_ABORT, "The reading of the file was cancelled."); }

}  // namespace

// The result points into the caller's text and lives no longer than it. For "  a b " the first
// kept character is at 2 and the last at 4, which gives the 3 characters "a b".
std::string_view TrimView(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

TextFault TextCheck::Add(std::string_view block) {
  if (block.find('\0') != std::string_view::npos) return TextFault::kNulByte;
  if (!carry_.empty()) {
    // A block may be too short to complete the character, so no more is taken than it has. If E2
    // 82 was carried, the length is 3 and one byte is still needed; with AC the character is
    // whole, is checked, and the rest of the block follows.
    const size_t needed = std::min(SequenceLength(carry_[0]) - carry_.size(), block.size());
    carry_.append(block.substr(0, needed));
    block.remove_prefix(needed);
    if (carry_.size() < SequenceLength(carry_[0])) return TextFault::kNone;
    if (!IsUtf8(carry_)) return TextFault::kNotUtf8;
    carry_.clear();
  }
  // The cut character at the end is held back, since checking it now would refuse a valid file
  // only because of where the block ended.
  const size_t tail = IncompleteTail(block);
  if (!IsUtf8(block.substr(0, block.size() - tail))) return TextFault::kNotUtf8;
  carry_ = block.substr(block.size() - tail);
  return TextFault::kNone;
}

size_t TextCheck::SequenceLength(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if ((byte & 0xE0) == 0xC0) return 2;
  if ((byte & 0xF0) == 0xE0) return 3;
  return (byte & 0xF8) == 0xF0 ? 4 : 1;
}

size_t TextCheck::IncompleteTail(std::string_view block) {
  // Looks back at most three bytes for the last one that is no continuation byte. For a block that
  // ends in E2 82 it finds E2 at i = 2, and as 3 > 2 both bytes are carried; a complete character
  // gives 0.
  for (size_t i = 1; i < kLongestSequence && i <= block.size(); ++i) {
    const char c = block[block.size() - i];
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) return SequenceLength(c) > i ? i : 0;
  }
  return 0;
}

bool TextCheck::IsUtf8(std::string_view bytes) {
  return bytes.empty() || CPLIsUTF8(bytes.data(), static_cast<int>(bytes.size())) != 0;
}

// Loads the first block at once, so a file that is not text can already fail here. An empty file
// opens without error.
HRESULT RecordStream::Open(const FileSystemPath& path, char delimiter, ITrackCancel* cancel) {
  file_name_ = path.FileName();
  cancel_ = cancel;
  delimiter_ = delimiter;
  specials_ = {delimiter, '"', '\r', '\n'};
  RETURN_IF_FAILED(file_.Open(path, File::Mode::kRead));
  // The byte order mark is no part of the first cell.
  if (More() && std::string_view(buffer_).starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
  return error_;
}

HRESULT RecordStream::Next(std::vector<Cell>& record) {
  size_t used = 0;
  Cell* cell = &NextCell(record, used);
  bool in_quotes = false;
  bool line_has_content = false;
  while (More()) {
    const std::string_view rest = std::string_view(buffer_).substr(position_);
    if (in_quotes) {
      const size_t quote = rest.find('"');
      cell->text.append(rest.substr(0, quote));
      if (quote == std::string_view::npos) {
        position_ = buffer_.size();
        continue;
      }
      position_ += quote + 1;
      // A quote may be the last byte of its block, so More has to fetch the next one before the
      // quote can be told from a doubled one. The cell "a""b" becomes a"b.
      if (More() && buffer_[position_] == '"') {
        cell->text += '"';
        ++position_;
      } else {
        in_quotes = false;
      }
      continue;
    }
    const size_t special = rest.find_first_of(specials_);
    if (special != 0) {
      cell->text.append(rest.substr(0, special));
      line_has_content = true;
    }
    if (special == std::string_view::npos) {
      position_ = buffer_.size();
      continue;
    }
    position_ += special;
    const char c = buffer_[position_++];
    // A quote opens a quoted cell only when nothing but blanks came before it, and those blanks
    // are dropped. In a cell such as 5" pipe it is an ordinary character.
    if (c == '"' && TrimView(cell->text).empty()) {
      cell->text.clear();
      cell->quoted = true;
      in_quotes = true;
      line_has_content = true;
    } else if (c == '"') {
      cell->text += c;
    } else if (c == delimiter_) {
      cell = &NextCell(record, used);
      line_has_content = true;
    } else {
      // CR LF is one line break even when a block ends between the two; a lone CR or LF ends the
      // line as well.
      if (c == '\r' && More() && buffer_[position_] == '\n') ++position_;
      if (line_has_content) {
        record.resize(used);
        return S_OK;
      }
      cell->text.clear();  // A line that holds nothing.
    }
  }
  // The error goes first, so that a record cut off by a failure is never returned as a whole one.
  // A last line without a line break is still a record.
  RETURN_IF_FAILED(error_);
  if (!line_has_content) return S_FALSE;
  record.resize(used);
  return S_OK;
}

bool RecordStream::More() {
  if (position_ < buffer_.size()) return true;
  if (ended_) return false;
  if (IsCancelled(cancel_)) {
    error_ = Cancelled();
    buffer_.clear();
    position_ = 0;
    ended_ = true;
    return false;
  }
  buffer_.resize(kBlock);
  size_t count = 0;
  if (const HRESULT hr = file_.Read(buffer_.data(), buffer_.size(), count); FAILED(hr)) error_ = hr;
  buffer_.resize(FAILED(error_) ? 0 : count);
  // An empty buffer means the end of the file or a failed read. At the end, a character still
  // incomplete is a fault; after a failed read the read's own error is kept.
  const TextFault fault = buffer_.empty() ? check_.End() : check_.Add(buffer_);
  if (fault != TextFault::kNone && SUCCEEDED(error_)) {
    error_ = RefuseNonText(fault);
    buffer_.clear();
  }
  position_ = 0;
  ended_ = buffer_.empty();
  return !ended_;
}

HRESULT RecordStream::RefuseNonText(TextFault fault) const {
  if (fault == TextFault::kNulByte) {
    return Fail(E_INVALIDARG,
                "The file '{}' is not text: it holds a NUL byte. A CSV or text file must be text in UTF-8.",
                file_name_);
  }
  return Fail(E_INVALIDARG, "The file '{}' is not text in UTF-8: it holds bytes that are no UTF-8 characters.",
              file_name_);
}

Cell& RecordStream::NextCell(std::vector<Cell>& record, size_t& used) {
  if (used == record.size()) record.emplace_back();
  Cell& cell = record[used++];
  cell.text.clear();
  cell.quoted = false;
  return cell;
}

HRESULT ReadDelimiter(const FileSystemPath& path, char& delimiter, ITrackCancel* cancel) {
  File file;
  RETURN_IF_FAILED(file.Open(path, File::Mode::kRead));
  std::array<size_t, kDelimiters.size()> counts{};
  bool in_quotes = false;
  bool line_ended = false;
  std::string block(kBlock, '\0');
  for (bool first = true; !line_ended; first = false) {
    if (IsCancelled(cancel)) return Cancelled();
    size_t count = 0;
    RETURN_IF_FAILED(file.Read(block.data(), block.size(), count));
    if (count == 0) break;
    std::string_view text(block.data(), count);
    if (first && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    for (const char c : text) {
      // A doubled quote flips the state twice and so changes nothing. The state lasts across
      // blocks, and a line break inside quotes does not end the line. For a;"b,c";d the counts are
      // two semicolons and no comma.
      if (c == '"') in_quotes = !in_quotes;
      if (in_quotes) continue;
      if (c == '\n' || c == '\r') {
        line_ended = true;
        break;
      }
      for (size_t i = 0; i < kDelimiters.size(); ++i) counts[i] += c == kDelimiters[i];
    }
  }
  const size_t best = std::max_element(counts.begin(), counts.end()) - counts.begin();
  delimiter = counts[best] == 0 ? ',' : kDelimiters[best];
  return S_OK;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

}  // namespace zandrel
