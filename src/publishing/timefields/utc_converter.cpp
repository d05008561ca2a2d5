/*
 * Rewrites the date fields of a map's tables in UTC and then makes the document agree with them.
 * `Init` opens the document through a map server and a feature server and fills two lists that
 * refer to each other by index: the layers with their time, and the distinct tables they show.
 * `ConvertTimesToUTC` then takes one table at a time, with its schema locked and its editor
 * tracking reduced, and has stock tools write converted copies of fields that take the originals'
 * names. The document is edited last, and only if some layer is time-aware.
 */
#include "publishing/timefields/utc_converter.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "module/scopes/server_environment_override_scope.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/document/msd_editor.h"
#include "platform/stocktools/table_view.h"
#include "platform/stocktools/time_zone.h"
#include "portal/names.h"
#include "portal/publishing/service_definition_file.h"
#include "portal/publishing/tool_runner.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr std::string_view kUtc = "UTC";
const TimeReference kUtcReference{std::string(kUtc), false};

constexpr ServerLogger kInitLog("UTCConverter.Init");
constexpr ServerLogger kConvertLog("UTCConverter::ConvertTimesToUTC");
constexpr ServerLogger kLayerInitLog("LayerTimeInfo.Init");
constexpr ServerLogger kOtherFieldsLog("LayerTimeInfo.ComputeOtherDateFields");
constexpr ServerLogger kTimeFieldLog("LayerTimeInfo.ConvertTimeField");
constexpr ServerLogger kTimeZoneLog("LayerTimeInfo.ConvertTimeZoneToUTC");
constexpr ServerLogger kMetadataLog("UTCConverter.UpdateMapTimeMetadata");

// No reference counts as UTC, so nothing is shifted without a known zone. Callers rely on this to
// dereference the reference once the answer is false.
bool IsUtcZone(const std::optional<TimeReference>& reference) {
  return !reference || EqualsNoCase(reference->time_zone, kUtc);
}

// A name for the converted copy of a field, which takes the field's name once the field is gone.
std::string NewFieldName() { return ReplaceAll(PortalUtils::MakeUniqueName(), "-", "_"); }

// The original must go first, because the copy can only take a name that is free. By then the copy
// holds all converted values, so deleting the original loses nothing that the conversion kept.
HRESULT ReplaceField(const ServerLogger& log, Table& table, const std::string& name, const std::string& converted) {
  if (const HRESULT hr = table.DeleteField(name); FAILED(hr)) {
    log.LogErrorInfo(LoadString(StringId::kCannotDeleteOriginalField), hr);
    return hr;
  }
  if (const HRESULT hr = table.RenameField(converted, name); FAILED(hr)) {
    log.LogErrorInfo(LoadString(StringId::kCannotRenameDateField), hr);
    return hr;
  }
  return S_OK;
}

// Returns the name as the table spells it, not as the layer does, so that the converted copy ends
// up with the table's own spelling after the rename.
HRESULT FindFieldName(const Table& table, std::string_view field, std::string& name) {
  const int index = table.FindField(field);
  if (index < 0) return Fail(E_UNEXPECTED, "The table '{}' has no field '{}'.", table.Name(), field);
  name = table.GetFields()[index].name;
  return S_OK;
}

// A stock tool writes the field's values, converted, into a new field of the table, which then takes the field's
// place. `arguments` gets the names of the table's view and of the new field.
HRESULT ConvertIntoNewField(
    const ServerLogger& log, Table& table, const std::string& name, std::string_view tool, StringId failed,
    const std::function<std::vector<GPData>(const std::string&, const std::string&)>& arguments) {
  const std::string converted = NewFieldName();
  {
    // The view lives only in this block: it is gone before the field under it is deleted and the
    // copy renamed.
    const TableView view(table);
    if (const HRESULT hr = PortalUtils::ExecuteTool(tool, arguments(view.Name(), converted)); FAILED(hr)) {
      log.LogErrorInfo(LoadString(failed), hr);
      return hr;
    }
  }
  return ReplaceField(log, table, name, converted);
}

// Text times in `format` become dates on the same clock.
HRESULT ConvertTimeField(Table& table, std::string_view field, std::string_view format) {
  std::string name;
  RETURN_IF_FAILED(FindFieldName(table, field, name));
  kTimeFieldLog.Log(LogLevel::kStep, LogCode::kDetail, "{}",
                    FormatString(StringId::kConvertingStringFieldToDate, name));
  return ConvertIntoNewField(kTimeFieldLog, table, name, "ConvertTimeField", StringId::kConvertTimeFieldFailed,
                             [&](const std::string& view, const std::string& converted) {
                               return std::vector<GPData>{view, name, std::string(format), converted};
                             });
}

HRESULT ConvertTimeZoneToUtc(Table& table, const TimeReference& reference, std::string_view field) {
  std::string name;
  RETURN_IF_FAILED(FindFieldName(table, field, name));
  // Tells the tool whether the stored times already include the summer shift; the wrong flag would
  // move summer dates by the daylight saving offset.
  const char* const daylight_saving =
      reference.respects_daylight_saving ? "INPUT_ADJUSTED_FOR_DST" : "INPUT_NOT_ADJUSTED_FOR_DST";
  kTimeZoneLog.Log(LogLevel::kStep, LogCode::kDetail, "{}",
                   FormatString(StringId::kConvertingFieldToUtc, name, reference.time_zone));
  return ConvertIntoNewField(
      kTimeZoneLog, table, name, "ConvertTimeZone", StringId::kConvertTimeZoneFailed,
      [&](const std::string& view, const std::string& converted) {
        // The tool's arguments get the zone with underscores for spaces: "Pacific Standard Time"
        // is passed as "Pacific_Standard_Time".
        return std::vector<GPData>{
            view, name, ReplaceAll(reference.time_zone, " ", "_"), converted, std::string(kUtc), daylight_saving};
      });
}

// Moves the times of an extent from the clock of `from` to UTC.
HRESULT ExtentToUtc(const std::optional<TimeReference>& from, TimeExtent& extent) {
  // Past this line `from` holds a value, since `IsUtcZone` is true for none. An extent without
  // either end needs no zone lookup, so an unknown zone name fails only when there is something to
  // move.
  if (IsUtcZone(from) || (!extent.start && !extent.end)) return S_OK;
  TimeZone zone;
  RETURN_IF_FAILED(TimeZone::Find(from->time_zone, zone));
  const auto daylight_saving =
      from->respects_daylight_saving ? TimeZone::DaylightSaving::kObserved : TimeZone::DaylightSaving::kIgnored;
  // Either end may be absent and then stays absent. In a zone eight hours behind UTC, a start of
  // 08:00 becomes 16:00 of the same day.
  for (std::optional<int64_t>* end : {&extent.start, &extent.end}) {
    if (*end) **end = zone.ToUtc(**end, daylight_saving);
  }
  return S_OK;
}

// The fields that a set of conversions has done, by name in any case.
class FieldSet {
 public:
  bool Has(std::string_view name) const {
    return std::ranges::any_of(names_, [&](const std::string& other) { return EqualsNoCase(other, name); });
  }
  // False when it was there already.
  bool Add(std::string_view name) {
    // The answer lets callers test and record in one step: a field is converted only when its name
    // was new to the set.
    if (Has(name)) return false;
    names_.emplace_back(name);
    return true;
  }

 private:
  std::vector<std::string> names_;
};

// Editor tracking would record the conversions as edits, and a field that it names cannot be replaced. The fields of
// the creation stay named: they are never converted.
class EditorTrackingPause {
 public:
  HRESULT Begin(Table& table) {
    // Taken as a copy, because the call below replaces the table's setting and `End` needs the
    // full set of names to put back.
    const EditorTracking names = table.Definition().editor_tracking;
    if (!names.IsEnabled()) return S_OK;
    RETURN_IF_FAILED(table.SetEditorTracking(
        {.creator_field = names.creator_field, .creation_date_field = names.creation_date_field}));
    // Recorded only once the setting has changed, so `End` and the destructor do nothing for a
    // table without tracking or one whose change failed.
    table_ = &table;
    names_ = names;
    return S_OK;
  }
  HRESULT End() {
    if (!table_) return S_OK;
    // Cleared before the call, so that a failed restore is reported once to the caller and not
    // tried again by the destructor.
    Table* const table = std::exchange(table_, nullptr);
    return table->SetEditorTracking(names_);
  }
  ~EditorTrackingPause() {
    if (table_) {
      // Reached when a conversion failed before `End`. Restoring may set error information of its
      // own, so that of the first failure is kept for the caller.
      const PreservedErrorInfo preserved;
      IgnoreFailure(End());
    }
  }

 private:
  Table* table_ = nullptr;
  EditorTracking names_;
};

}  // namespace

bool UTCConverter::LayerTimeInfo::IsUTC() const { return IsUtcZone(time_reference); }

// The start field is taken without a check: `InitLayer` rejects a time-aware layer that has none,
// and this is called only for time-aware layers.
std::vector<std::string> UTCConverter::LayerTimeInfo::TimeFields() const {
  std::vector<std::string> fields{start_field};
  if (!end_field.empty()) fields.push_back(end_field);
  return fields;
}

HRESULT UTCConverter::Init(const FileSystemPath& msd_path, std::optional<TimeReference> default_reference) {
  msd_path_ = msd_path;
  default_reference_ = std::move(default_reference);

  PropertySet properties;
  properties.Set("allowFileGDBEdits", "true");
  properties.Set("filePath", msd_path.Text());
  auto map_server = std::make_shared<MapServer>();
  if (const HRESULT hr = map_server->Construct(properties); FAILED(hr)) {
    kInitLog.LogErrorInfo(FormatString(StringId::kCannotInitMapServer, msd_path.Text()), hr);
    return hr;
  }
  map_server_ = std::move(map_server);

  // Stays in force until `Init` returns, so it covers the start of the feature server and the
  // reading of the layers, but not the later conversions, which run outside it.
  ServerEnvironmentOverrideScope publishing;
  RETURN_IF_FAILED(PortalUtils::SetInPublishingToolsFlag(publishing));
  auto feature_server = std::make_shared<FeatureServer>();
  if (const HRESULT hr = feature_server->Initialize(map_server_, properties); FAILED(hr)) {
    kInitLog.LogErrorInfo(FormatString(StringId::kCannotInitFeatureServer, msd_path.Text()), hr);
    return hr;
  }
  feature_server_ = std::move(feature_server);

  const MapServerInfo& map = map_server_->DefaultMap();
  // Layers of other types are passed over, while standalone tables are always taken, after the
  // layers. This order carries over to `layers_` and decides which layer's zone is used first for
  // a shared field.
  for (const LayerInfo& layer : map.layers) {
    if (layer.type == LayerType::kFeature) RETURN_IF_FAILED(AddLayer(layer, false));
  }
  for (const LayerInfo& table : map.tables) RETURN_IF_FAILED(AddLayer(table, true));
  return S_OK;
}

HRESULT UTCConverter::AddLayer(const LayerInfo& layer, bool is_standalone_table) {
  TablePtr table;
  if (const HRESULT hr = sources_.OpenTable(layer.data, table); FAILED(hr)) {
    return Fail(E_UNEXPECTED, "The data of '{}' cannot be opened: {}", layer.name, DescribeFailure(hr));
  }
  // Layers over one table share it, so that each of its fields is converted once, under one lock.
  auto shared = std::ranges::find_if(tables_, [&](const TableTime& other) {
    // Workspaces are compared by identity, so tables of the same name in two geodatabases stay
    // apart.
    return &other.table->GetWorkspace() == &table->GetWorkspace() && IsSameDataset(other.table->Name(), table->Name());
  });
  // When the table is known already, the handle just opened is dropped and the first one serves
  // both layers. Layers hold an index instead of a pointer, since this insertion may move the
  // elements of `tables_`.
  if (shared == tables_.end()) shared = tables_.insert(tables_.end(), TableTime{std::move(table), {}});

  LayerTimeInfo info{.id = MsdEditor::MakeLayerId(0, layer.id),
                     .name = layer.name,
                     .is_standalone_table = is_standalone_table,
                     .table = static_cast<size_t>(shared - tables_.begin()),
                     .dataset_name = shared->table->Name()};
  RETURN_IF_FAILED(InitLayer(info, layer.time ? &*layer.time : nullptr));
  // The size before the push is the index the layer is about to get, so these two lines must stay
  // in this order. A layer that `InitLayer` refuses is recorded in neither list.
  shared->layers.push_back(layers_.size());
  layers_.push_back(std::move(info));
  return S_OK;
}

HRESULT UTCConverter::InitLayer(LayerTimeInfo& info, const LayerTime* time) const {
  const Table& table = *tables_[info.table].table;
  kLayerInitLog.Log(LogLevel::kStep, LogCode::kDetail, "{}",
                    FormatString(StringId::kInitializingLayer, info.dataset_name));
  info.supports_time = time && time->supports_time;
  if (info.supports_time) {
    info.start_field = time->start_field;
    info.end_field = time->end_field;
    info.time_format = time->time_format;
  }
  // Has to follow the assignment of the start and end fields, which it excludes, and to precede
  // the return below, because a layer without time can still have dates to convert.
  ComputeOtherDateFields(info);
  if (!info.supports_time) {
    kLayerInitLog.Log(LogLevel::kStep, LogCode::kStep, "{}", LoadString(StringId::kLayerWithoutTime));
    return S_OK;
  }
  kLayerInitLog.Log(LogLevel::kStep, LogCode::kStep, "{}", LoadString(StringId::kLayerSupportsTime));
  if (info.start_field.empty()) {
    kLayerInitLog.Error("{}", LoadString(StringId::kStartTimeFieldEmpty));
    return Fail(E_INVALIDARG, "The time-aware layer '{}' names no start time field.", info.name);
  }
  // The layer's own zone wins over the default. With neither, the layer passes for UTC: its values
  // are not shifted, though the document will label them as UTC.
  info.time_reference = time->reference ? time->reference : default_reference_;
  if (!info.time_reference) {
    kLayerInitLog.Log(LogLevel::kStep, LogCode::kStep, "{}", LoadString(StringId::kLayerWithoutTimeReference));
  }
  if (table.FindField(info.start_field) < 0) {
    kLayerInitLog.Error("{}", FormatString(StringId::kInvalidStartTimeField, info.start_field));
    return Fail(E_INVALIDARG, "The table of '{}' has no start time field '{}'.", info.name, info.start_field);
  }
  if (!info.end_field.empty() && table.FindField(info.end_field) < 0) {
    kLayerInitLog.Error("{}", FormatString(StringId::kInvalidEndTimeField, info.end_field));
    return Fail(E_INVALIDARG, "The table of '{}' has no end time field '{}'.", info.name, info.end_field);
  }
  return S_OK;
}

// Judges by this layer's time fields alone. If layer A uses OBSERVED as its start field and layer
// B shows the same table without time, B lists OBSERVED here; `ConvertTableFields` sorts that out
// once it knows the time fields of all the table's layers.
void UTCConverter::ComputeOtherDateFields(LayerTimeInfo& info) const {
  const Table& table = *tables_[info.table].table;
  FieldSet excluded;
  if (info.supports_time) {
    for (const std::string& field : {info.start_field, info.end_field}) {
      if (!field.empty()) excluded.Add(field);
    }
  }
  const EditorTracking& tracking = table.Definition().editor_tracking;
  // The tracking fields are left out whichever layer asks, since they belong to the table's
  // definition and not to a layer.
  for (const std::string& field : {tracking.creation_date_field, tracking.edit_date_field}) {
    if (!field.empty()) excluded.Add(field);
  }
  for (const Field& field : table.GetFields()) {
    if (field.type != FieldType::kDate) continue;
    if (excluded.Has(field.name)) {
      kOtherFieldsLog.Detail(
          "Date field {} excluded from other date fields set. It is either part of time-aware layer, "
          "or part of editor tracking.",
          field.name);
    } else {
      kOtherFieldsLog.Detail("Date field {} added to other date fields set.", field.name);
      info.other_date_fields.push_back(field.name);
    }
  }
  if (!info.other_date_fields.empty()) {
    kOtherFieldsLog.Detail("Computed other date fields: {}", Join(info.other_date_fields, ", "));
  }
}

HRESULT UTCConverter::ConvertTimesToUTC() {
  kConvertLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kConvertLog.Tag());
  bool any_time_aware = false;
  for (TableTime& table : tables_) {
    // All tables come before the document, so a failure in any of them returns before the document
    // is opened for editing.
    RETURN_IF_FAILED(ConvertTable(table));
    for (const size_t layer : table.layers) any_time_aware = any_time_aware || layers_[layer].supports_time;
  }
  if (any_time_aware) RETURN_IF_FAILED(UpdateMapTimeMetadata());
  kConvertLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kConvertLog.Tag());
  return S_OK;
}

HRESULT UTCConverter::ConvertTable(TableTime& table) {
  // Declared before the pause and therefore destroyed after it: when a conversion fails, editor
  // tracking is restored while the schema lock is still held.
  ExclusiveSchemaLockScope lock;
  if (const HRESULT hr = lock.Acquire(*table.table); FAILED(hr)) {
    kConvertLog.LogErrorInfo(LoadString(StringId::kCannotLockSchema), hr);
    return hr;
  }
  EditorTrackingPause pause;
  RETURN_IF_FAILED(pause.Begin(*table.table));
  RETURN_IF_FAILED(ConvertTableFields(table));
  // Called explicitly on success, because the destructor would swallow a failure to restore the
  // tracking.
  return pause.End();
}

// The time fields of each time-aware layer first, in the map's order, and then the table's other date fields, each
// field once: a layer that shows a field already converted for another leaves it.
HRESULT UTCConverter::ConvertTableFields(TableTime& table) {
  Table& data = *table.table;
  FieldSet made_dates;
  FieldSet made_utc;
  FieldSet time_fields;
  for (const size_t index : table.layers) {
    const LayerTimeInfo& layer = layers_[index];
    if (!layer.supports_time) continue;
    // Recorded even for a layer already in UTC, whose fields are not converted here. Otherwise the
    // last loop could shift them from the default zone when another layer lists them as ordinary
    // dates.
    for (const std::string& field : layer.TimeFields()) time_fields.Add(field);
    if (!layer.time_format.empty()) {
      kConvertLog.Log(LogLevel::kScope, LogCode::kDetail, "{}",
                      FormatString(StringId::kConvertingStringFieldsToDate, layer.dataset_name));
      for (const std::string& field : layer.TimeFields()) {
        // Text becomes dates before any zone conversion, and the clock does not change: "08:00" as
        // text is 08:00 as a date, and only the loop below moves it to UTC. Two layers with the
        // same text field convert it once.
        if (made_dates.Add(field)) RETURN_IF_FAILED(ConvertTimeField(data, field, layer.time_format));
      }
    } else {
      kConvertLog.Log(LogLevel::kScope, LogCode::kDetail, "{}",
                      FormatString(StringId::kFieldsAreDates, layer.dataset_name));
    }
    if (layer.IsUTC()) {
      kConvertLog.Log(LogLevel::kScope, LogCode::kDetail, "{}",
                      FormatString(StringId::kLayerAlreadyUtc, layer.dataset_name));
      continue;
    }
    kConvertLog.Log(LogLevel::kScope, LogCode::kDetail, "{}",
                    FormatString(StringId::kConvertingFieldsToUtc, layer.dataset_name));
    for (const std::string& field : layer.TimeFields()) {
      if (made_utc.Add(field)) {
        RETURN_IF_FAILED(ConvertTimeZoneToUtc(data, *layer.time_reference, field));
      } else {
        kConvertLog.Detail("The field {} of {} is in UTC already: another layer over the table had it converted.",
                           field, layer.dataset_name);
      }
    }
  }
  // The remaining dates have no zone but the default, so without one they stay as they are.
  if (!default_reference_) return S_OK;
  bool logged = false;
  for (const size_t index : table.layers) {
    for (const std::string& field : layers_[index].other_date_fields) {
      // The first test keeps out time fields of any layer over this table, including those left
      // alone as UTC; the second drops a field that an earlier layer listed too. With CREATED
      // listed by two layers, the first converts it and the second skips it.
      if (time_fields.Has(field) || !made_utc.Add(field)) continue;
      if (!std::exchange(logged, true)) {
        kConvertLog.Log(LogLevel::kScope, LogCode::kDetail,
                        "Converting other fields to utc (non-time-aware-layer and non-editor-tracking).");
      }
      RETURN_IF_FAILED(ConvertTimeZoneToUtc(data, *default_reference_, field));
    }
  }
  return S_OK;
}

HRESULT UTCConverter::UpdateMapTimeMetadata() const {
  kMetadataLog.Log(LogLevel::kStep, LogCode::kStep, "{}", LoadString(StringId::kStartUpdateMapTimeMetadata));
  MsdEditor editor;
  RETURN_IF_FAILED(editor.Open(msd_path_));
  bool changed = false;
  for (const LayerTimeInfo& layer : layers_) {
    if (!layer.supports_time) continue;
    // `IsUTC` is also true for a missing reference, hence the separate test: such a layer still
    // has to be labelled as UTC. A layer in UTC with date fields needs no edit, and one in UTC
    // with text times only loses its format.
    const bool reference_changes = !layer.time_reference || !layer.IsUTC();
    if (!reference_changes && layer.time_format.empty()) continue;
    std::optional<LayerTime> time;
    RETURN_IF_FAILED(editor.Time(layer.id, time));
    if (!time) return Fail(E_UNEXPECTED, "The layer '{}' has lost its time in the document.", layer.name);
    time->time_format.clear();  // The fields hold dates now.
    if (reference_changes) {
      // The extent must move by the same zone as the fields, or the layer would announce a time
      // span that its converted rows no longer match. Without a reference it stays put, as the
      // fields did.
      RETURN_IF_FAILED(ExtentToUtc(layer.time_reference, time->extent));
      time->reference = kUtcReference;
    }
    RETURN_IF_FAILED(editor.SetTime(layer.id, std::move(time)));
    changed = true;
  }
  // Covers a map whose time-aware layers were all in UTC with date fields: the map's own time is
  // then not touched either, and nothing is saved.
  if (!changed) {
    kMetadataLog.Log(LogLevel::kStep, LogCode::kStep, "{}", LoadString(StringId::kMapTimeMetadataUnchanged));
    return S_OK;
  }
  kMetadataLog.Log(LogLevel::kStep, LogCode::kStep, "{}", LoadString(StringId::kUpdatingMapTimeMetadata));
  const std::string frame = editor.Document().maps.front().name;
  std::optional<MapTime> map_time;
  RETURN_IF_FAILED(editor.FrameTime(frame, map_time));
  if (map_time) {
    // The map's time has a reference of its own, which may differ from its layers'; the default
    // stands in when there is none. If neither exists, the extent keeps its values and is only
    // labelled as UTC.
    RETURN_IF_FAILED(ExtentToUtc(map_time->reference ? map_time->reference : default_reference_, map_time->extent));
    map_time->reference = kUtcReference;
    RETURN_IF_FAILED(editor.SetFrameTime(frame, std::move(map_time)));
  }
  // The single save comes after all edits, so a failure at any layer or at the map's time leaves
  // no half-updated document behind.
  RETURN_IF_FAILED(editor.Save());
  editor.Close();
  return S_OK;
}

}  // namespace zandrel
