/*
 * Creates, finds, extends and deletes the table that holds the attachments of another table's
 * rows. The link between the two is a relationship class flagged as an attachment one, and the
 * other operations find the attachment table through that flag, not by its name. A missing
 * attachment table is S_FALSE to those who look for it, but `RequireAttachmentTable` turns that
 * into a failure for the operations that need one.
 */
#include "platform/geodatabase/catalog/attachments.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/geodatabase/internal/store.h"

namespace zandrel {
namespace {

HRESULT RequireAttachmentTable(const Table& table, TablePtr& attachments) {
  const HRESULT hr = OpenAttachmentTable(table, attachments);
  return hr == S_FALSE ? Fail(E_FAIL, "The table '{}' has no attachments.", table.Name()) : hr;
}

Fields AttachmentFields(const Field& foreign_key) {
  using namespace AttachmentField;
  return {{"ATTACHMENTID", FieldType::kOID},
          {"GLOBALID", FieldType::kGlobalID},
          foreign_key,
          {std::string(kContentType), FieldType::kString, 150},
          {std::string(kName), FieldType::kString, 250},
          {std::string(kSize), FieldType::kInteger},
          {std::string(kData), FieldType::kBlob}};
}

}  // namespace

// Considers only relationships in which the table is the origin, and takes the first one flagged.
// When there is none, `relationship` stays as it was.
HRESULT FindAttachmentRelationship(const Table& table, RelationshipClass& relationship) {
  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(GetRelationshipClasses(table, RelationshipRole::kOrigin, relationships));
  const auto found = std::ranges::find_if(relationships, &RelationshipClass::is_attachment);
  if (found == relationships.end()) return S_FALSE;
  relationship = *found;
  return S_OK;
}

HRESULT OpenAttachmentTable(const Table& table, TablePtr& attachments) {
  RelationshipClass relationship;
  const HRESULT hr = FindAttachmentRelationship(table, relationship);
  // Compares with S_OK because S_FALSE is a success code too, and would lead to opening a table
  // with no destination name.
  return hr == S_OK ? table.GetWorkspace().OpenTable(relationship.destination, attachments) : hr;
}

HRESULT AddAttachments(Table& table) {
  Workspace& workspace = table.GetWorkspace();
  RETURN_IF_FAILED(RequireCatalog(workspace, "attachments"));
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(lock.Acquire(table));

  // This choice sets the key's name and type here and the origin's primary key below, and the
  // three must agree. With a GlobalID, REL_GLOBALID of type GUID refers to it; otherwise
  // REL_OBJECTID, an integer, refers to the object ID.
  const bool by_global_id = table.GlobalIdIndex() >= 0;
  const Field foreign_key = {.name = by_global_id ? "REL_GLOBALID" : "REL_OBJECTID",
                             .type = by_global_id ? FieldType::kGUID : FieldType::kInteger,
                             .nullable = false};
  TablePtr attachments;
  // For a table stored as "Roads" this makes "Roads__ATTACH", and the relationship class below is
  // "Roads__ATTACHREL". The relationship comes last because it names the stored name of the
  // finished table.
  RETURN_IF_FAILED(workspace.CreateTable(table.StoredName() + "__ATTACH", AttachmentFields(foreign_key), attachments));
  if (workspace.IsDatabase()) RETURN_IF_FAILED(attachments->AddIndex({"GDB_Owner", {foreign_key.name}}));
  RETURN_IF_FAILED(attachments->SetArchiving(table.Definition().archiving));
  RETURN_IF_FAILED(attachments->SetReplicaTracking(table.Definition().replica_tracking));
  return CreateRelationshipClass(
      workspace,
      {.name = table.StoredName() + "__ATTACHREL",
       .origin = table.StoredName(),
       .destination = attachments->StoredName(),
       .forward_label = "attachment",
       .backward_label = "object",
       .is_composite = true,
       .is_attachment = true,
       .origin_primary_key = table.GetFields()[by_global_id ? table.GlobalIdIndex() : table.ObjectIdIndex()].name,
       .origin_foreign_key = foreign_key.name});
}

HRESULT UpgradeAttachments(Table& table) {
  TablePtr attachments;
  RETURN_IF_FAILED(RequireAttachmentTable(table, attachments));
  for (const std::string_view name : {AttachmentField::kKeywords, AttachmentField::kExifInfo}) {
    // Adds only what is lacking, so a second call changes nothing, and a call after a partial
    // failure adds the rest.
    if (attachments->FindField(name) < 0)
      RETURN_IF_FAILED(attachments->AddField({std::string(name), FieldType::kString}));
  }
  return S_OK;
}

HRESULT DeleteAttachments(Table& table) {
  TablePtr attachments;
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(RequireAttachmentTable(table, attachments));
  // The lock is taken on the owning table, as in `AddAttachments`, and not on the attachment
  // table.
  RETURN_IF_FAILED(lock.Acquire(table));
  return attachments->Delete();
}

}  // namespace zandrel
