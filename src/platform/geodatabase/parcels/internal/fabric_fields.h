#pragma once

#include <string_view>

// The names of the fields of a parcel fabric's classes, which the fabric makes and reads in several places.
namespace zandrel::fabric_fields {

inline constexpr std::string_view kGlobalId = "GlobalID";
inline constexpr std::string_view kShape = "Shape";
inline constexpr std::string_view kName = "Name";
inline constexpr std::string_view kSubtype = "Subtype";
inline constexpr std::string_view kCreatedByRecord = "CreatedByRecord";
inline constexpr std::string_view kRetiredByRecord = "RetiredByRecord";
inline constexpr std::string_view kIsHistoric = "IsHistoric";
inline constexpr std::string_view kStatedArea = "StatedArea";
inline constexpr std::string_view kComputedArea = "ComputedArea";
inline constexpr std::string_view kDirection = "Direction";  // Degrees clockwise from north.
inline constexpr std::string_view kDistance = "Distance";
inline constexpr std::string_view kLabelPosition = "LabelPosition";
inline constexpr std::string_view kIsFixed = "IsFixed";
inline constexpr std::string_view kParcelType = "ParcelType";
// The results of a least-squares analysis: each point's shift, each line's residuals.
inline constexpr std::string_view kPointId = "PointID";
inline constexpr std::string_view kShiftX = "ShiftX";
inline constexpr std::string_view kShiftY = "ShiftY";
inline constexpr std::string_view kShift = "Shift";
inline constexpr std::string_view kLineId = "LineID";
inline constexpr std::string_view kDistanceResidual = "DistanceResidual";
inline constexpr std::string_view kDirectionResidual = "DirectionResidual";  // Degrees.
inline constexpr std::string_view kFlagged = "Flagged";

}  // namespace zandrel::fabric_fields
