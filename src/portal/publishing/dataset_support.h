#pragma once

#include "platform/geodatabase/workspace.h"

// Which datasets of a store can go into a feature service on the component framework runtime ("CVFS").
namespace zandrel::PortalUtils {

// `reason` is written only for a dataset that is not supported.
HRESULT CheckDatasetSupportedByCvfs(Workspace& workspace, const DatasetName& dataset, bool& supported,
                                    std::string& reason);

// Whether the table holds the attachments of another.
HRESULT IsAttachmentTable(const Table& table, bool& is_attachment_table);

// For log lines: "kelmDTFeatureClass".
std::string_view DatasetTypeName(DatasetType type);

}  // namespace zandrel::PortalUtils
