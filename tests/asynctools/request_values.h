#pragma once

#include <string>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/field.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/testing.h"

namespace zandrel {

// The points of the tests' tables: the field "Shape" in WGS 84.
inline Field PointShape() {
  return {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}};
}

// The service's properties for the geodatabase at `database`, opened as the service's user.
inline JsonObject ServiceProperties(const FileSystemPath& database) {
  return {{"gvxConnectionString", "DATABASE=" + database.Text() + ";USER=gvx"}};
}

// Gives a request tool the three values it reads: the service's properties, the client's request and its context.
inline void SetRequest(ToolRun& run, const JsonObject& service_properties, const std::string& client_request,
                       const JsonObject& request_context) {
  EXPECT_OK(run.Set("in_service_properties", service_properties.ToString()));
  EXPECT_OK(run.Set("in_client_request", client_request));
  EXPECT_OK(run.Set("in_request_context", request_context.ToString()));
}

}  // namespace zandrel
