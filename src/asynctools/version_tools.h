#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "asynctools/request_tool.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geometry/spatial_reference.h"
#include "platform/stocktools/time_zone.h"

// The requests of a feature service about its branch versions: what changed in one, reconciling it with the default,
// and posting it.
namespace zandrel {

// Which layer of the service shows which dataset, from the request context's "layerIdToDatasetIds".
using LayerDatasets = std::map<int, int64_t>;
HRESULT ReadLayerDatasets(const JsonObject& request_context, LayerDatasets& layers);

// Converts date fields of a row from UTC to the clock of a time zone: {"fields": ["seen"], "timeZone": "Europe/Oslo"}.
struct TimeValueTransformer {
  std::vector<std::string> fields;
  TimeZone zone;
};
HRESULT DeserializeTimeValueTransformer(const JsonObject& json, TimeValueTransformer& transformer);
// GDB_E_FIELD_NOT_FOUND for a field that the table lacks, GDB_E_INVALID_REQUEST_VALUE for one that holds no dates.
HRESULT ApplyTimeValueTransformer(const TimeValueTransformer& transformer, const Table& table, Row& row);
using TransformersByLayer = std::map<int, std::vector<TimeValueTransformer>>;

class GPDifferencesAsync final : public RequestTool {
 public:
  static constexpr ClassInfo kClass{"GPDifferencesAsync", "{B7077278-E63E-4A77-84D2-18A5608765C8}"_guid};

  // Its clients read a request that cannot be read from the run's failure too, and a cancel after the work from the
  // answer alone.
  explicit GPDifferencesAsync(IUnknown* outer)
      : RequestTool(outer, kClass, "Differences", "List what changed in a branch version",
                    {.service_url = true,
                     .version = true,
                     .start_stamp = false,
                     .refusal = FailureEnding::kAnsweredAndFailed,
                     .late_cancel_answered = true}) {}

 private:
  HRESULT ReadRequest(const RequestInput& input) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
  HRESULT OpenComparedVersion(VersionCatalog& catalog, const GUID& guid, VersionPtr& version, bool& is_default) const;
  HRESULT ChooseMoments(Version& version, bool is_default);
  HRESULT AddLayer(Version& version, int layer_id, const std::string& table_name,
                   const std::vector<TimeValueTransformer>& transformers, JsonArray& layers);

  GUID session_;
  double moment_ = 0;
  double from_moment_ = 0;
  DifferencesResultType result_type_ = DifferencesResultType::kObjectIds;
  std::set<int> layers_;
  std::optional<SpatialReference> out_sr_;
  int64_t from_ = 0;
  int64_t to_ = 0;
};

// Rows to post, by layer, in the order of the request; duplicates stay.
using RowsByLayer = std::map<int, std::vector<int64_t>>;

class GPPostVersionAsync final : public RequestTool {
 public:
  static constexpr ClassInfo kClass{"GPPostVersionAsync", "{BE357278-E63E-4A77-84D2-18A5608765C8}"_guid};

  // A malformed list of rows fails the run and is not answered: so its clients have always read it. A cancel seen after
  // the post keeps the answer, and fails the run: the post is saved, which an error response would deny.
  explicit GPPostVersionAsync(IUnknown* outer)
      : RequestTool(outer, kClass, "Post", "Post a branch version into the default",
                    {.privileges = true,
                     .service_url = true,
                     .version = true,
                     .start_stamp = false,
                     .refusal = FailureEnding::kFailed}) {}

 private:
  HRESULT ReadRequest(const RequestInput& input) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;
  HRESULT SelectRows(VersionCatalog& catalog, const LayerDatasets& layers, PostSelection& selection) const;

  GUID session_;
  RowsByLayer rows_;
};

class GPReconcileVersionAsync final : public RequestTool {
 public:
  static constexpr ClassInfo kClass{"GPReconcileVersionAsync", "{BE777278-E63E-4A77-84D2-18A5608765C8}"_guid};

  explicit GPReconcileVersionAsync(IUnknown* outer)
      : RequestTool(outer, kClass, "Reconcile", "Reconcile a branch version with the default",
                    {.privileges = true, .service_url = true, .version = true}) {}

 private:
  HRESULT ReadRequest(const RequestInput& input) override;
  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
               JsonObject& result) override;

  GUID session_;
  bool abort_if_conflicts_ = false;
  ConflictDetection detection_ = ConflictDetection::kByObject;
  bool with_post_ = false;
};

}  // namespace zandrel
