/*
 * Works out which datasets of one extracted database are to be copied and under which names, and
 * later records the copies' field names on the mappings. CreateReplicaDescription starts from the
 * dataset mappings, then hands the list to one of two routes, which add related datasets, prefix
 * or validate the target names and resolve conflicts last. The list has to be complete before
 * names are handled, since a dataset added later would miss those steps. SetFieldNameMaps stands
 * apart, as it needs copies that the mappings already point at.
 */
#include "publishing/mapservice/data/replica_descriptions.h"

#include <algorithm>

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "portal/publishing/dataset_output.h"
#include "publishing/mapservice/data/target_names.h"
#include "publishing/sdmapping/pub_sd.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr LogCode kCreateBegin{23846};
constexpr LogCode kCreateEnd{23847};

// Compares names only and ignores the type, so an entry of another type under the same name counts
// as listed.
bool IsListed(const std::vector<ReplicaDataset>& datasets, std::string_view name) {
  return std::ranges::any_of(datasets, [&](const ReplicaDataset& entry) { return IsSameDataset(entry.name, name); });
}

// The datasets of the database, as the extracted copy names them.
HRESULT CreateReplicaDatasets(ISDDatabaseMapping& database, std::vector<ReplicaDataset>& datasets) {
  ComPtr<IEnumSDDatasetMapping> mappings;
  RETURN_IF_FAILED(database.EnumDatasetMappings(mappings));
  ComPtr<ISDDatasetMapping> mapping;
  while (mappings->Next(mapping) == S_OK && mapping) {
    std::optional<WorkspaceDatasetName> extracted;
    RETURN_IF_FAILED(mapping->get_ExtractedDataset(extracted));
    // One missing dataset ends the whole description, rather than leaving a mapping for which
    // nothing would be copied.
    if (!extracted) return Fail(E_UNEXPECTED, "A dataset of the definition was not found in its extracted copy.");
    datasets.push_back({.name = extracted->dataset.name, .type = extracted->dataset.type});
  }
  return S_OK;
}

void LogDatasets(std::string_view tag, std::string_view caption, const std::vector<ReplicaDataset>& datasets) {
  PortalUtils::LogDatasetsToPublish(ServerLogger(tag), LogLevel::kScope, caption, datasets);
}

HRESULT CreateExpanded(const MapServiceData& data, Workspace& source, ReplicaDescription& description) {
  constexpr std::string_view kTag = "SDMapServicePublisher.CreateReplicaDescriptionExpanded";
  LogDatasets(kTag, "Datasets to expand.", description.datasets);
  // Expansion comes first so that the datasets it adds have their names validated and their
  // conflicts resolved like the others.
  RETURN_IF_FAILED(ExpandReplicaDatasets(source, description));
  RETURN_IF_FAILED(PubSD::ValidateTargetNames(*data.managed, description.datasets));
  LogDatasets(kTag, "Expanded datasets.", description.datasets);
  RETURN_IF_FAILED(ResolveNameConflicts(*data.managed, description));
  LogDatasets(kTag, "Conflict-resolved datasets.", description.datasets);
  return S_OK;
}

HRESULT CreateSimpleFeatures(const MapServiceData& data, Workspace& source, ReplicaDescription& description) {
  constexpr std::string_view kTag = "SDMapServicePublisher.CreateReplicaDescriptionSimpleFeatures";
  constexpr ServerLogger log(kTag);
  LogDatasets(kTag, "Datasets to expand.", description.datasets);
  log.Detail("Expanding relationship classes.");
  RETURN_IF_FAILED(ExpandRelationshipClasses(source, description.datasets));
  if (data.output_is_zds) {
    log.Detail("Using zdsFS. Getting renaming options.");
    RenamingOptions options;
    RETURN_IF_FAILED(GetDatasetRenamingOptions(data, options));
    if (options.prefix_with_service_name) {
      log.Detail("Using zdsFS - renaming and validating the table names.");
      // The length goes on as it was read: -1 makes PrefixDatasetsWithServiceName use its own
      // default. Names are validated there one by one, so this branch does without
      // ValidateTargetNames.
      RETURN_IF_FAILED(PrefixDatasetsWithServiceName(data, description.datasets, options.max_length));
    } else {
      log.Detail("Using zdsFS - only validating the table names (no renaming).");
      RETURN_IF_FAILED(PubSD::ValidateTargetNames(*data.managed, description.datasets));
    }
  } else {
    log.Detail("Using cvFS - validating table names (no renaming).");
    RETURN_IF_FAILED(PubSD::ValidateTargetNames(*data.managed, description.datasets));
  }
  LogDatasets(kTag, "Expanded datasets.", description.datasets);
  log.Detail("Resolve name conflicts using the destination workspace.");
  // Prefixing keeps names apart only within this one list. Clashes with what the managed
  // geodatabase holds are left to this step, which therefore has to come after the last renaming.
  RETURN_IF_FAILED(ResolveNameConflicts(*data.managed, description));
  LogDatasets(kTag, "Conflict-resolved datasets.", description.datasets);
  return S_OK;
}

}  // namespace

HRESULT CreateReplicaDescription(const MapServiceData& data, ISDDatabaseMapping& database, Workspace& source,
                                 bool portal_feature_service, ReplicaDescription& description) {
  constexpr ServerLogger log("SDMapServicePublisher.CreateReplicaDescription");
  const ScopedMethodLogger scope(
      log, ScopedMethodLogger::Line{kCreateBegin, LoadString(StringId::kCreateReplicaDescriptionStarting)},
      {kCreateEnd, LoadString(StringId::kCreateReplicaDescriptionEnding)});
  // Clears what the caller passed in, because the steps below append to the list.
  description = {};
  // Both routes dereference the managed geodatabase without a check of their own.
  if (!data.managed) return Fail(E_UNEXPECTED, "There is no managed geodatabase to copy the data into.");
  RETURN_IF_FAILED(CreateReplicaDatasets(database, description.datasets));
  return portal_feature_service ? CreateSimpleFeatures(data, source, description)
                                : CreateExpanded(data, source, description);
}

HRESULT ExpandRelationshipClasses(Workspace& source, std::vector<ReplicaDataset>& datasets) {
  // The loop walks a snapshot because push_back may reallocate the list and invalidate its
  // iterators. It also keeps the expansion to one level: an attachment table added here is not
  // searched for relationships in turn.
  const std::vector<ReplicaDataset> copied = datasets;
  for (const ReplicaDataset& entry : copied) {
    // Entries of these two types are not tables, so there is nothing to open and ask for
    // relationships.
    if (entry.type == DatasetType::kRelationshipClass || entry.type == DatasetType::kFeatureDataset) continue;
    TablePtr table;
    RETURN_IF_FAILED(source.OpenTable(entry.name, table));
    std::vector<RelationshipClass> relationships;
    // Asking for the origin role alone meets a class from one end. With both ends listed, asking
    // for either role would find it twice and append it twice.
    RETURN_IF_FAILED(GetRelationshipClasses(*table, RelationshipRole::kOrigin, relationships));
    for (const RelationshipClass& r : relationships) {
      // An attachment class brings its table along even if the definition does not list it.
      // Another class is added only when its destination is listed too: with A and B listed, a
      // class from A to B is appended, and one from A to an unlisted C is left out.
      if (r.is_attachment) {
        if (!IsListed(copied, r.name)) datasets.push_back({r.name, DatasetType::kRelationshipClass});
        if (!IsListed(copied, r.destination)) datasets.push_back({r.destination, DatasetType::kTable});
      } else if (IsListed(copied, r.destination) && !IsListed(copied, r.name)) {
        datasets.push_back({r.name, DatasetType::kRelationshipClass});
      }
    }
  }
  return S_OK;
}

HRESULT SetFieldNameMaps(ISDDatabaseMapping& database) {
  ComPtr<IEnumSDDatasetMapping> mappings;
  RETURN_IF_FAILED(database.EnumDatasetMappings(mappings));
  for (ComPtr<ISDDatasetMapping> mapping; mappings->Next(mapping) == S_OK && mapping;) {
    std::optional<ReplicaDataset> copy;
    RETURN_IF_FAILED(mapping->get_RepDS(copy));
    // A mapping without a copy has no field names to receive and is passed over without an error.
    if (!copy) continue;
    const ComPtr<ISDDatasetMappingImpl> dataset = QueryAs<ISDDatasetMappingImpl>(mapping.Get());
    if (!dataset) return Fail(E_NOINTERFACE, "A dataset mapping cannot be given the names of its copy's fields.");
    std::vector<FieldNamePair> fields;
    // The pairs keep the order of the map's entries: the published name first, then the source
    // field whose values it holds.
    for (const auto& [published, source] : copy->field_names) fields.push_back({published, source});
    RETURN_IF_FAILED(dataset->put_FieldNameMap(std::move(fields)));
  }
  return S_OK;
}

}  // namespace zandrel
