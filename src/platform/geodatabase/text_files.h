#pragma once

#include <string_view>

#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/workspace.h"

// A folder of delimited text files (".csv" and ".txt") read as tables. The first line names the columns; a
// "schema.ini" beside the files may give their types instead of the guess. A column in which a number is quoted, or
// written with a leading zero (00501, but not 0 or 0.5), is text. A file must be text in UTF-8: one that holds a NUL
// byte or bytes that are no UTF-8 characters is refused with E_INVALIDARG. A column whose every value is an MGRS or
// USNG grid reference gets two columns of doubles beside it, <name>_X (the longitude) and <name>_Y (the latitude). A
// file of more columns than a table can hold (`kMaxTableFields`) is refused.
namespace zandrel {

class TextFileWorkspaceFactory {
 public:
  // "ReadAsManyRowsAsNeeded": the types of the columns are guessed from every row (true, the default), or from the
  // first rows only (false); a later value that does not fit the type of the first rows then widens its column, so
  // that every value of the file is read.
  HRESULT SetOption(std::string_view name, bool value);
  // The run whose cancel ends the reading of a file, which may be long; none by default.
  void SetCancelTracker(ITrackCancel* cancel) { options_.cancel = cancel; }

  // A workspace over the folder, read only. Each table opened scans its file anew, with the schema.ini of that time,
  // for its columns and its row count, and each search reads it again from the start: a file is read a block and a
  // record at a time, and never held whole.
  HRESULT OpenFromFile(const FileSystemPath& folder, WorkspacePtr& workspace) const;

  // The byte that separates the columns of the file's first line: the most frequent of ',', ';', tab and '|' outside
  // quotes, and ',' when there is none.
  static HRESULT GetDelimiter(const FileSystemPath& file, char& delimiter);

 private:
  TextFileOptions options_;
};

}  // namespace zandrel
