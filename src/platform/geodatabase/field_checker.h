#pragma once

#include <string>
#include <string_view>

#include "platform/geodatabase/workspace.h"

namespace zandrel {

// Turns names into ones that a kind of workspace can hold. A valid name comes back unchanged.
//
// A name is letters, digits and "_", begins with a letter and is no reserved word of SQL; in a file geodatabase it is
// not DATE either, nor OBJECTID but for the object ID field, and a field's name holds no character beyond the first
// 65536, such as an emoji. Any other character becomes "_". A table's name does not begin as the geodatabase's own
// tables do. A shapefile's field names have at most ten bytes. The name of a shapefile or a text file need only be a
// safe file name, and a text file's columns may be called anything.
class FieldChecker {
 public:
  explicit FieldChecker(WorkspaceKind kind) : kind_(kind) {}

  std::string ValidateTableName(std::string_view name) const;
  // The same fields in the same order, with names that are valid and differ. A changed name lives on as the alias.
  Fields Validate(const Fields& fields) const;
  // E_INVALIDARG, naming the first field that `Validate` would change.
  HRESULT Check(const Fields& fields) const;

 private:
  std::string ValidateFieldName(const Field& field) const;

  WorkspaceKind kind_;
};

}  // namespace zandrel
