#include "featureservices/admin/capabilities/attachments_operation.h"

#include "featureservices/hosteddata/definitions.h"
#include "platform/geodatabase/catalog/attachments.h"

namespace zandrel::FSAdminAttachmentsOperation {
namespace {

HRESULT OpenTable(const FSAdminContext& context, std::string_view dataset, TablePtr& table) {
  return context.Check(context.workspace.OpenTable(dataset, table), "ERROR: Table not found.");
}

HRESULT HasAttachments(const FSAdminContext& context, const Table& table, bool& has_attachments) {
  RelationshipClass relationship;
  const HRESULT hr = FindAttachmentRelationship(table, relationship);
  if (FAILED(hr)) context.messages.AddError(Message::kCannotQueryAttachments);
  has_attachments = hr == S_OK;
  return hr;
}

HRESULT DescribeAttachmentTable(const Table& table, JsonObject& description) {
  RelationshipClass relationship;
  RETURN_IF_FAILED(FindAttachmentRelationship(table, relationship));
  description = {{"dataset", relationship.destination},
                 {"datasetView", ""},
                 {"primaryKey", relationship.origin_primary_key},
                 {"foreignKey", relationship.origin_foreign_key}};
  return S_OK;
}

}  // namespace

HRESULT Enable(const FSAdminContext& context, std::string_view dataset, JsonObject& description) {
  TablePtr table;
  RETURN_IF_FAILED(OpenTable(context, dataset, table));
  RETURN_IF_FAILED(EnableOnTable(context, *table, description));
  return UpgradeSchema(context, *table);
}

HRESULT Disable(const FSAdminContext& context, std::string_view dataset) {
  TablePtr table;
  RETURN_IF_FAILED(OpenTable(context, dataset, table));
  return DisableOnTable(context, *table);
}

HRESULT EnableOnTable(const FSAdminContext& context, Table& table, JsonObject& description) {
  bool has_attachments = false;
  RETURN_IF_FAILED(HasAttachments(context, table, has_attachments));
  if (has_attachments) {
    context.messages.AddWarning(Message::kAttachmentsExist);
  } else {
    RETURN_IF_FAILED(context.Check(EnsureGlobalIDField(table), "ERROR: GlobalIDs can not be added."));
    RETURN_IF_FAILED(AddAttachments(table));
  }
  return DescribeAttachmentTable(table, description);
}

HRESULT UpgradeSchema(const FSAdminContext& context, Table& table) {
  const HRESULT hr = UpgradeAttachments(table);
  if (FAILED(hr)) context.messages.AddError(Message::kCannotUpgradeAttachments);
  return hr;
}

HRESULT DisableOnTable(const FSAdminContext& context, Table& table) {
  bool has_attachments = false;
  if (FAILED(HasAttachments(context, table, has_attachments))) return E_FAIL;
  if (has_attachments) return context.Explain(DeleteAttachments(table), "ERROR: Attachments cannot be deleted.");
  context.messages.AddWarning(Message::kNoAttachments);
  return S_OK;
}

}  // namespace zandrel::FSAdminAttachmentsOperation
