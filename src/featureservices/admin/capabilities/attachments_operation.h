#pragma once

#include "featureservices/admin/fs_admin_context.h"

// Gives a table attachments, or takes them away. To find it in the wanted state already is a success with a warning.
namespace zandrel::FSAdminAttachmentsOperation {

// `EnableOnTable`, then `UpgradeSchema`.
HRESULT Enable(const FSAdminContext& context, std::string_view dataset, JsonObject& description);
HRESULT Disable(const FSAdminContext& context, std::string_view dataset);

// Adds GlobalIDs first. The description is {"dataset", "datasetView", "primaryKey", "foreignKey"}: the attachment table
// and the keys that tie it to its owner.
HRESULT EnableOnTable(const FSAdminContext& context, Table& table, JsonObject& description);
HRESULT UpgradeSchema(const FSAdminContext& context, Table& table);
HRESULT DisableOnTable(const FSAdminContext& context, Table& table);

}  // namespace zandrel::FSAdminAttachmentsOperation
