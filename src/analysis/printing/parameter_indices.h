#pragma once

#include "module/parameter_factory.h"

// The parameters of ExportWebMap, in their order, which both its setup and its run read.
namespace zandrel::WebMapExport {

inline constexpr ParameterPosition kWebMap{0, "Web_Map_as_JSON"};
inline constexpr ParameterPosition kOutputFile{1, "Output_File"};
inline constexpr ParameterPosition kFormat{2, "Format"};
inline constexpr ParameterPosition kTemplatesFolder{3, "Layout_Templates_Folder"};
inline constexpr ParameterPosition kTemplate{4, "Layout_Template"};

}  // namespace zandrel::WebMapExport
