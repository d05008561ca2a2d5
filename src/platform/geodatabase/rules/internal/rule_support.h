#pragma once

#include <string_view>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/workspace.h"

// What the attribute rules and their error tables share.
namespace zandrel::attribute_rules {

// The fields of an error table, after its object ID.
inline constexpr std::string_view kRuleNameField = "RULENAME";
inline constexpr std::string_view kOriginTableField = "ORIGINTABLE";
inline constexpr std::string_view kOriginObjectIdField = "ORIGINOBJECTID";
inline constexpr std::string_view kOriginGlobalIdField = "ORIGINGLOBALID";
inline constexpr std::string_view kErrorMessageField = "ERRORMESSAGE";

template <class T>
HRESULT FromWord(const auto& table, std::string_view text, std::string_view what, T& value) {
  for (const auto& [known, word] : table) {
    if (EqualsNoCase(word, text)) {
      value = known;
      return S_OK;
    }
  }
  return Fail(GDB_E_INVALID_REQUEST_VALUE, "'{}' is no {}.", text, what);
}

HRESULT RequireDatabase(Workspace& workspace, Database*& database);

}  // namespace zandrel::attribute_rules
