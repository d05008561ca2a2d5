#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/framework/files/file.h"
#include "platform/geodatabase/field.h"
#include "platform/geodatabase/internal/text/text_records.h"
#include "platform/geodatabase/text_files.h"

// The columns of a text file: their names and types, found by one pass over its records, and the values of its cells.
namespace zandrel {

// How a file's records become rows: an object ID, the row's place, ahead of the columns, and two doubles after each
// column of grid references.
struct TextLayout {
  struct Column {
    FieldType type;
    bool grid_reference;
  };
  char delimiter = ',';
  bool header = true;
  Fields fields;
  std::vector<Column> columns;
  int64_t rows = 0;
};

// The value of a cell in a column of that type; a text that does not fit is handed out as it is, for the reader to
// refuse.
FieldValue ToValue(const Cell& cell, FieldType type);

// One pass over the file, which holds one record at a time, finds the columns' names and types; schema.ini's types
// are taken over the guess.
HRESULT ScanFile(const FileSystemPath& path, const TextFileOptions& options, TextLayout& layout);

}  // namespace zandrel
