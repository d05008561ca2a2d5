#pragma once

#include <string>
#include <string_view>

#include "platform/geodatabase/table.h"
#include "platform/mapping/document/time_description.h"

namespace zandrel {

// Prepares the editor tracking of a dataset that is about to be published. It adds no messages. The geodatabase itself
// stamps in UTC; data made elsewhere may keep its tracked dates in the database's own time, which its catalog says.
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

  // Whether the tracked dates are in UTC; false: in the database's own time.
  bool DatesInUtc() const { return table_->Definition().editor_tracking.dates_in_utc; }
  // Declares the tracked dates to be in UTC, and leaves their values. E_FAIL when editor tracking is off.
  HRESULT SwitchToUtc();

  // Converts the creation dates, then the edit dates, from `source` to UTC, and declares them in UTC. Each converted
  // field moves to the end of the table.
  HRESULT ConvertDatesToUtc(const TimeReference& source);

 private:
  HRESULT ConvertFieldTimeZone(const std::string& name, const TimeReference& source);

  TablePtr table_;
};

}  // namespace zandrel
