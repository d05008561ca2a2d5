#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/field.h"

// What a folder's "schema.ini" says of its text files.
namespace zandrel {

// What a schema.ini says of one file: whether its first line names the columns, and a type for some of them.
struct FileSchema {
  bool column_name_header = true;
  std::map<std::string, FieldType, LessNoCase> types;  // By column name.
};

// The section of the file in "schema.ini": lines "ColN="name" Type" (or a name without quotes, which then has no
// blanks). A line whose name is no column is ignored by the caller, as is a type that is not known.
FileSchema ReadSchemaIni(const FileSystemPath& folder, std::string_view file_name);

}  // namespace zandrel
