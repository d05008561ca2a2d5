#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/file.h"

// The records of a CSV or text file, read a block at a time, with the checks that the file is text.
namespace zandrel {

// A cell's text without its blanks, as `Trim` makes it, but without a copy: the files' cells are many.
std::string_view TrimView(std::string_view text);

struct Cell {
  std::string text;
  bool quoted = false;
};

// What makes a file no text: a NUL byte, which programs and images hold and text never does, or bytes that are no
// UTF-8 characters.
enum class TextFault { kNone, kNulByte, kNotUtf8 };

// Checks a file's bytes block by block, as they are read; a character may straddle two blocks.
class TextCheck {
 public:
  TextFault Add(std::string_view block);

  // After the last block: a character that the file cut short.
  TextFault End() const { return carry_.empty() ? TextFault::kNone : TextFault::kNotUtf8; }

 private:
  static constexpr size_t kLongestSequence = 4;

  // The bytes of the character that begins with `lead`; 1 for a byte that begins none, which the check refuses.
  static size_t SequenceLength(char lead);
  // The bytes at the block's end of a character whose other bytes are in the next block.
  static size_t IncompleteTail(std::string_view block);
  static bool IsUtf8(std::string_view bytes);

  std::string carry_;  // The first bytes of a character that the last block cut short.
};

// Reads a file's records of cells one at a time, as RFC 4180 has them: a quoted cell may hold the delimiter, line
// breaks and doubled quotes. Lines that hold nothing are skipped. The file is read in blocks, never whole; a run that
// `cancel` stops ends the reading with E_ABORT at the next block, also inside a record, which may be long.
class RecordStream {
 public:
  HRESULT Open(const FileSystemPath& path, char delimiter, ITrackCancel* cancel = nullptr);

  // S_OK with the next record, S_FALSE after the last. The cells of `record` are used again, so that their memory is.
  HRESULT Next(std::vector<Cell>& record);

 private:
  // Whether a byte lies at `position_`, reading the next block when the buffer's are used up.
  bool More();
  HRESULT RefuseNonText(TextFault fault) const;
  // The cell after the `used` ones, empty.
  static Cell& NextCell(std::vector<Cell>& record, size_t& used);

  File file_;
  std::string file_name_;
  ITrackCancel* cancel_ = nullptr;
  TextCheck check_;
  std::string buffer_;
  size_t position_ = 0;
  bool ended_ = false;
  HRESULT error_ = S_OK;
  char delimiter_ = ',';
  std::string specials_;  // What ends a run of a cell's text outside quotes.
};

// The most frequent of the delimiters outside quotes on the file's first line, or ',' when there is none. The line is
// read block by block, and a run that `cancel` stops ends the reading with E_ABORT.
HRESULT ReadDelimiter(const FileSystemPath& path, char& delimiter, ITrackCancel* cancel = nullptr);

std::string_view WithoutByteOrderMark(std::string_view text);

}  // namespace zandrel
