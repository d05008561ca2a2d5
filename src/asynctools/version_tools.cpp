/*
 * Answers three requests about branch versions: what changed in one, posting it and reconciling
 * it. ReadRequest sets the members to their defaults and fills them from the client's request, and
 * Work then runs on them, so it must come second. Work finds the version by the input's GUID and
 * checks access to it before the session, and only then reads or changes it. Clients speak of
 * layer IDs, which the request context maps to datasets and the catalog to table names. The
 * moments that the differences span are chosen once, in ChooseMoments, and shared by the calls
 * after it.
 */
#include "asynctools/version_tools.h"

#include "asynctools/version_steps.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/json/row_json.h"
#include "platform/geodatabase/request_keys.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

// Of a version that the request names by its GUID; none is GDB_E_NO_SERVICE_SESSION, as clients know it.
HRESULT FindRequestedVersion(VersionCatalog& catalog, const GUID& guid, VersionPtr& version) {
  RETURN_IF_FAILED(catalog.FindVersionByGuid(guid, version));
  // The lookup can succeed and still leave no version, so the pointer is tested besides the
  // result. Callers use the version without a test of their own.
  if (!version) return Fail(GDB_E_NO_SERVICE_SESSION, "There is no version {}.", ToString(guid));
  return S_OK;
}

// The transformers of each layer, from the request context's "layerIdToTimeValueTransformers".
HRESULT ReadTransformersByLayer(const JsonObject& request_context, TransformersByLayer& transformers) {
  JsonArray entries;
  RETURN_IF_FAILED(ReadRequestMember(request_context, RequestKey::kLayerIdToTimeValueTransformers, entries));
  for (const JsonValue& entry : entries) {
    int layer = 0;
    JsonArray list;
    RETURN_IF_FAILED(RequireRequestMember(entry.Members(), RequestKey::kLayerId, layer));
    RETURN_IF_FAILED(ReadRequestMember(entry.Members(), RequestKey::kTimeValueTransformers, list));
    std::vector<TimeValueTransformer>& layer_transformers = transformers[layer];
    // A layer listed twice keeps the transformers of its last entry only, not those of both.
    layer_transformers.clear();
    for (const JsonValue& json : list) {
      RETURN_IF_FAILED(DeserializeTimeValueTransformer(json.Members(), layer_transformers.emplace_back()));
    }
  }
  return S_OK;
}

}  // namespace

// An entry that is no object or lacks either ID fails the whole read, and the entries before it
// are then already in the map. Of two entries for one layer the later wins: layer 0 with dataset 5
// and then with dataset 7 ends as 0 to 7.
HRESULT ReadLayerDatasets(const JsonObject& request_context, LayerDatasets& layers) {
  JsonArray entries;
  RETURN_IF_FAILED(ReadRequestMember(request_context, RequestKey::kLayerIdToDatasetIds, entries));
  layers.clear();
  for (const JsonValue& entry : entries) {
    const std::optional<JsonObject> object = entry.AsObject();
    if (!object) return Fail(GDB_E_INVALID_REQUEST, "An entry of '{}' is no object.", RequestKey::kLayerIdToDatasetIds);
    int layer = 0;
    int64_t dataset = 0;
    RETURN_IF_FAILED(RequireRequestMember(*object, RequestKey::kLayerId, layer));
    RETURN_IF_FAILED(RequireRequestMember(*object, RequestKey::kDatasetId, dataset));
    layers[layer] = dataset;
  }
  return S_OK;
}

// The zone is looked up before the field list is touched, so an unknown zone leaves the old fields
// in place. Field names are checked here only for being texts; whether a table has them shows in
// ApplyTimeValueTransformer.
HRESULT DeserializeTimeValueTransformer(const JsonObject& json, TimeValueTransformer& transformer) {
  JsonArray fields;
  RETURN_IF_FAILED(RequireRequestMember(json, RequestKey::kFields, fields));
  std::string zone;
  RETURN_IF_FAILED(RequireRequestMember(json, RequestKey::kTimeZone, zone));
  RETURN_IF_FAILED(TimeZone::Find(zone, transformer.zone));
  transformer.fields.clear();
  for (const JsonValue& field : fields) {
    if (!field.IsString()) return Fail(GDB_E_INVALID_REQUEST, "A time value transformer names its fields as texts.");
    transformer.fields.push_back(field.Text());
  }
  return S_OK;
}

// Changes the row in place, field by field. When a later field fails, those before it are already
// converted, so the caller must drop the row, as AddLayer does by returning the failure.
HRESULT ApplyTimeValueTransformer(const TimeValueTransformer& transformer, const Table& table, Row& row) {
  for (const std::string& name : transformer.fields) {
    const int index = table.FindField(name);
    if (index < 0) return Fail(GDB_E_FIELD_NOT_FOUND, "The table '{}' has no field '{}'.", table.Name(), name);
    if (table.GetFields()[index].type != FieldType::kDate) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The field '{}' holds no dates.", name);
    }
    // A cell that holds no int64_t is left alone. For Europe/Oslo, a January noon in UTC becomes
    // 13:00, which is 3,600,000 milliseconds more.
    if (auto* milliseconds = std::get_if<int64_t>(&row[index])) *milliseconds = transformer.zone.FromUtc(*milliseconds);
  }
  return S_OK;
}

// Differences.

HRESULT GPDifferencesAsync::ReadRequest(const RequestInput& input) {
  const JsonObject& request = input.client_request;
  std::string result_type;
  JsonObject out_sr;
  std::vector<int64_t> layers;
  session_ = {};
  // 0 stands for a moment that the request does not give; ChooseMoments tests for it.
  moment_ = from_moment_ = 0;
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kSessionId, session_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kMoment, moment_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kFromMoment, from_moment_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kResultType, result_type));
  // Object IDs are the answer unless the request names another type. The name is read as text
  // first, so that an empty one keeps this default and an unknown one can be refused.
  result_type_ = DifferencesResultType::kObjectIds;
  if (!result_type.empty()) RETURN_IF_FAILED(GetDifferencesResultTypeFromJSONString(result_type, result_type_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kLayers, layers));
  layers_.clear();
  for (const int64_t layer : layers) {
    // The IDs are read as 64 bits and checked before they are narrowed: 4294967297 would otherwise
    // turn into layer 1 and list the wrong layer. The set drops duplicates, and an empty set lets
    // Work take all the mapped layers.
    if (layer < INT32_MIN || layer > INT32_MAX) return Fail(GDB_E_INVALID_REQUEST, "A layer ID is out of range.");
    layers_.insert(static_cast<int>(layer));
  }
  out_sr_.reset();
  if (!request[RequestKey::kOutSR].IsNull()) {
    SpatialReference reference;
    // A member of the wrong kind and an object that describes no spatial reference get the same
    // error, so the client sees one code for both.
    if (FAILED(ReadRequestMember(request, RequestKey::kOutSR, out_sr)) || FAILED(FromJson(out_sr, reference))) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The member '{}' names no spatial reference.", RequestKey::kOutSR);
    }
    if (!reference.IsUnknown()) out_sr_ = reference;  // `{}`: the shapes stay as they are.
  }
  return S_OK;
}

HRESULT GPDifferencesAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                 JsonObject& result) {
  LayerDatasets datasets;
  TransformersByLayer transformers;
  RETURN_IF_FAILED(ReadLayerDatasets(input.request_context, datasets));
  // Only whole rows carry dates, so a request for object IDs does not fail on a malformed
  // transformer.
  if (result_type_ == DifferencesResultType::kFeatures) {
    RETURN_IF_FAILED(ReadTransformersByLayer(input.request_context, transformers));
  }

  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr version;
  bool is_default = false;
  RETURN_IF_FAILED(VersionCatalog::Open(workspace, catalog));
  RETURN_IF_FAILED(OpenComparedVersion(*catalog, input.version_guid, version, is_default));
  // Comes after the version is opened, since the version's own moment fills in for one that the
  // request leaves out, and before the calls below, which use from_ and to_.
  RETURN_IF_FAILED(ChooseMoments(*version, is_default));

  std::vector<std::string> edited;
  // At a single moment of the default, the list starts one earlier, so that the tables edited at
  // that very moment are asked for: with from_ and to_ both 5000, the start is 4999. The call
  // takes no end, so it only narrows the tables down; AddLayer applies both bounds.
  RETURN_IF_FAILED(version->GetEditedTables(from_ == to_ && is_default ? from_ - 1 : from_, edited));
  // Table names are compared without regard to case, as the catalog's spelling may differ from
  // that of the edited tables.
  const std::set<std::string, LessNoCase> changed(edited.begin(), edited.end());
  JsonArray layers;
  for (const auto& [layer_id, dataset_id] : datasets) {
    // A requested layer that the context does not map is passed over without an error, because the
    // loop runs over the mapped layers.
    if (!layers_.empty() && !layers_.contains(layer_id)) continue;
    std::string table_name;
    RETURN_IF_FAILED(catalog->GetTableNameByDatasetId(dataset_id, table_name));
    if (!changed.contains(table_name)) continue;
    RETURN_IF_FAILED(AddLayer(*version, layer_id, table_name, transformers[layer_id], layers));
  }
  // Without changes the answer has neither member, rather than an empty list.
  if (!layers.IsEmpty()) {
    const bool ids = result_type_ == DifferencesResultType::kObjectIds;
    result.Set(ids ? RequestKey::kDifferences : RequestKey::kFeatures, layers);
  }
  result.Remove(RequestKey::kSuccess);
  result.Set(RequestKey::kSuccess, true);
  return S_OK;
}

// The version that the request names, readable by who asks, in the client's session when it names one. The session
// stays until the run's workspace closes. The default keeps none, as the other requests answer too.
HRESULT GPDifferencesAsync::OpenComparedVersion(VersionCatalog& catalog, const GUID& guid, VersionPtr& version,
                                                bool& is_default) const {
  VersionPtr main;
  RETURN_IF_FAILED(catalog.DefaultVersion(main));
  RETURN_IF_FAILED(FindRequestedVersion(catalog, guid, version));
  // Reading needs less than posting or reconciling, which pass true here. The check comes before
  // the session, so that a caller without access acquires none.
  RETURN_IF_FAILED(version->CheckAccess(false));
  is_default = version == main;
  RETURN_IF_FAILED(RequireSessionSupport(*version, session_));
  if (session_ != GUID{}) {
    const HRESULT hr = version->AcquireServiceSession(session_);
    // A session that is already held serves for reading, so this one failure is passed over. Any
    // other becomes GDB_E_SESSION_NOT_STARTED, whatever its own code was.
    if (FAILED(hr) && hr != GDB_E_SESSION_ALREADY_HELD) {
      return Fail(GDB_E_SESSION_NOT_STARTED, "The session {} cannot read the version.", ToString(session_));
    }
  }
  return S_OK;
}

// The moments between which the changes are listed: the default's from the request's moment to compare from (or at
// the one moment), a branch version's since its base.
HRESULT GPDifferencesAsync::ChooseMoments(Version& version, bool is_default) {
  int64_t moment = 0;
  int64_t from_moment = 0;
  RETURN_IF_FAILED(ToRequestMoment(moment_, moment));
  RETURN_IF_FAILED(ToRequestMoment(from_moment_, from_moment));
  // Without a moment to compare from, both bounds are the same: the requested moment, or the
  // version's current one.
  if (is_default && from_moment_ == 0) {
    from_ = to_ = moment > 0 ? moment : version.Moment();
  } else if (is_default) {
    // Refuses equal moments too, and a starting moment given alone: with 4000 to compare from and
    // no moment, 0 > 4000 is false. Written as a negation, it also refuses a NaN.
    if (!(moment_ > from_moment_)) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The moment must come after the moment to compare from.");
    }
    from_ = from_moment;
    to_ = moment;
  } else {
    if (from_moment_ != 0) return Fail(GDB_E_INVALID_REQUEST_VALUE, "A branch version is compared with its base.");
    // A branch version has no start of its own choosing, so a request that names one was refused
    // above, and 0 stands for its base.
    from_ = 0;
    to_ = moment > 0 ? moment : version.Moment();
  }
  return S_OK;
}

// Lists one table's changes by kind and adds the layer only when there are some. With rows 3 and 8
// inserted, 5 deleted and none updated, the layer gets inserts and deletes but no member for
// updates.
HRESULT GPDifferencesAsync::AddLayer(Version& version, int layer_id, const std::string& table_name,
                                     const std::vector<TimeValueTransformer>& transformers, JsonArray& layers) {
  TablePtr table;
  RETURN_IF_FAILED(version.GetWorkspace().OpenTable(table_name, table));
  const GeometryDef& shape = table->GetGeometryDef();
  // Z and M values are written just when the table's geometry has them.
  const RowSerializer serializer(*table, {}, {.with_z = shape.has_z, .with_m = shape.has_m});
  JsonObject layer;
  layer.Set(RequestKey::kLayerId, layer_id);
  constexpr std::pair<DifferenceType, std::string_view> kKinds[] = {{DifferenceType::kInsert, RequestKey::kInserts},
                                                                    {DifferenceType::kUpdate, RequestKey::kUpdates},
                                                                    {DifferenceType::kDelete, RequestKey::kDeletes}};
  bool changed = false;
  for (const auto& [type, key] : kKinds) {
    std::vector<int64_t> ids;
    RETURN_IF_FAILED(version.GetDifferences(table_name, from_, to_, type, ids));
    if (ids.empty()) continue;
    changed = true;
    JsonArray values;
    if (result_type_ == DifferencesResultType::kObjectIds) {
      for (const int64_t id : ids) values.Add(id);
      layer.Set(key, values);
      continue;
    }
    std::vector<Row> rows;
    RETURN_IF_FAILED(version.GetDifferenceRows(table_name, from_, to_, type, ids, rows));
    for (Row& row : rows) {
      // A row whose times cannot be converted fails the run: answered as it is, its times would be read as the zone's.
      for (const TimeValueTransformer& transformer : transformers) {
        RETURN_IF_FAILED(ApplyTimeValueTransformer(transformer, *table, row));
      }
      // Shapes are projected only when the request names a spatial reference and the table has a
      // shape field. A cell without a geometry stays as it is, while a failed projection fails the
      // run, so no answer mixes two references.
      if (const int index = table->ShapeIndex(); out_sr_ && index >= 0) {
        if (const auto* geometry = std::get_if<Geometry>(&row[index])) {
          Geometry projected;
          RETURN_IF_FAILED(Project(*geometry, *out_sr_, projected));
          row[index] = std::move(projected);
        }
      }
      std::string text;
      JsonObject feature;
      // The serializer writes text, which is parsed back because the list takes JSON objects.
      serializer.Append(row, text);
      RETURN_IF_FAILED(JsonObject::Parse(text, feature));
      values.Add(feature);
    }
    layer.Set(key, values);
  }
  // A table can be among the edited ones and still have no change between the two bounds, as that
  // list has no end. Such a layer is left out.
  if (changed) layers.Add(layer);
  return S_OK;
}

// Post.

HRESULT GPPostVersionAsync::ReadRequest(const RequestInput& input) {
  const JsonObject& request = input.client_request;
  session_ = {};
  rows_.clear();
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kSessionId, session_));
  // Without this member rows_ stays empty, which Work takes as a post of the whole version.
  if (!request.Has(RequestKey::kRows)) return S_OK;
  JsonArray rows;
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kRows, rows));
  for (const JsonValue& element : rows) {
    const std::optional<JsonObject> row = element.AsObject();
    if (!row) return Fail(GDB_E_INVALID_REQUEST, "An element of '{}' is no object.", RequestKey::kRows);
    int layer = 0;
    std::vector<int64_t> ids;
    RETURN_IF_FAILED(RequireRequestMember(*row, RequestKey::kLayerId, layer));
    RETURN_IF_FAILED(RequireRequestMember(*row, RequestKey::kObjectIds, ids));
    // An empty ID list adds no layer, so a request whose lists are all empty also posts the whole
    // version. Entries for one layer are joined in order: 1, 2 and then 2, 5 give 1, 2, 2, 5.
    if (!ids.empty()) rows_[layer].insert(rows_[layer].end(), ids.begin(), ids.end());
  }
  return S_OK;
}

// Turns rows by layer into rows by table, the form that PostSelected takes. It runs before the
// post, so a layer that cannot be resolved fails the request with nothing posted.
HRESULT GPPostVersionAsync::SelectRows(VersionCatalog& catalog, const LayerDatasets& layers,
                                       PostSelection& selection) const {
  for (const auto& [layer_id, ids] : rows_) {
    const auto dataset = layers.find(layer_id);
    std::string table;
    // A layer that the context does not map is looked up as dataset 0 instead of being skipped,
    // which leaves the answer to the catalog.
    if (const HRESULT hr = catalog.GetTableNameByDatasetId(dataset == layers.end() ? 0 : dataset->second, table);
        FAILED(hr)) {
      Log().Error("Partial post cannot get object class name by layer id (layerId: {}){}", layer_id,
                  DescribeFailure(hr));
      return hr;
    }
    // The table is not read here: opening it brings a failure to light before the post begins.
    TablePtr opened;
    if (const HRESULT hr = catalog.GetWorkspace().OpenTable(table, opened); FAILED(hr)) {
      Log().Error("Partial post cannot open table (table name: {}){}", table, DescribeFailure(hr));
      return hr;
    }
    // Two layers may show the same table, and their rows then gather in one list, in the order of
    // the layer IDs.
    std::vector<int64_t>& selected = selection[table];
    selected.insert(selected.end(), ids.begin(), ids.end());
  }
  return S_OK;
}

HRESULT GPPostVersionAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                 JsonObject& result) {
  LayerDatasets layers;
  RETURN_IF_FAILED(ReadLayerDatasets(input.request_context, layers));
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr main;
  VersionPtr version;
  RETURN_IF_FAILED(VersionCatalog::Open(workspace, catalog));
  RETURN_IF_FAILED(catalog->DefaultVersion(main));
  RETURN_IF_FAILED(main->Refresh());
  RETURN_IF_FAILED(FindRequestedVersion(*catalog, input.version_guid, version));
  if (version->IsDefault()) return Fail(GDB_E_NO_SERVICE_SESSION, "The default version cannot be posted.");
  // Who may not post the version takes no session on it either.
  RETURN_IF_FAILED(version->CheckAccess(true));
  // Without a session of its own, the request goes on only if no other session is on the version.
  // Here every failure gets one code, a session already held included, unlike in the differences
  // and the reconcile.
  const HRESULT session =
      session_ == GUID{} ? version->CheckNoOtherSession() : version->AcquireServiceSession(session_);
  if (FAILED(session)) return Fail(GDB_E_SESSION_NOT_STARTED, "The session cannot post the version.");

  PostSelection selection;
  RETURN_IF_FAILED(SelectRows(*catalog, layers, selection));
  if (const HRESULT hr = rows_.empty() ? version->Post() : version->PostSelected(selection); FAILED(hr)) {
    Log().Error(
        "{}{}",
        rows_.empty() ? "Post failure; " : fmt::format("Partial post failure (version name: {})", version->Name()),
        DescribeFailure(hr));
    return hr;
  }
  result.Remove(RequestKey::kSuccess);
  // Read after the post, so that the client gets the version's moment as the post left it.
  result.Set(RequestKey::kMoment, version->Moment());
  result.Set(RequestKey::kSuccess, true);
  version->ReleaseServiceSession();
  return S_OK;
}

// Reconcile.

HRESULT GPReconcileVersionAsync::ReadRequest(const RequestInput& input) {
  const JsonObject& request = input.client_request;
  std::string detection;
  session_ = {};
  abort_if_conflicts_ = with_post_ = false;
  // Conflicts are looked for by object unless the request names another detection. An empty name
  // keeps this, and an unknown one fails the request.
  detection_ = ConflictDetection::kByObject;
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kSessionId, session_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kAbortIfConflicts, abort_if_conflicts_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kConflictDetection, detection));
  if (!detection.empty()) RETURN_IF_FAILED(ConflictDetectionTypeFromJSON(detection, detection_));
  return ReadRequestMember(request, RequestKey::kWithPost, with_post_);
}

HRESULT GPReconcileVersionAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                      JsonObject& result) {
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr main;
  VersionPtr version;
  RETURN_IF_FAILED(VersionCatalog::Open(workspace, catalog));
  RETURN_IF_FAILED(FindRequestedVersion(*catalog, input.version_guid, version));
  if (version->IsDefault()) return Fail(GDB_E_NO_SERVICE_SESSION, "The default version is reconciled with itself.");
  // Who may not reconcile the version takes no session on it either.
  RETURN_IF_FAILED(version->CheckAccess(true));
  // Only a session that another holds is the refusal; any other failure, the client's session held by another of its
  // requests among them, is answered as it is.
  const HRESULT session =
      session_ == GUID{} ? version->CheckNoOtherSession() : version->AcquireServiceSession(session_);
  if (session == GDB_E_SESSION_REFUSED) return Fail(session, "The session cannot reconcile the version.");
  RETURN_IF_FAILED(session);
  // The default is refreshed only once the session is settled, right before the reconcile that
  // works against it.
  RETURN_IF_FAILED(catalog->DefaultVersion(main));
  RETURN_IF_FAILED(main->Refresh());

  bool has_conflicts = false;
  // Clients choose whether conflicts abort and how they are detected. The lock on the default and
  // the version winning are fixed for all requests.
  const ReconcileOptions options{
      .lock_default = true, .abort_if_conflicts = abort_if_conflicts_, .version_wins = true, .detection = detection_};
  if (const HRESULT hr = version->Reconcile(options, has_conflicts); FAILED(hr)) {
    Log().Error("Reconcile failure; {}", DescribeFailure(hr));
    return hr;
  }
  bool posted = false;
  // Conflicts hold back the post even though the version wins them. The request still succeeds
  // then, with the conflicts reported and the post answered as not done, so clients must read both
  // members.
  if (with_post_ && !has_conflicts) {
    // The reconcile has already succeeded at this point, yet a failed post fails the whole
    // request, and the answer's members below are not set.
    if (const HRESULT hr = version->Post(); FAILED(hr)) {
      Log().Error("{}", DescribeFailure(hr));
      return hr;
    }
    posted = true;
  }
  version->ReleaseServiceSession();
  Log().Log(LogLevel::kDetail, LogCode::kDetail, "Returned moment: {:f}", static_cast<double>(version->Moment()));
  result.Remove(RequestKey::kSuccess);
  result.Set(RequestKey::kHasConflicts, has_conflicts);
  result.Set(RequestKey::kMoment, version->Moment());
  result.Set(RequestKey::kDidPost, posted);
  result.Set(RequestKey::kSuccess, true);
  return S_OK;
}

}  // namespace zandrel
