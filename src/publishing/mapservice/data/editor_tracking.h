#pragma once

#include "publishing/mapservice/data/map_service_data.h"

// Editor tracking of the data of a feature service published through the portal. It runs on the extracted
// geodatabases before anything is copied, after the sync replica was looked for.
namespace zandrel {

// When the options ask for editor tracking, or some dataset has it, every table and feature class that can have it
// gets it, and its rows the publishing user and the present time; with `preserve_edit_users_and_timestamps` (or the
// configuration's "preserveEditUsersAndTimestamps") the rows of a dataset that has it keep their values. Dates kept in
// the database's time are brought to UTC: reset ones by declaring them so, kept ones by converting them from the
// definition's `date_fields_time_reference`, and without that the step fails. S_FALSE when
// nothing was asked for or changed; S_OK without a look at the data when the input format cannot have it. The list of
// datasets is made whole, and checked, before the first is changed.
HRESULT EnableEditorTracking(const MapServiceData& data);

}  // namespace zandrel
