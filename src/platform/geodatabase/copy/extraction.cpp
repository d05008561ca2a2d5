/*
 * Copies the datasets that a ReplicaDescription lists from one workspace into another, as one
 * unit: a failure while copying removes what was made so far. Target names are settled first, then
 * tables are copied through ConvertTable with the rows that the description selects, and
 * relationship classes follow, since they refer to the copies by name. The description is both
 * input and output: the final dataset names and field names are written back into it. Extraction
 * does not widen the description itself, so a caller who wants attachments and relationships along
 * has to expand it beforehand.
 */
#include "platform/geodatabase/copy/extraction.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geodatabase/copy/field_map.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/internal/sql_dialect.h"

namespace zandrel {
namespace {

// The pointer goes into the `datasets` vector and is valid only until an entry is added.
ReplicaDataset* FindEntry(ReplicaDescription& description, std::string_view name) {
  const auto found = std::ranges::find_if(description.datasets,
                                          [&](const ReplicaDataset& entry) { return IsSameDataset(entry.name, name); });
  return found == description.datasets.end() ? nullptr : &*found;
}

bool Excludes(const ReplicaDataset& entry, std::string_view field) {
  return std::ranges::any_of(entry.excluded_fields, [&](const std::string& name) { return EqualsNoCase(name, field); });
}

// "points and polygons", of one kind or more.
std::string KindNames(const std::set<GeometryType>& kinds) {
  std::vector<std::string> names;
  for (const GeometryType kind : kinds) {
    switch (kind) {
      case GeometryType::kPoint:
        names.push_back("points");
        break;
      case GeometryType::kMultipoint:
        names.push_back("multipoints");
        break;
      case GeometryType::kPolyline:
        names.push_back("lines");
        break;
      case GeometryType::kPolygon:
      case GeometryType::kEnvelope:
        names.push_back("polygons");
        break;
      case GeometryType::kNull:
        names.push_back("other shapes");
        break;
    }
  }
  // A polygon and an envelope both give "polygons"; the repeat is dropped when the two stand side
  // by side in the set's order.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Needs at least one kind. Three names come out as "points, lines and polygons": the last is set
  // apart and the others are joined by commas.
  std::string text = names.back();
  if (names.size() > 1) text = Join(std::vector<std::string>(names.begin(), names.end() - 1), ", ") + " and " + text;
  return text;
}

// A feature class of a file geodatabase or a shapefile holds one kind of shape, and the managed geodatabase serves each
// of its feature classes as one. A source whose fields name none, as a GeoPackage layer of the generic type does whose
// shapes are of several kinds, is refused with the kinds that it holds; one without a shape to take its kind from is
// refused saying so, where the new table could not be made and the store said only that its type was not supported.
HRESULT RequireOneKindOfShape(Table& table, const Workspace& target) {
  const int shape = table.ShapeIndex();
  if (shape < 0 || table.GetGeometryDef().type != GeometryType::kNull) return S_OK;
  constexpr WorkspaceKind kOneKindEach[] = {WorkspaceKind::kFileGeodatabase, WorkspaceKind::kShapefile,
                                            WorkspaceKind::kEnterprise};
  if (std::ranges::find(kOneKindEach, target.Kind()) == std::end(kOneKindEach)) return S_OK;
  // No row condition is set, so the shapes of the whole table count, including those of rows that
  // the description would not select.
  QueryFilter filter;
  filter.sub_fields = {table.GetFields()[shape].name};
  Cursor cursor;
  RETURN_IF_FAILED(table.Search(filter, cursor));
  std::set<GeometryType> kinds;
  RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
    const auto* geometry = std::get_if<Geometry>(&row[shape]);
    if (geometry && !geometry->IsEmpty()) kinds.insert(geometry->Type());
    return S_OK;
  }));
  // The managed geodatabase keeps a table of no kind of shape, as a snapshot of a table whose rows were all deleted is.
  if (kinds.empty() && target.Kind() != WorkspaceKind::kEnterprise) {
    return Fail(E_FAIL,
                "'{}' is of no one kind of shape, and holds no shape to take its kind from: a feature class holds one "
                "kind of shape. Give the layer its kind of shape, and use it.",
                table.Name());
  }
  // One kind is fine, and so is none for the managed geodatabase, the only target that gets here
  // with an empty set.
  if (kinds.size() < 2) return S_OK;
  return Fail(E_FAIL,
              "'{}' holds {}, and a feature class holds one kind of shape: put each kind into a layer of its own, and "
              "use those.",
              table.Name(), KindNames(kinds));
}

// A row is copied only if its `foreign_key` holds the `primary_key` of a row that was copied from `owner`.
struct Dependency {
  std::string owner;
  std::string primary_key;
  std::string foreign_key;
};

// Serves a single extraction. It holds references to the workspaces and the description, which
// must outlive it, and remembers what it has made so that it can be taken back.
class Extraction {
 public:
  Extraction(Workspace& source, ReplicaDescription& description, Workspace& target, ITrackCancel* cancel)
      : source_(source), description_(description), target_(target), cancel_(cancel) {}

  HRESULT Run() {
    // Comes first because both the naming of attachments and the choice of their rows look into
    // `relationships_`. A failure here or in the naming needs no removal, as nothing has been made
    // yet.
    RETURN_IF_FAILED(GetRelationshipClasses(source_, relationships_));
    RETURN_IF_FAILED(ResolveTargetNames());
    const HRESULT hr = CopyAll();
    if (FAILED(hr)) RemoveCopies();
    return hr;
  }

 private:
  HRESULT CopyAll() {
    for (ReplicaDataset& entry : description_.datasets) {
      // The order of the entries does not matter for the rows of attachments: their owners' keys
      // are read from the source, not from the copies.
      if (entry.type != DatasetType::kRelationshipClass) RETURN_IF_FAILED(CopyTable(entry, OwnersOf(entry)));
    }
    for (const RelationshipClass& relationship : relationships_) RETURN_IF_FAILED(CopyRelationship(relationship));
    return S_OK;
  }

  // Relationship classes first, since a table is not deleted while one names it.
  void RemoveCopies() {
    const PreservedErrorInfo preserved;
    // Failures of the removal are ignored, so Run still returns the result of the copy that
    // failed.
    for (const std::string& name : made_relationships_) IgnoreFailure(DeleteRelationshipClass(target_, name));
    for (const TablePtr& table : made_tables_) {
      DatasetName found;
      // Looked up before it is deleted, because the table of a relationship class stands in both
      // lists and may already be gone with its class.
      if (target_.FindDataset(table->StoredName(), DatasetType::kAny, found) == S_OK) IgnoreFailure(table->Delete());
    }
    made_tables_.clear();
  }

  // Attachments are named after their owner's copy.
  std::string WantedName(const ReplicaDataset& entry) {
    if (!entry.target_name.empty()) return entry.target_name;
    for (const RelationshipClass& r : relationships_) {
      const ReplicaDataset* owner = r.is_attachment ? FindEntry(description_, r.origin) : nullptr;
      if (!owner || owner->target_name.empty()) continue;
      if (IsSameDataset(r.destination, entry.name)) return owner->target_name + "__ATTACH";
      if (IsSameDataset(r.name, entry.name)) return owner->target_name + "__ATTACHREL";
    }
    return ParseTableName(entry.name).table;
  }

  HRESULT ResolveTargetNames() {
    std::vector<DatasetName> existing;
    RETURN_IF_FAILED(target_.GetDatasetNames(DatasetType::kAny, existing));
    // Compared without regard to case, and filled with the target's present names as well as each
    // name given out below, so two entries cannot get the same one.
    std::set<std::string, LessNoCase> taken;
    for (const DatasetName& dataset : existing) taken.insert(ParseTableName(dataset.name).table);
    for (ReplicaDataset& entry : description_.datasets) {
      const std::string base = FieldChecker(target_.Kind()).ValidateTableName(WantedName(entry));
      entry.target_name = base;
      // insert() both tests and reserves the name. With "roads" and "Roads_1" taken, "Roads"
      // fails, "Roads_1" fails, and "Roads_2" is kept.
      for (int number = 1; !taken.insert(entry.target_name).second; ++number) {
        entry.target_name = fmt::format("{}_{}", base, number);
      }
    }
    return S_OK;
  }

  // Gives a dependency only when the owner is extracted too. Otherwise the result is empty, and an
  // attachment table is copied by its own filter alone.
  std::vector<Dependency> OwnersOf(const ReplicaDataset& entry) {
    for (const RelationshipClass& r : relationships_) {
      if (r.is_attachment && IsSameDataset(r.destination, entry.name) && FindEntry(description_, r.origin)) {
        return {{r.origin, r.origin_primary_key, r.origin_foreign_key}};
      }
    }
    return {};
  }

  QueryFilter RowFilter(const ReplicaDataset& entry) const {
    // A list of IDs that is set but empty selects no rows, whereas the plain filter of the next
    // case sets no list and selects them all.
    if (entry.rows_type == RowsType::kNone) return {.object_ids = std::vector<int64_t>()};
    if (entry.rows_type == RowsType::kAll) return {};
    return {.where = entry.definition_query,
            .geometry = entry.use_geometry ? description_.geometry : Geometry(),
            .relation = description_.relation,
            .object_ids = entry.selection};
  }

  HRESULT ReadCopiedKeys(const Dependency& dependency, std::unordered_set<std::string>& keys) {
    TablePtr owner;
    Cursor cursor;
    // The same filter that copies the owner, so the keys are those of the rows it selects. The
    // entry must exist, which holds because dependencies are made only for datasets found in the
    // description.
    QueryFilter filter = RowFilter(*FindEntry(description_, dependency.owner));
    filter.sub_fields = {dependency.primary_key};
    RETURN_IF_FAILED(source_.OpenTable(dependency.owner, owner));
    RETURN_IF_FAILED(owner->Search(filter, cursor));
    const int key = owner->FindField(dependency.primary_key);
    return cursor.ForEach([&](const Row& row) {
      // Keys are compared by their SQL literal, here and in CopyTable, so one set serves keys of
      // different field types. A null in the owner gives no key to match.
      if (!IsNull(row[key])) keys.insert(SqlLiteral({}, row[key]));
      return S_OK;
    });
  }

  HRESULT CopyTable(ReplicaDataset& entry, const std::vector<Dependency>& dependencies) {
    TablePtr table;
    RETURN_IF_FAILED(source_.OpenTable(entry.name, table));
    RETURN_IF_FAILED(RequireOneKindOfShape(*table, target_));
    std::vector<std::pair<int, std::unordered_set<std::string>>> allowed_keys;
    for (const Dependency& dependency : dependencies) {
      const int key = table->FindField(dependency.foreign_key);
      // The set is built in place, the 0 being its initial bucket count, and filled before the
      // vector can grow again. A table without the foreign key field is not restricted by that
      // dependency.
      if (key >= 0) RETURN_IF_FAILED(ReadCopiedKeys(dependency, allowed_keys.emplace_back(key, 0).second));
    }

    Conversion conversion{.filter = RowFilter(entry), .cancel = cancel_};
    conversion.filter.output_spatial_reference = description_.spatial_reference;
    for (const Field& field : table->GetFields()) {
      // The object ID stays even if it is listed as excluded. It also keeps the list from being
      // empty, which ConvertTable would take as a wish for every field.
      if (field.type == FieldType::kOID || !Excludes(entry, field.name))
        conversion.filter.sub_fields.push_back(field.name);
    }
    // Every dependency must be met, and with none each row passes. For a relationship table whose
    // origin keys are 1 and 2 and whose destination key is 5, the row (1, 5) is copied and (1, 6)
    // is not.
    conversion.accept = [&](const Row& row) {
      return std::ranges::all_of(
          allowed_keys, [&](const auto& keys) { return keys.second.contains(SqlLiteral({}, row[keys.first])); });
    };
    ConversionResult copy;
    const HRESULT converted = ConvertTable(*table, target_, entry.target_name, conversion, copy);
    // Recorded before the result is checked, since ConvertTable can fail after it has created the
    // table, and RemoveCopies has to know of it then too.
    if (copy.table) made_tables_.push_back(copy.table);
    RETURN_IF_FAILED(converted);
    // ConvertTable reports success even when the new table refused rows. Here a single refused row
    // fails the whole extraction, so no incomplete copy is left.
    if (!copy.rejected_rows.empty()) {
      return Fail(GDB_E_INVALID_VALUE, "{} rows of '{}' could not be copied, the first being row {}.",
                  copy.rejected_rows.size(), table->Name(), copy.rejected_rows.front());
    }
    entry.field_names.clear();
    FieldMap pairs = SetupFieldMap(table->GetFields(), copy.table->GetFields());
    // Puts the pairs into the field order of the copy. Each pair then holds the new name first and
    // the source's name second.
    std::ranges::sort(pairs, {}, &FieldMapping::target);
    for (const FieldMapping& pair : pairs) {
      entry.field_names.emplace_back(copy.table->GetFields()[pair.target].name, table->GetFields()[pair.source].name);
    }
    return CopyProperties(*table, *copy.table);
  }

  HRESULT CopyProperties(Table& table, Table& copy) const {
    if (table.IsRegisteredAsVersioned() && target_.IsGeodatabase()) RETURN_IF_FAILED(copy.RegisterAsVersioned(true));
    std::string metadata;
    RETURN_IF_FAILED(table.GetMetadata(metadata));
    if (!metadata.empty()) RETURN_IF_FAILED(copy.SetMetadata(metadata));

    EditorTracking tracking = table.Definition().editor_tracking;
    for (std::string* field :
         {&tracking.creator_field, &tracking.creation_date_field, &tracking.editor_field, &tracking.edit_date_field}) {
      // A tracking field that did not come along, for example because it was excluded, is dropped
      // from the settings; the others stay in use.
      if (copy.FindField(*field) < 0) field->clear();
    }
    return tracking.IsEnabled() && target_.IsGeodatabase() ? copy.SetEditorTracking(tracking) : S_OK;
  }

  HRESULT CopyRelationship(const RelationshipClass& r) {
    ReplicaDataset* entry = FindEntry(description_, r.name);
    const ReplicaDataset* origin = FindEntry(description_, r.origin);
    const ReplicaDataset* destination = FindEntry(description_, r.destination);
    if (!entry || entry->type != DatasetType::kRelationshipClass) return S_OK;
    if (r.HasTable()) {
      std::vector<Dependency> ends;
      // Each end that is extracted limits the rows; an end that is not sets no limit.
      if (origin) ends.push_back({r.origin, r.origin_primary_key, r.origin_foreign_key});
      if (destination) ends.push_back({r.destination, r.destination_primary_key, r.destination_foreign_key});
      RETURN_IF_FAILED(CopyTable(*entry, ends));
    }
    // With one end absent there is nothing to relate, but a relationship's own table has been
    // copied above and stays as a plain table.
    if (!origin || !destination || !target_.IsGeodatabase()) return S_OK;

    RelationshipClass copy = r;
    copy.name = entry->target_name;
    copy.origin = origin->target_name;
    copy.destination = destination->target_name;
    // A relationship with a table is set up on the copy just made, which already holds its rows;
    // one without is created from the key fields alone.
    const HRESULT hr =
        r.HasTable() ? SetupRelationshipClassOnTable(target_, copy) : CreateRelationshipClass(target_, copy);
    if (SUCCEEDED(hr)) made_relationships_.push_back(copy.name);
    // A key field that the copies lack, such as an excluded one, costs only the relationship
    // class; the copied tables are kept.
    return hr == GDB_E_FIELD_NOT_FOUND ? S_OK : hr;
  }

  Workspace& source_;
  ReplicaDescription& description_;
  Workspace& target_;
  ITrackCancel* cancel_;
  std::vector<RelationshipClass> relationships_;
  std::vector<TablePtr> made_tables_;
  std::vector<std::string> made_relationships_;
};

}  // namespace

HRESULT ExpandReplicaDatasets(Workspace& source, ReplicaDescription& description) {
  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(GetRelationshipClasses(source, relationships));
  for (const RelationshipClass& r : relationships) {
    if (!FindEntry(description, r.origin)) continue;
    // The attachment table is added before the test below, which then finds it and adds the
    // relationship class as well. Entries are searched for anew each time, since adding one may
    // move the others.
    if (r.is_attachment && !FindEntry(description, r.destination)) description.datasets.push_back({r.destination});
    if (FindEntry(description, r.destination) && !FindEntry(description, r.name)) {
      description.datasets.push_back({r.name, DatasetType::kRelationshipClass});
    }
  }
  return S_OK;
}

HRESULT ResolveNameConflicts(Workspace& target, ReplicaDescription& description) {
  std::vector<DatasetName> existing;
  RETURN_IF_FAILED(target.GetDatasetNames(DatasetType::kAny, existing));
  std::set<std::string, LessNoCase> taken;
  for (const DatasetName& dataset : existing) taken.insert(ParseTableName(dataset.name).table);
  for (ReplicaDataset& entry : description.datasets) {
    // Entries without a target name are left for the extraction to name. The rest get the same
    // numbering as there, but their names are not passed through FieldChecker.
    if (entry.target_name.empty()) continue;
    const std::string base = entry.target_name;
    for (int number = 1; !taken.insert(entry.target_name).second; ++number) {
      entry.target_name = fmt::format("{}_{}", base, number);
    }
  }
  return S_OK;
}

// On success the description tells how datasets and fields are named in the target. After a
// failure the copies are removed, but names already written into the description remain.
HRESULT ExtractData(Workspace& source, ReplicaDescription& description, Workspace& target, ITrackCancel* cancel) {
  return Extraction(source, description, target, cancel).Run();
}

}  // namespace zandrel
