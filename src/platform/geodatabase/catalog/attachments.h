#pragma once

#include <string_view>

#include "platform/geodatabase/catalog/relationships.h"

// The attachments of a table's rows are the rows of "<table>__ATTACH", which the composite relationship class
// "<table>__ATTACHREL" ties to the table's GlobalID, or to its object ID when it has none.
namespace zandrel {

// The fields of an attachment table, beside its object ID, GlobalID and foreign key.
namespace AttachmentField {
inline constexpr std::string_view kContentType = "CONTENT_TYPE";
inline constexpr std::string_view kName = "ATT_NAME";
inline constexpr std::string_view kSize = "DATA_SIZE";
inline constexpr std::string_view kData = "DATA";
inline constexpr std::string_view kKeywords = "KEYWORDS";  // These two come with `UpgradeAttachments`.
inline constexpr std::string_view kExifInfo = "EXIFINFO";
}  // namespace AttachmentField

// Both give S_FALSE when the table has no attachments.
HRESULT FindAttachmentRelationship(const Table& table, RelationshipClass& relationship);
HRESULT OpenAttachmentTable(const Table& table, TablePtr& attachments);

// The new table is archived and tracked as its owner is. E_ALREADYEXISTS when there is one.
HRESULT AddAttachments(Table& table);
HRESULT UpgradeAttachments(Table& table);
HRESULT DeleteAttachments(Table& table);

}  // namespace zandrel
