#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/row.h"
#include "platform/geodatabase/workspace.h"

// A parcel fabric: records, the parcels of each parcel type (a polygon class and its line class), the points at the
// parcels' corners and the connection lines between points. Parcels and lines carry the record that created them and
// the one that retired them; a line carries its measured direction (degrees clockwise from north) and distance, and a
// point may be fixed. The definition is an item of the catalog (docs/formats.md). Every operation edits the
// tables of the workspace that it was opened on, so that an edit session of a version holds all of them, and an
// unsaved one undoes them.
namespace zandrel {

// The dataset type of a parcel fabric in a dataset lookup.
inline constexpr int kParcelFabricDatasetType = static_cast<int>(DatasetType::kParcelFabric);

struct ParcelType {
  std::string name;
  std::string polygons;  // The polygon class.
  std::string lines;     // Its line class.
};

struct ParcelFabricDefinition {
  std::string name;
  std::string feature_dataset;
  std::string records;
  std::vector<ParcelType> types;
  std::string points;
  std::string connections;
  SpatialReference reference;
  double xy_tolerance = 0.001;
};

// {"name", "featureDataset", "records", "parcelTypes": [{"name", "polygons", "lines"}], "points", "connectionLines",
// "xyTolerance"}; the class names default from the fabric's and the types' names.
HRESULT ParcelFabricDefinitionFromJson(const JsonObject& json, ParcelFabricDefinition& definition);
JsonObject ToJson(const ParcelFabricDefinition& definition);

// A parcel (or a line) of a fabric, named by its GlobalID, optionally with its parcel type: {"type", "globalId"}.
struct ParcelFeature {
  std::string type;  // Empty: any parcel type.
  GUID global_id;
};
HRESULT ParcelFeatureFromJson(const JsonObject& json, ParcelFeature& feature);
using ParcelFeatures = std::vector<ParcelFeature>;

// Values for fields of new parcels, by field name. Read from nothing it holds none.
struct AttributeOverrides {
  std::vector<std::pair<std::string, JsonValue>> values;
};
HRESULT AttributeOverridesFromJson(const JsonObject* json, AttributeOverrides& overrides);

// A subtype of a request that leaves the parcels' subtype as it is; a copy of lines that was given none says
// kSubtypeNotGiven.
inline constexpr int kKeepSubtype = -1;
inline constexpr int kSubtypeNotGiven = -1000;

// What a copy of lines takes from its parents, and does to them.
struct CopyLinesOptions {
  bool mark_parent_as_historic = false;
  bool use_source_line_attributes = false;     // The measured direction and distance; else those of the shape.
  bool use_source_polygon_attributes = false;  // The parent's name.
};

// How a clip treats the area that a clipping parcel takes from a parent.
enum class ClipOption { kPreserveArea = 0, kDiscardArea = 1, kPreserveBothAreasSplit = 2 };

enum class AdjustmentType { kConsistencyCheck = 0, kWeightedLeastSquares = 1 };

struct ParcelNetwork;
struct AdjustmentSolution;

class ParcelFabric {
 public:
  // Makes the fabric's tables and its definition; E_ALREADYEXISTS for a name that is taken, before anything is made. A
  // failure takes away the tables that were made.
  static HRESULT Create(const WorkspacePtr& workspace, const ParcelFabricDefinition& definition,
                        std::shared_ptr<ParcelFabric>& fabric);
  // Takes the fabric's tables and its definition away, outside an edit session.
  HRESULT Delete();
  // GDB_E_DATASET_NOT_FOUND when the workspace has no such fabric; an empty feature dataset matches any.
  static HRESULT Open(const WorkspacePtr& workspace, std::string_view feature_dataset, std::string_view name,
                      std::shared_ptr<ParcelFabric>& fabric);

  const ParcelFabricDefinition& Definition() const { return definition_; }
  // A new record, by name; its GlobalID.
  HRESULT AddRecord(std::string_view name, GUID& record);

  // The operations. A record is refused as the zero GUID where one is needed; an unknown record, parcel type or
  // parcel is GDB_E_INVALID_REQUEST_VALUE, and so is a historic parcel that a merge, clip or transfer would retire.
  HRESULT AssignFeaturesToRecord(const ParcelFeatures& features, const GUID& record, bool retired);
  HRESULT ChangeParcelType(const ParcelFeatures& parcels, std::string_view type, int subtype);
  HRESULT CopyLinesToParcelType(const ParcelFeatures& parents, const GUID& record, const CopyLinesOptions& options,
                                std::string_view type, int subtype, const AttributeOverrides& overrides);
  HRESULT ClipParcels(const ParcelFeatures& parents, const GUID& record, const ParcelFeatures& clipping,
                      const Geometry& clipping_geometry, ClipOption option, int default_area_unit);
  HRESULT TransferParcel(const ParcelFeature& transfer, const ParcelFeatures& sources, const ParcelFeatures& targets,
                         const GUID& record, int default_area_unit);
  HRESULT CreateSeeds(const Geometry& extent, const GUID& record);
  HRESULT ReconstructFromSeeds(const Geometry& extent, int& parcels_made);
  HRESULT DeleteParcels(const ParcelFeatures& parcels);
  HRESULT DuplicateParcels(const ParcelFeatures& parcels, std::string_view type, int subtype, int repeat_count,
                           std::string_view update_field, int start_value, int increment, const GUID& record);
  HRESULT MergeParcels(const std::optional<ParcelFeatures>& parents, const GUID& record, std::string_view type,
                       const GUID& merge_into, int default_area_unit, const AttributeOverrides& overrides);
  HRESULT ReassignFeaturesToRecord(const GUID& source, const GUID& target, bool delete_source);
  HRESULT UpdateParcelHistory(const ParcelFeatures& features, bool set_as_historic, const GUID& record);
  // A null list is the whole fabric, here and in the build.
  HRESULT SetParcelLineLabelPositions(const std::optional<ParcelFeatures>& parcels);
  HRESULT Build(const Geometry& extent, const GUID& record);
  HRESULT AnalyzeByLeastSquares(const std::optional<ParcelFeatures>& parcels, AdjustmentType type,
                                double convergence_tolerance, ITrackCancel* cancel, std::string& summary);
  HRESULT ApplyLeastSquaresAdjustment(double movement_tolerance, bool update_attributes, ITrackCancel* cancel,
                                      int& points_moved);

 private:
  struct Parcel {
    size_t type = 0;  // Its parcel type's place in the definition.
    Row row;
    int64_t object_id = 0;
    std::string global_id;
    Geometry shape;
  };
  ParcelFabric(WorkspacePtr workspace, ParcelFabricDefinition definition)
      : workspace_(std::move(workspace)), definition_(std::move(definition)) {}
  static HRESULT CreateTables(Workspace& workspace, const ParcelFabricDefinition& definition,
                              std::vector<TablePtr>& made);
  HRESULT OpenTables();
  // GDB_E_FIELD_NOT_FOUND for a class that lacks one of the fields that the fabric makes, but the flag of the
  // adjustment's lines.
  HRESULT RequireFields() const;
  // A shape of a request in the fabric's spatial reference: a client may give it in another.
  HRESULT InFabric(const Geometry& shape, Geometry& projected) const;
  HRESULT RequireRecord(const GUID& record, std::string_view what);
  HRESULT FindType(std::string_view name, size_t& index) const;
  HRESULT FindParcel(const ParcelFeature& feature, Parcel& parcel);
  HRESULT FindParcels(const ParcelFeatures& features, std::vector<Parcel>& parcels);
  // The active parcels, or with the historic ones too.
  HRESULT AllParcels(std::vector<Parcel>& parcels, bool with_historic = false);
  HRESULT RequireActive(const std::vector<Parcel>& parcels) const;
  // GDB_E_INVALID_REQUEST_VALUE for a field that the type lacks, or that the fabric keeps itself.
  HRESULT CheckOverrides(size_t type, const AttributeOverrides& overrides) const;
  HRESULT InsertParcel(size_t type, const Geometry& shape, const GUID& record, std::string_view name,
                       const AttributeOverrides& overrides, int64_t& object_id);
  HRESULT Retire(const Parcel& parcel, const GUID& record);
  HRESULT UpdateParcelShape(const Parcel& parcel, const Geometry& shape);
  HRESULT WriteBoundaryLines(size_t type, const Geometry& shape, const GUID& record);
  HRESULT WriteCornerPoints(const Geometry& shape);
  HRESULT LinesOf(const Parcel& parcel, std::vector<int64_t>& line_ids);
  // Copies the active lines of a parcel into the line class of a parcel type, under the record.
  HRESULT CopyLines(const Parcel& parcel, size_t target, const GUID& record, bool use_source_line_attributes);
  HRESULT DeleteUnusedLinesAndPoints(const std::vector<Parcel>& removed);
  HRESULT ActiveLines(size_t type, const Envelope* within, std::vector<Geometry>& lines);
  HRESULT OpenFaces(size_t type, const Geometry& extent, std::vector<Geometry>& faces);
  // The new parcel's object ID goes to made, 0 when the shape is empty.
  HRESULT ReplaceParcel(const Parcel& parcel, const Geometry& shape, const GUID& record, int64_t* made = nullptr);
  std::string Created(const Parcel& parcel) const;
  // The least-squares adjustment's steps around its solver.
  HRESULT ReadObservations(ParcelNetwork& network);
  HRESULT KeepObservationsOf(const ParcelFeatures& parcels, ParcelNetwork& network);
  HRESULT WriteAdjustment(const ParcelNetwork& network, const AdjustmentSolution& solution);
  HRESULT ClearAdjustment();
  HRESULT MoveAdjustedPoint(const Row& shift, int point_id_at, bool update_attributes, bool& moved);
  HRESULT MoveShapesAt(Point from, Point to, bool update_attributes);

  WorkspacePtr workspace_;
  ParcelFabricDefinition definition_;
  TablePtr records_;
  std::vector<TablePtr> polygons_;
  std::vector<TablePtr> lines_;
  TablePtr points_;
  TablePtr connections_;
  TablePtr seeds_;
  TablePtr adjustment_points_;
  TablePtr adjustment_lines_;
};
using ParcelFabricPtr = std::shared_ptr<ParcelFabric>;

}  // namespace zandrel
