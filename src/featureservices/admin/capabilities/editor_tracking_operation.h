#pragma once

#include <string>

#include "featureservices/admin/capabilities/fs_operation.h"

namespace zandrel {

// Has the geodatabase record who made and who last changed each row, and when. A dataset's exclusive lock is kept until
// the next dataset's turn, or this object's end.
class FSAdminEditorTrackingOperation final : public FSOperation {
 public:
  // Rows that exist are put down to `server_user`.
  explicit FSAdminEditorTrackingOperation(const FSAdminContext& context, std::string server_user = {})
      : FSOperation(context), server_user_(std::move(server_user)) {}

  // Takes {"dataset", "editFieldsInfo"} and gives the same, with the names that are in use.
  HRESULT Enable(const JsonValue& dataset, JsonArray& results) override;
  // Takes a name. The fields and their values stay.
  HRESULT Disable(const JsonValue& dataset, JsonArray& results) override;

  // Both objects are {"creatorField", "editorField", "creationDateField", "editDateField"}. A field of the wanted name
  // and type is used as it is; where the type differs, a new one gets a numbered name.
  HRESULT EnableOnTable(Table& table, const JsonObject& wanted, JsonObject& in_use) const;

 private:
  HRESULT OpenTable(const std::string& name, TablePtr& table) const;
  HRESULT Lock(Table& table);
  HRESULT EnableFields(Table& table, EditorTracking names) const;

  std::string server_user_;
  ExclusiveSchemaLockScope lock_;
};

}  // namespace zandrel
