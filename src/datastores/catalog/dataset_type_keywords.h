#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

// Data store answers name a dataset's type by a keyword ("featureClass", "table"), the geodatabase by a code.
namespace zandrel {

struct DatasetTypeKeywordRow {
  int code;
  std::string_view keyword;
};

// The geodatabase's dataset type codes 1 to 42 with their keywords; 25 and 32 have none.
extern const std::array<DatasetTypeKeywordRow, 40> DatasetTypeKeywordRows;

// Both ways, matching exactly: "FeatureClass" is no keyword. A code or keyword that the table lacks fails with
// E_FAIL and "Invalid value for type parameter.".
class DatasetTypeKeywords {
 public:
  DatasetTypeKeywords();

  HRESULT ToKeyword(int code, std::string& keyword) const;
  HRESULT ToCode(std::string_view keyword, int& code) const;

 private:
  std::map<std::string_view, int> codes_;
  std::map<int, std::string_view> keywords_;
};

}  // namespace zandrel
