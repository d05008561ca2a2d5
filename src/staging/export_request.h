#pragma once

#include <string>
#include <string_view>

#include "featureservices/exporters/export_format.h"
#include "platform/mapping/definitions/service_configuration.h"

// What a request to export a service asks for, and whether that can be done.
namespace zandrel {

// A hosted feature service can be exported, and so can a map service that is not hosted if the options' "format" is
// "sd". `legacy_runtime` tells that such a map service runs on a runtime that is no longer supported.
HRESULT ValidateExportRequest(std::string_view service_type, const JsonObject& options,
                              const ServiceConfiguration& configuration, bool& legacy_runtime);

// From the options' "dataOnly" and "dataFormat".
HRESULT GetExportFormat(std::string_view service_type, const JsonObject& options, ExportFormatCode& format);

// The options as they may be logged: with asterisks for every "exporterToken", at any depth.
std::string OptionsWithoutToken(const JsonObject& options);

}  // namespace zandrel
