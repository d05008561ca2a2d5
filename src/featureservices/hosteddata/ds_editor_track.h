#pragma once

#include <string>
#include <string_view>

#include "platform/geodatabase/table.h"
#include "platform/mapping/document/time_description.h"

namespace zandrel {

// Prepares the editor tracking of a dataset that is about to be published. It adds no messages. The geodatabase itself
// always tracks in UTC; only values that came from elsewhere can need converting.
class DSEditorTrack {
 public:
  explicit DSEditorTrack(TablePtr table) : table_(std::move(table)) {}

  // True for the tables of a geodatabase, other than attachment tables.
  HRESULT SupportsEditorTracking(bool& supported) const;

  // Adds and registers "CreationDate", "Creator", "EditDate" and "Editor", with a number where a name is taken.
  // E_FAIL when editor tracking is on.
  HRESULT EnableWithDefaultFields();

  // Puts every row down to `user` and the present time. E_FAIL when editor tracking is off.
  HRESULT StampAllRows(std::string_view user);

  // Converts the creation dates, then the edit dates. Each converted field moves to the end of the table.
  HRESULT ConvertDatesToUtc(const TimeReference& source);

 private:
  HRESULT ConvertFieldTimeZone(const std::string& name, const TimeReference& source);

  TablePtr table_;
};

}  // namespace zandrel
