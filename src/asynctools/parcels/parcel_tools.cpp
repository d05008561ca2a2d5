/*
 * Runs one parcel request as one edit. Respond takes the identity and the fabric's location from
 * the run's inputs and hands the client's text to ExecuteRequest, which clears the tool's members,
 * lets the tool's ReadRequest fill them, and calls its Operate between the beginning and the
 * commit of the version's edit session. ReadRequest and Operate share nothing but those members,
 * so what one job reads must be reset before the next. The request is read in full before the
 * workspace is opened, so a malformed one fails without a session. The readers at the top decide
 * whether a member that is absent, null or of the wrong kind fails the request or leaves a
 * default.
 */
#include "asynctools/parcels/parcel_tools.h"

#include "asynctools/request_members.h"
#include "asynctools/request_parameters.h"
#include "asynctools/request_tool.h"
#include "module/scopes/server_environment_override_scope.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/request_keys.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

using namespace RequestParameter;

constexpr std::string_view kStarting = "ParcelFabric_Starting_GPMessages";
constexpr std::string_view kStopping = "ParcelFabric_Stopping_GPMessages";

// The text of a required input; E_INVALIDARG when there is none.
HRESULT RequireText(IArray& values, ParameterPosition at, std::string_view what, std::string& text) {
  // An input that is absent and one that is empty look alike from here on, and both fail. The
  // caller's `text` is overwritten even then.
  text = GetTextValue(values, at);
  if (text.empty()) return Fail(E_INVALIDARG, "The {} is missing.", what);
  return S_OK;
}

// The request's attribute overrides, none when it gives none.
HRESULT ReadAttributeOverrides(const JsonObject& request, AttributeOverrides& overrides) {
  std::optional<JsonObject> json;
  RETURN_IF_FAILED(ReadOptionalObjectMember(request, RequestKey::kAttributeOverrides, json));
  // A null pointer stands for absent overrides; the converter is called all the same, so it
  // decides what `overrides` holds then.
  return AttributeOverridesFromJson(json ? &*json : nullptr, overrides);
}

// An optional member that counts as left out when it comes in another kind: `value` stays as it is.
void ReadIfOfItsKind(const JsonObject& request, std::string_view name, int& value) {
  const JsonValue& member = request[name];
  // Two cases leave `value` alone: a member that is no number, and a number for which As<int>()
  // yields nothing. A repeat count sent as the text "3" therefore leaves the initial 1.
  if (const std::optional<int> number = member.IsNumber() ? member.As<int>() : std::nullopt) value = *number;
}
void ReadIfOfItsKind(const JsonObject& request, std::string_view name, bool& value) {
  const JsonValue& member = request[name];
  // The test comes first because AsBool() gives an optional that is dereferenced unchecked. The
  // text "true" and the number 1 are no booleans and change nothing.
  if (member.IsBoolean()) value = *member.AsBool();
}
void ReadIfOfItsKind(const JsonObject& request, std::string_view name, std::string& value) {
  const JsonValue& member = request[name];
  // An empty text is still a text, so it replaces `value`.
  if (member.IsString()) value = member.Text();
}

// The fabric that the service properties name, in the workspace of the edit session.
HRESULT OpenParcelFabric(const ParcelFabricLocation& location, const WorkspacePtr& workspace, ParcelFabricPtr& fabric) {
  return ParcelFabric::Open(workspace, location.feature_dataset, location.fabric_name, fabric);
}

}  // namespace

// Reads into a local optional, so `features` keeps its old content on any failure. Only presence
// is tested: absent and null are refused, while the length of the list is left to the operation.
HRESULT ReadParcelFeatures(const JsonObject& request, std::string_view name, ParcelFeatures& features) {
  std::optional<ParcelFeatures> read;
  RETURN_IF_FAILED(ReadOptionalParcelFeatures(request, name, read));
  if (!read) return Fail(GDB_E_INVALID_REQUEST, "The request lacks the member '{}'.", name);
  features = std::move(*read);
  return S_OK;
}

HRESULT ReadOptionalParcelFeatures(const JsonObject& request, std::string_view name,
                                   std::optional<ParcelFeatures>& features) {
  // Cleared first, so that a failure further down leaves no list instead of the caller's earlier
  // one.
  features.reset();
  // Indexing yields a null value for an absent member too, so this one test covers both. No list
  // and an empty list stay distinct for the caller.
  if (request[name].IsNull()) return S_OK;
  JsonArray elements;
  RETURN_IF_FAILED(ReadRequestMember(request, name, elements));
  // Gathered in a local and moved out only when each element has converted: if the third of three
  // is bad, the caller gets no list, not the first two.
  ParcelFeatures read;
  for (const JsonValue& element : elements) {
    const std::optional<JsonObject> object = element.AsObject();
    if (!object) return Fail(GDB_E_INVALID_REQUEST, "An element of '{}' is no parcel feature object.", name);
    RETURN_IF_FAILED(ParcelFeatureFromJson(*object, read.emplace_back()));
  }
  features = std::move(read);
  return S_OK;
}

HRESULT ReadParcelFeaturesIfArray(const JsonObject& request, std::string_view name,
                                  std::optional<ParcelFeatures>& features) {
  // Must precede the test of the kind, whose early return would otherwise hand back whatever list
  // the caller had before.
  features.reset();
  if (request[name].GetKind() != JsonValue::Kind::kArray) return S_OK;
  return ReadOptionalParcelFeatures(request, name, features);
}

HRESULT ReadRequestGeometry(const JsonObject& request, std::string_view name, Geometry& geometry) {
  std::optional<JsonObject> object;
  RETURN_IF_FAILED(ReadOptionalObjectMember(request, name, object));
  // Without an object `geometry` is not touched, so the caller must pass one that is already
  // empty; for the tools' members ClearRequest sees to that.
  return object ? FromJson(*object, geometry) : S_OK;
}

// Does not report an unknown text: "preservearea" gives kPreserveArea, but a misspelt "Preserve"
// passes both tests and splits without an error.
ClipOption ClipOptionCode(std::string_view text) {
  if (EqualsNoCase(text, "PreserveArea")) return ClipOption::kPreserveArea;
  if (EqualsNoCase(text, "DiscardArea")) return ClipOption::kDiscardArea;
  return ClipOption::kPreserveBothAreasSplit;
}

AdjustmentType AdjustmentTypeFromText(std::string_view text) {
  return EqualsNoCase(text, "CONSISTENCY_CHECK") ? AdjustmentType::kConsistencyCheck
                                                 : AdjustmentType::kWeightedLeastSquares;
}

RecordAttribute RecordAttributeFromText(std::string_view text) {
  return EqualsNoCase(text, "RetiredByRecord") ? RecordAttribute::kRetiredByRecord : RecordAttribute::kCreatedByRecord;
}

GPParcelFabricAsyncFunctionBase::GPParcelFabricAsyncFunctionBase(IUnknown* outer, const ClassInfo& class_info,
                                                                 std::string_view name, std::string_view purpose)
    : RequestFrame(
          outer, class_info, name, purpose,
          {.requires_context = true, .opening_message = kStarting, .closing_message = kStopping, .stamps_end = false}) {
}

HRESULT GPParcelFabricAsyncFunctionBase::Respond(IArray& values, ITrackCancel* cancel, IGPMessages& messages,
                                                 JsonObject& result, FailureEnding& ending) {
  // Set before the first step that can fail, so that each early return below already carries it.
  ending = FailureEnding::kAnsweredAndFailed;
  std::string text;
  RequestIdentity identity;
  JsonObject context;
  RETURN_IF_FAILED(RequireText(values, kRequestContext, "request context", text));
  RETURN_IF_FAILED(ReadRequestObject(text, "request context", context));
  RETURN_IF_FAILED(ReadRequestIdentity(context, {}, identity));
  // Declared at the level of the function so that it outlives the call of ExecuteRequest: the
  // workspace is opened and the edit committed while the identity is published. In an inner block
  // it would end too early.
  ServerEnvironmentOverrideScope identity_scope;
  RETURN_IF_FAILED(PublishRequestIdentity(identity, {}, identity_scope));

  JsonObject properties;
  ParcelFabricLocation location;
  RETURN_IF_FAILED(RequireText(values, kServiceProperties, "service properties", text));
  RETURN_IF_FAILED(ReadRequestObject(text, "service properties", properties));
  RETURN_IF_FAILED(ReadRequestMember(properties, RequestKey::kGvxConnectionString, location.connection_string));
  RETURN_IF_FAILED(ReadRequestMember(properties, RequestKey::kFeatureDatasetName, location.feature_dataset));
  RETURN_IF_FAILED(ReadRequestMember(properties, RequestKey::kParcelFabricName, location.fabric_name));
  // The client's text skips RequireText; what an empty one means is left to ReadRequestObject.
  return ExecuteRequest(location, GetTextValue(values, kClientRequest), cancel, messages, result);
}

// One edit, in the request's version: a failure or a cancel before the commit leaves nothing behind, since the scope
// rolls back what it did not commit.
HRESULT GPParcelFabricAsyncFunctionBase::ExecuteRequest(const ParcelFabricLocation& location,
                                                        std::string_view client_request, ITrackCancel* cancel,
                                                        IGPMessages& messages, JsonObject& result) {
  JsonObject request;
  RETURN_IF_FAILED(ReadRequestObject(client_request, "client request", request));
  // The reader below overwrites this only when the request names a version. In the same way the
  // session stays the null GUID when none is given.
  std::string version_name = "DEFAULT";
  GUID session_id{};
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kGdbVersion, version_name));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kSessionId, session_id));
  // Has to come directly before ReadRequest, whose readers leave a member alone when the request
  // lacks it. Without this, a job that repeats parcels 5 times would pass its 5 on to a next job
  // that gives no count and should get 1.
  ClearRequest();
  RETURN_IF_FAILED(ReadRequest(request));

  WorkspacePtr workspace;
  RETURN_IF_FAILED(Workspace::OpenFromString(location.connection_string, workspace));
  // Declared before `fabric`, so that on any early return the fabric pointer is released first and
  // the scope, with its rollback, ends after it.
  VersionEditScope scope(workspace);
  // The session begins before the fabric is opened, so that both the opening and the edit fall
  // inside it.
  RETURN_IF_FAILED(scope.Begin(version_name, session_id));
  ParcelFabricPtr fabric;
  RETURN_IF_FAILED(OpenParcelFabric(location, workspace, fabric));
  RETURN_IF_FAILED(Operate(*fabric, cancel, messages));
  // For the operations that are not given `cancel`, this is where a cancel that came during the
  // edit takes effect. It must stay ahead of the commit, since after that there is nothing left to
  // roll back.
  RETURN_IF_FAILED(CheckTrackCancel(cancel, messages));
  RETURN_IF_FAILED(scope.Commit());
  const VersionPtr& version = scope.GetVersion();
  // The version is refreshed after the commit and before its moment is read, so that the answer
  // does not rest on a state from before the edit.
  RETURN_IF_FAILED(version->Refresh());
  result.Set(RequestKey::kMoment, static_cast<double>(version->Moment()));
  result.Set(RequestKey::kSuccess, true);
  return S_OK;
}

HRESULT GPAssignFeaturesToRecordAsync::ReadRequest(const JsonObject& request) {
  RETURN_IF_FAILED(ReadParcelFeatures(request, RequestKey::kParcelFeatures, features_));
  // Optional, unlike the features and the attribute: when left out, the null GUID goes to the
  // fabric.
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kRecord, record_));
  std::string attribute;
  // The member must be there, but its text is not checked against a list: "retiredbyrecord"
  // selects the retired field, while "Retired" falls to kCreatedByRecord.
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kWriteAttribute, attribute));
  write_attribute_ = RecordAttributeFromText(attribute);
  return S_OK;
}

HRESULT GPAssignFeaturesToRecordAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  // The fabric takes a flag in place of the enumeration: true writes the retired field, false the
  // created one.
  return fabric.AssignFeaturesToRecord(features_, record_, write_attribute_ == RecordAttribute::kRetiredByRecord);
}

HRESULT GPChangeParcelTypeAsync::ReadRequest(const JsonObject& request) {
  RETURN_IF_FAILED(ReadParcelFeatures(request, RequestKey::kParcels, parcels_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTargetParcelType, type_));
  // Required here, so a request that leaves the subtype out is refused and does not fall back on
  // the initial kKeepSubtype.
  return RequireRequestMember(request, RequestKey::kTargetParcelSubtype, subtype_);
}

HRESULT GPChangeParcelTypeAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.ChangeParcelType(parcels_, type_, subtype_);
}

HRESULT GPCopyLinesToParcelTypeAsync::ReadRequest(const JsonObject& request) {
  RETURN_IF_FAILED(ReadParcelFeatures(request, RequestKey::kParentParcels, parents_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kRecord, record_));
  // The three flags are optional. One that is left out keeps the default that CopyLinesOptions
  // itself declares, so a change there changes what such requests do.
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kMarkParentAsHistoric, options_.mark_parent_as_historic));
  RETURN_IF_FAILED(
      ReadRequestMember(request, RequestKey::kUseSourceLineAttributes, options_.use_source_line_attributes));
  RETURN_IF_FAILED(
      ReadRequestMember(request, RequestKey::kUseSourcePolygonAttributes, options_.use_source_polygon_attributes));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTargetParcelType, type_));
  // Optional, unlike the type before it: kSubtypeNotGiven then reaches the fabric. That is a
  // separate marker from the kKeepSubtype of the tools that change or duplicate parcels.
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kTargetParcelSubtype, subtype_));
  return ReadAttributeOverrides(request, overrides_);
}

HRESULT GPCopyLinesToParcelTypeAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.CopyLinesToParcelType(parents_, record_, options_, type_, subtype_, overrides_);
}

HRESULT GPClipParcelsAsync::ReadRequest(const JsonObject& request) {
  RETURN_IF_FAILED(ReadParcelFeatures(request, RequestKey::kParentParcels, parents_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kRecord, record_));
  // Required even when a shape is given: a request with a clipping geometry but no list of
  // clipping parcels fails here, before the geometry is read.
  RETURN_IF_FAILED(ReadParcelFeatures(request, RequestKey::kClippingParcels, clipping_));
  // A shape that is given must convert: a clip without it would be saved as though it had been asked for.
  RETURN_IF_FAILED(ReadRequestGeometry(request, RequestKey::kClippingGeometry, clipping_geometry_));
  std::string option;
  // When left out, the text stays empty and ClipOptionCode turns it into kPreserveBothAreasSplit,
  // the same as the member's initial value.
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kClipOption, option));
  option_ = ClipOptionCode(option);
  return ReadRequestMember(request, RequestKey::kDefaultAreaUnit, area_unit_);
}

HRESULT GPClipParcelsAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.ClipParcels(parents_, record_, clipping_, clipping_geometry_, option_, area_unit_);
}

HRESULT GPTransferParcelAsync::ReadRequest(const JsonObject& request) {
  JsonObject transfer;
  // The transfer is a single feature, so it comes as one object and not as an array, and goes
  // straight to the converter that the list readers use for each element.
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTransferParcelFeature, transfer));
  RETURN_IF_FAILED(ParcelFeatureFromJson(transfer, transfer_));
  RETURN_IF_FAILED(ReadParcelFeatures(request, RequestKey::kSourceParcelFeatures, sources_));
  RETURN_IF_FAILED(ReadParcelFeatures(request, RequestKey::kTargetParcelFeatures, targets_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kRecord, record_));
  return ReadRequestMember(request, RequestKey::kDefaultAreaUnit, area_unit_);
}

HRESULT GPTransferParcelAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  // Sources and targets have the same type, so the compiler would not notice them swapped; the
  // sources come first.
  return fabric.TransferParcel(transfer_, sources_, targets_, record_, area_unit_);
}

HRESULT GPCreateSeedsAsync::ReadRequest(const JsonObject& request) {
  // An extent that is given must convert: seeds over the whole fabric in its place would be saved.
  RETURN_IF_FAILED(ReadRequestGeometry(request, RequestKey::kExtent, extent_));
  return ReadRequestMember(request, RequestKey::kRecord, record_);
}

HRESULT GPCreateSeedsAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.CreateSeeds(extent_, record_);
}

HRESULT GPReconstructFromSeedsAsync::ReadRequest(const JsonObject& request) {
  // ReadRequestGeometry takes an absent or null extent as none and succeeds, so a tool that needs
  // one must test for it itself. CreateSeeds has no such test, as its extent is optional.
  if (request[RequestKey::kExtent].IsNull()) {
    return Fail(GDB_E_INVALID_REQUEST, "The request lacks the member '{}'.", RequestKey::kExtent);
  }
  return ReadRequestGeometry(request, RequestKey::kExtent, extent_);
}

HRESULT GPReconstructFromSeedsAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  // The call needs a place for this number, but it goes no further: neither a message nor the
  // result carries it.
  int made = 0;
  return fabric.ReconstructFromSeeds(extent_, made);
}

HRESULT GPDeleteParcelsAsync::ReadRequest(const JsonObject& request) {
  // The required reader matters here: a list that is left out fails the request, where the
  // optional readers would pass it on as no list, which can mean the whole fabric.
  return ReadParcelFeatures(request, RequestKey::kParcels, parcels_);
}

HRESULT GPDeleteParcelsAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.DeleteParcels(parcels_);
}

HRESULT GPDuplicateParcelsAsync::ReadRequest(const JsonObject& request) {
  RETURN_IF_FAILED(ReadParcelFeatures(request, RequestKey::kParcels, parcels_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTargetParcelType, type_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTargetParcelSubtype, subtype_));
  // How many copies, and how they are numbered: a member of another kind counts as left out.
  ReadIfOfItsKind(request, RequestKey::kRepeatCount, repeat_count_);
  ReadIfOfItsKind(request, RequestKey::kUpdateField, update_field_);
  ReadIfOfItsKind(request, RequestKey::kStartValue, start_value_);
  ReadIfOfItsKind(request, RequestKey::kIncrementValue, increment_);
  // Here the record must be named, while most tools let it default to the null GUID. Being read
  // last, its absence is reported only when the members before it are in order.
  return RequireRequestMember(request, RequestKey::kRecord, record_);
}

HRESULT GPDuplicateParcelsAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.DuplicateParcels(parcels_, type_, subtype_, repeat_count_, update_field_, start_value_, increment_,
                                 record_);
}

HRESULT GPMergeParcelsAsync::ReadRequest(const JsonObject& request) {
  // Parents that are no array are none, which the fabric refuses: a merge names the parcels that it merges.
  RETURN_IF_FAILED(ReadParcelFeaturesIfArray(request, RequestKey::kParentParcels, parents_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kRecord, record_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTargetParcelType, type_));
  // Optional: without it the null GUID goes to the fabric as the parcel to merge into.
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kMergeInto, merge_into_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kDefaultAreaUnit, area_unit_));
  return ReadAttributeOverrides(request, overrides_);
}

HRESULT GPMergeParcelsAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.MergeParcels(parents_, record_, type_, merge_into_, area_unit_, overrides_);
}

HRESULT GPReassignFeaturesToRecordAsync::ReadRequest(const JsonObject& request) {
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kSourceRecord, source_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTargetRecord, target_));
  // Anything but a boolean keeps the source record.
  ReadIfOfItsKind(request, RequestKey::kDeleteSourceRecord, delete_source_);
  return S_OK;
}

HRESULT GPReassignFeaturesToRecordAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.ReassignFeaturesToRecord(source_, target_, delete_source_);
}

HRESULT GPUpdateParcelHistoryAsync::ReadRequest(const JsonObject& request) {
  RETURN_IF_FAILED(ReadParcelFeatures(request, RequestKey::kParcelFeatures, features_));
  // Required although it has an initial value: false is a request in itself, to set the parcels
  // current, so a member that was left out must not pass for it.
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kSetAsHistoric, historic_));
  return ReadRequestMember(request, RequestKey::kRecord, record_);
}

HRESULT GPUpdateParcelHistoryAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.UpdateParcelHistory(features_, historic_, record_);
}

HRESULT GPAnalyzeParcelsByLeastSquaresAdjustmentAsync::ReadRequest(const JsonObject& request) {
  // Required, but null is a value: like the empty text, it asks for the weighted adjustment.
  const JsonValue* type = request.Find(RequestKey::kAnalysisType);
  // Find tells an absent member from a null one, which indexing does not: absent is refused here,
  // null goes on to the weighted adjustment.
  if (!type) return Fail(GDB_E_INVALID_REQUEST, "The request lacks the member '{}'.", RequestKey::kAnalysisType);
  // A number or an object is refused, where AdjustmentTypeFromText alone could only have turned it
  // into the weighted adjustment.
  if (!type->IsNull() && !type->IsString()) {
    return Fail(GDB_E_INVALID_REQUEST, "The member '{}' of the request is not a text.", RequestKey::kAnalysisType);
  }
  type_ = AdjustmentTypeFromText(type->IsNull() ? std::string() : type->Text());
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kConvergenceTolerance, tolerance_));
  return ReadParcelFeaturesIfArray(request, RequestKey::kParcelFeatures, features_);
}

HRESULT GPAnalyzeParcelsByLeastSquaresAdjustmentAsync::Operate(ParcelFabric& fabric, ITrackCancel* cancel,
                                                               IGPMessages& messages) {
  std::string summary;
  RETURN_IF_FAILED(fabric.AnalyzeByLeastSquares(features_, type_, tolerance_, cancel, summary));
  // Added before ExecuteRequest checks for a cancel and commits, so the summary can stand among
  // the messages of a run that saved nothing.
  messages.AddMessage(summary);
  return S_OK;
}

HRESULT GPApplyParcelLeastSquaresAdjustmentAsync::ReadRequest(const JsonObject& request) {
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kMovementTolerance, tolerance_));
  // Anything but a boolean, a text that reads as one too, leaves the attributes as they are.
  const JsonValue& update = request[RequestKey::kUpdateAttributes];
  // Assigned in both cases, so the result does not depend on the earlier value as it does with
  // ReadIfOfItsKind. The test of the kind also guards the dereference.
  update_attributes_ = update.IsBoolean() && *update.AsBool();
  return S_OK;
}

HRESULT GPApplyParcelLeastSquaresAdjustmentAsync::Operate(ParcelFabric& fabric, ITrackCancel* cancel,
                                                          IGPMessages& messages) {
  int moved = 0;
  RETURN_IF_FAILED(fabric.ApplyLeastSquaresAdjustment(tolerance_, update_attributes_, cancel, moved));
  // Reported whatever the count, so a run in which no point moved that far says 0.
  messages.AddMessage(fmt::format("{} points moved by more than the movement tolerance.", moved));
  return S_OK;
}

HRESULT GPSetParcelLineLabelPositionAsync::ReadRequest(const JsonObject& request) {
  // A member that is absent, null or no array reaches the fabric as no list, an empty array as an
  // empty list; the two are not the same request.
  return ReadParcelFeaturesIfArray(request, RequestKey::kParcelFeatures, features_);
}

HRESULT GPSetParcelLineLabelPositionAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.SetParcelLineLabelPositions(features_);
}

HRESULT GPBuildParcelFabricAsync::ReadRequest(const JsonObject& request) {
  // An extent of another kind is refused, not taken as none: that would build the whole fabric.
  RETURN_IF_FAILED(ReadRequestGeometry(request, RequestKey::kBuildExtent, extent_));
  // Both members are optional, so the client request {} is valid: it reaches Build in the version
  // "DEFAULT" with an empty extent, which means the whole fabric, and the null GUID as its record.
  return ReadRequestMember(request, RequestKey::kRecord, record_);
}

HRESULT GPBuildParcelFabricAsync::Operate(ParcelFabric& fabric, ITrackCancel*, IGPMessages&) {
  return fabric.Build(extent_, record_);
}

}  // namespace zandrel
