#pragma once

#include "platform/framework/data/json.h"
#include "platform/geometry/geometry.h"
#include "platform/geometry/spatial_reference.h"

// The shapes and coordinate systems of GeoJSON documents.
namespace zandrel {

// A GeoJSON geometry object ("Point", "MultiLineString", ...), with its Z values, under `reference`. A multi-point of
// one point stays a multi-point, and one whose "coordinates" hold no position ([] or [[]]) is an empty shape of its
// type. E_INVALIDARG for an object that is not a geometry, or a geometry collection.
HRESULT FromGeoJson(const JsonObject& geometry, const SpatialReference& reference, Geometry& shape);

// A "crs" object of the named kind: {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::3857"}}, or
// "EPSG:3857", or OGC's CRS84, which is WGS 84. E_INVALIDARG for any other.
HRESULT FromGeoJsonCrs(const JsonObject& crs, SpatialReference& reference);

}  // namespace zandrel
