/*
 * Sets up editor tracking on the extracted tables in two passes. The first walks all tables
 * through `ForEachExtractedTable` and collects an open table with its tracker for each; the second
 * hands each pair to `Apply`, which enables, resets or preserves. Whether there is anything to do
 * is decided between the passes, from the options and the state of all collected tables, so a
 * table that cannot be opened stops the step before any table is changed.
 */
#include "publishing/mapservice/data/editor_tracking.h"

#include <algorithm>

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "portal/client/portal_client.h"
#include "publishing/mapservice/data/extracted_tables.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("SDMapServicePublisher.EnableEditorTracking");
constexpr LogCode kEnableEditorTrackingEnd{23808};
constexpr LogCode kNotEnabling{23834};
constexpr LogCode kEnabling{23835};

// The portal's codes of the kinds of data that a hosted feature service is made from.
constexpr int kServiceDefinitionFormat = 1;
constexpr int kFileGeodatabaseFormat = 7;
constexpr int kMobileGeodatabaseFormat = 8;

// The open table and the tracker made from it, kept together because `Apply` reads the table's
// definition and changes it through the tracker.
struct TrackedDataset {
  TablePtr table;
  std::unique_ptr<DSEditorTrack> track;
};

HRESULT AddEditorTrack(Workspace& workspace, const DatasetName& name, std::vector<TrackedDataset>& tracks) {
  constexpr ServerLogger log("DSEditorTrack.Init");
  log.Detail("Starting for {}.", name.name);
  // A table outside a geodatabase has no editor tracking, and is passed over below as one that cannot have it.
  TablePtr table;
  if (const HRESULT hr = workspace.OpenTable(name.name, table); FAILED(hr)) {
    log.Error("Failed to open dataset name.");
    return hr;
  }
  log.Detail("Opened the dataset name.");
  log.Detail("Ended successfully.");
  tracks.push_back({table, std::make_unique<DSEditorTrack>(table)});
  return S_OK;
}

HRESULT FillTracks(const MapServiceData& data, std::vector<WorkspacePtr>& workspaces,
                   std::vector<TrackedDataset>& tracks) {
  kLog.Detail("Filling up DSEditorTracks instance.");
  // Only room set aside in advance; a definition with more than 30 tables makes the vector grow as
  // usual.
  tracks.reserve(30);
  const auto add_track = [&tracks](const WorkspacePtr& workspace, const DatasetName& name) -> HRESULT {
    // The walk passes on whatever workspace it got, which can be null, and `AddEditorTrack` takes
    // a reference, so null has to become a failure here.
    if (!workspace) return Fail(E_UNEXPECTED, "A database of the definition was not extracted.");
    if (const HRESULT hr = AddEditorTrack(*workspace, name, tracks); FAILED(hr)) {
      kLog.Error("editorTracks.AddEditorTrack(ipDSN) failed.");
      return hr;
    }
    return S_OK;
  };
  // Holds each opened workspace beyond the walk, since the collected tables are still used in the
  // second pass.
  const auto keep_workspace = [&workspaces](const WorkspacePtr& workspace) { workspaces.push_back(workspace); };
  RETURN_IF_FAILED(ForEachExtractedTable(
      *data.mapping, kLog,
      {.table = add_track, .database_done = keep_workspace, .datasets_failed = "ipDBMapping->get_Datasets failed."}));
  kLog.Detail("Filling up DSEditorTracks instance ended successfully.");
  return S_OK;
}

constexpr std::string_view kNoSourceTimeZone =
    "Unable to convert editor tracking dates to UTC. Dataset being published has editor tracking enabled using DB "
    "time, but there is no source time zone set in the service definition.";

// Values that are kept, of a dataset whose dates are in the database's time, are brought to UTC from the definition's
// time zone; without one they cannot be.
HRESULT Preserve(const TrackedDataset& dataset, const std::optional<TimeReference>& source) {
  const std::string name = dataset.table->Name();
  // Dates already in UTC need no source time zone, so this test comes before the one for `source`;
  // a definition without a zone fails only for datasets in database time.
  if (dataset.track->DatesInUtc()) {
    kLog.Detail("Dataset had UTC editor tracking enabled and client wants to preserve values: {}", name);
    return S_OK;
  }
  if (!source) return Fail(E_FAIL, "{}", kNoSourceTimeZone);
  kLog.Detail("Dataset had DBTime editor tracking enabled and client wants to preserve values: {}. Converting to UTC.",
              name);
  return dataset.track->ConvertDatesToUtc(*source);
}

// Picks one of four outcomes, and the order of the tests matters. A dataset without tracking is
// enabled and stamped even when `preserve` is true, as it has no earlier values to keep. With
// tracking on, `preserve` keeps the values; otherwise all rows are stamped with `user`, after a
// switch to UTC where the dates were in database time.
HRESULT Apply(const TrackedDataset& dataset, bool preserve, const std::string& user,
              const std::optional<TimeReference>& source) {
  const std::string name = dataset.table->Name();
  bool supported = false;
  RETURN_IF_FAILED(dataset.track->SupportsEditorTracking(supported));
  if (!supported) {
    kLog.Detail("Dataset doesn't support editor tracking, skipping: {}", name);
    return S_OK;
  }
  if (!dataset.table->Definition().editor_tracking.IsEnabled()) {
    kLog.Detail("Dataset didn't have editor tracking enabled. Enabling it and setting ET field values for dataset: {}",
                name);
    RETURN_IF_FAILED(dataset.track->EnableWithDefaultFields());
    return dataset.track->StampAllRows(user);
  }
  if (preserve) return Preserve(dataset, source);
  if (!dataset.track->DatesInUtc()) {
    kLog.Detail("Dataset {} ET used dbTime. Changing it to use UTC.", name);
    // No conversion is needed here, unlike in `Preserve`: the old values are overwritten by the
    // stamping below. The switch goes first so that the new stamps are written under the UTC
    // setting.
    RETURN_IF_FAILED(dataset.track->SwitchToUtc());
  }
  kLog.Detail("Dataset {} had editor tracking enabled. Resetting ET values.", name);
  return dataset.track->StampAllRows(user);
}

}  // namespace

HRESULT EnableEditorTracking(const MapServiceData& data) {
  const bool format_can_track = data.hosted_data_format == kServiceDefinitionFormat ||
                                data.hosted_data_format == kFileGeodatabaseFormat ||
                                data.hosted_data_format == kMobileGeodatabaseFormat;
  // The option outweighs the format: format 2 with the option set goes on, while format 2 without
  // it returns here and no table is opened.
  if (!format_can_track && !data.enable_editor_tracking) {
    kLog.Detail("Skipping because input data format does not support editor tracking.");
    return S_OK;
  }
  const ScopedMethodLogger scope(kLog, std::nullopt,
                                 {kEnableEditorTrackingEnd, LoadString(StringId::kEndEnableEditorTracking)});
  // Declared before `tracks` because locals are destroyed in reverse order: the tables and
  // trackers are let go before this list gives up its workspaces.
  std::vector<WorkspacePtr> workspaces;
  std::vector<TrackedDataset> tracks;
  RETURN_IF_FAILED(FillTracks(data, workspaces, tracks));

  // Read before the second pass, which itself enables tracking. One tracked dataset is enough to
  // bring all the others that support it under tracking too.
  const bool tracked = std::ranges::any_of(
      tracks, [](const TrackedDataset& dataset) { return dataset.table->Definition().editor_tracking.IsEnabled(); });
  if (!data.enable_editor_tracking && !tracked) {
    kLog.Log(LogLevel::kScope, kNotEnabling, "{}", LoadString(StringId::kNotEnablingEditorTracking));
    return S_FALSE;
  }
  kLog.Log(LogLevel::kScope, kEnabling, "{}", LoadString(StringId::kEnablingEditorTracking));
  // Either source can ask for it; a false option does not override a "true" in the configuration.
  const bool preserve =
      data.preserve_edit_users_and_timestamps || data.IsConfigurationPropertyTrue("preserveEditUsersAndTimestamps");
  std::string user;
  // Fetched before the first change, so a failure to get the name leaves the datasets as they
  // were.
  RETURN_IF_FAILED(PortalUtils::GetPortalUserName(user));
  for (const TrackedDataset& dataset : tracks) {
    RETURN_IF_FAILED(Apply(dataset, preserve, user, data.date_fields_time_reference));
  }
  return S_OK;
}

}  // namespace zandrel
