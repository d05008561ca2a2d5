#pragma once

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A workbook of two sheets, as ".xlsx" or, written by python3-xlwt, as ".xls"; a failure fails the test.
//   Stores    Name (text), Staff (whole numbers), Opened (dates): two rows
//   Sales Q1  Street, City, Amount (numbers), Grid (MGRS references): three rows, the last without a reference
FileSystemPath WriteSampleWorkbook(const FileSystemPath& path);

// The Grid of the rows of "Sales Q1", and the latitude and longitude that they name.
inline constexpr const char* kSampleGridReferences[] = {"18SUJ2337106519", "18SUJ2348306479"};

}  // namespace zandrel
