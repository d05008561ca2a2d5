#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asynctools/request_frame.h"
#include "platform/com/guid.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/parcels/parcel_fabric.h"

// The parcel fabric requests of a feature service, on the request frame (request_frame.h). Each tool turns the client's
// request into one edit of the fabric, made in the version that the request names (the default without one) and saved,
// and answers the version's moment: {"moment": ..., "success": true}. A failure is answered with the error response,
// and the run fails with its code. The messages of a run open with "ParcelFabric_Starting_GPMessages" and close with
// "ParcelFabric_Stopping_GPMessages".
namespace zandrel {

// Where the service's fabric lies, from the service properties.
struct ParcelFabricLocation {
  std::string connection_string;
  std::string feature_dataset;
  std::string fabric_name;
};

// The parcel tools' steps, in their order: who asks, from the required request context, goes into the server
// environment for the run; the fabric's location is read from the service properties, then the version, the session
// and the tool's own members from the client's request; the tool's edit is made in the version's edit session and
// saved unless a cancel came first.
class GPParcelFabricAsyncFunctionBase : public RequestFrame {
 protected:
  GPParcelFabricAsyncFunctionBase(IUnknown* outer, const ClassInfo& class_info, std::string_view name,
                                  std::string_view purpose);

  // Gives the tool's members of the client request their initial values, which a request that leaves one out keeps:
  // a worker runs one tool object for job after job.
  virtual void ClearRequest() = 0;
  // The tool's members of the client request, before anything is opened. GDB_E_INVALID_REQUEST for a required member
  // that is missing and for any member of the wrong kind.
  virtual HRESULT ReadRequest(const JsonObject& request) = 0;
  // The tool's edit of the fabric, inside the version's edit session.
  virtual HRESULT Operate(ParcelFabric& fabric, ITrackCancel* cancel, IGPMessages& messages) = 0;

 private:
  HRESULT Respond(IArray& values, ITrackCancel* cancel, IGPMessages& messages, JsonObject& result,
                  FailureEnding& ending) final;
  HRESULT ExecuteRequest(const ParcelFabricLocation& location, std::string_view client_request, ITrackCancel* cancel,
                         IGPMessages& messages, JsonObject& result);
};

// The readers that the tools share. A list of parcel features is an array of {"type", "globalId"} objects.
HRESULT ReadParcelFeatures(const JsonObject& request, std::string_view name, ParcelFeatures& features);
// Absent or null: no list, which means the whole fabric where an operation allows it.
HRESULT ReadOptionalParcelFeatures(const JsonObject& request, std::string_view name,
                                   std::optional<ParcelFeatures>& features);
// As above, for the operations that take a member which is no array as none too: the clients of some send one for
// the whole fabric. The elements of an array are read as above.
HRESULT ReadParcelFeaturesIfArray(const JsonObject& request, std::string_view name,
                                  std::optional<ParcelFeatures>& features);
// A geometry in its JSON form; absent or null leaves none. The converter's code for one that does not convert.
HRESULT ReadRequestGeometry(const JsonObject& request, std::string_view name, Geometry& geometry);
// "PreserveArea", "DiscardArea", in any case; anything else splits, keeping both areas.
ClipOption ClipOptionCode(std::string_view text);
// "CONSISTENCY_CHECK" in any case; anything else is the weighted adjustment.
AdjustmentType AdjustmentTypeFromText(std::string_view text);
// The field of a feature that an assignment to a record writes: "RetiredByRecord" in any case, else "CreatedByRecord".
enum class RecordAttribute { kCreatedByRecord, kRetiredByRecord };
RecordAttribute RecordAttributeFromText(std::string_view text);
// The request names no default area unit: the fabric's own holds.
inline constexpr int kAreaUnitNotGiven = -1;

// A parcel tool `GP<Name>Async`, whose tool name is `<Name>`. Its members of the client request form the record
// `<Name>Request`, at their initial values before each run reads them.
#define ZANDREL_PARCEL_TOOL(Name, Guid, Purpose, Members)                                                         \
  struct Name##Request {                                                                                          \
    Members                                                                                                       \
  };                                                                                                              \
  class GP##Name##Async final : public GPParcelFabricAsyncFunctionBase, Name##Request {                           \
   public:                                                                                                        \
    static constexpr ClassInfo kClass{"GP" #Name "Async", Guid##_guid};                                           \
    explicit GP##Name##Async(IUnknown* outer) : GPParcelFabricAsyncFunctionBase(outer, kClass, #Name, Purpose) {} \
                                                                                                                  \
   private:                                                                                                       \
    void ClearRequest() override { static_cast<Name##Request&>(*this) = {}; }                                     \
    HRESULT ReadRequest(const JsonObject& request) override;                                                      \
    HRESULT Operate(ParcelFabric& fabric, ITrackCancel* cancel, IGPMessages& messages) override;                  \
  };

// clang-format off
ZANDREL_PARCEL_TOOL(AssignFeaturesToRecord, "{6511E60C-09F2-4173-9F1A-BB04DE97A24A}",
    "Assign parcel features to a record",
    ParcelFeatures features_; GUID record_{}; RecordAttribute write_attribute_ = RecordAttribute::kCreatedByRecord;)
ZANDREL_PARCEL_TOOL(ChangeParcelType, "{61BCCA1B-D35C-4470-99BF-33FBBD8F7DF4}",
    "Change the type of parcels",
    ParcelFeatures parcels_; std::string type_; int subtype_ = kKeepSubtype;)
ZANDREL_PARCEL_TOOL(CopyLinesToParcelType, "{73B13E57-5A52-45F8-B014-C82EF14CC329}",
    "Copy the lines of parcels to another parcel type",
    ParcelFeatures parents_; GUID record_{}; CopyLinesOptions options_; std::string type_;
    int subtype_ = kSubtypeNotGiven; AttributeOverrides overrides_;)
ZANDREL_PARCEL_TOOL(ClipParcels, "{156D770C-2E20-46A0-A5C3-DDC02E82C6D8}",
    "Clip parcels by parcels and a shape",
    ParcelFeatures parents_; GUID record_{}; ParcelFeatures clipping_; Geometry clipping_geometry_;
    ClipOption option_ = ClipOption::kPreserveBothAreasSplit; int area_unit_ = kAreaUnitNotGiven;)
ZANDREL_PARCEL_TOOL(TransferParcel, "{6BF5D853-6CC0-4942-A2AD-8CD53CE8670B}",
    "Transfer an area between parcels",
    ParcelFeature transfer_; ParcelFeatures sources_; ParcelFeatures targets_; GUID record_{}; int area_unit_ = kAreaUnitNotGiven;)
ZANDREL_PARCEL_TOOL(CreateSeeds, "{3A46C8FB-AB05-4E52-A9ED-37D27B4846BF}",
    "Create parcel seeds in the faces of the lines",
    Geometry extent_; GUID record_{};)
ZANDREL_PARCEL_TOOL(ReconstructFromSeeds, "{DFD8C9E3-EDAB-43AB-B33E-670C1739C919}",
    "Make parcels from their seeds",
    Geometry extent_;)
ZANDREL_PARCEL_TOOL(DeleteParcels, "{AD201BB1-4368-44A8-AB93-12D1B9748B6D}",
    "Delete parcels, keeping the lines and points that others use",
    ParcelFeatures parcels_;)
ZANDREL_PARCEL_TOOL(DuplicateParcels, "{15F64428-471F-4365-AD9F-F0B23E669434}",
    "Duplicate parcels into a parcel type",
    ParcelFeatures parcels_; std::string type_; int subtype_ = kKeepSubtype; GUID record_{}; int repeat_count_ = 1;
    std::string update_field_; int start_value_ = 1; int increment_ = 1;)
ZANDREL_PARCEL_TOOL(MergeParcels, "{3BDB11CC-BA9F-4B5A-AAD7-3EF2065C4921}",
    "Merge parcels into one",
    std::optional<ParcelFeatures> parents_; GUID record_{}; std::string type_; GUID merge_into_{};
    int area_unit_ = kAreaUnitNotGiven; AttributeOverrides overrides_;)
ZANDREL_PARCEL_TOOL(ReassignFeaturesToRecord, "{6ECB5ED7-75DA-4295-8919-B354E9A758AB}",
    "Move the features of one record to another",
    GUID source_{}; GUID target_{}; bool delete_source_ = false;)
ZANDREL_PARCEL_TOOL(UpdateParcelHistory, "{DFD5FC9F-261D-4E13-95D8-7C0852820CC1}",
    "Set parcels historic or current",
    ParcelFeatures features_; bool historic_ = false; GUID record_{};)
ZANDREL_PARCEL_TOOL(AnalyzeParcelsByLeastSquaresAdjustment,
    "{701898D4-FF35-4EBC-B78A-B8DA8596865F}", "Analyze parcels by a least-squares adjustment",
    AdjustmentType type_ = AdjustmentType::kWeightedLeastSquares; double tolerance_ = -1;
    std::optional<ParcelFeatures> features_;)
ZANDREL_PARCEL_TOOL(ApplyParcelLeastSquaresAdjustment,
    "{981ADAA3-5F6A-4F1D-AF38-FEF72C15E020}", "Apply a least-squares adjustment to the fabric",
    double tolerance_ = -1; bool update_attributes_ = false;)
ZANDREL_PARCEL_TOOL(SetParcelLineLabelPosition,
    "{FA179EE7-AB3F-4866-98AF-C89062653090}", "Place the labels of parcel lines on their parcels' side",
    std::optional<ParcelFeatures> features_;)
ZANDREL_PARCEL_TOOL(BuildParcelFabric, "{E705639E-8FBD-4518-869B-515DA929EF7B}",
    "Build parcels and points from the lines",
    Geometry extent_; GUID record_{};)
// clang-format on

#undef ZANDREL_PARCEL_TOOL

}  // namespace zandrel
