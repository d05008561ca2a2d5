/*
 * Fixes the index and the script name of each parameter in one place, so that the declaration, the
 * validation and the run address the same value. The indexes run from 0 to 22 without a gap, in
 * the order in which GPUploadServiceDefinition::Parameters lists its declarations; a parameter put
 * in between moves the ones after it in both places.
 */
#pragma once

#include "platform/geoprocessing/parameter_position.h"

// The positions of UploadServiceDefinition's parameters, which its validation and its run both read.
namespace zandrel::upload::parameters {

// Positions 0 to 11 are inputs: the definition and its target first, then the service's
// properties, then sharing from 7 on.
inline constexpr ParameterPosition kDefinition{0, "in_sd_file"};
inline constexpr ParameterPosition kServer{1, "in_server"};
inline constexpr ParameterPosition kServiceName{2, "in_service_name"};
inline constexpr ParameterPosition kCluster{3, "in_cluster"};
inline constexpr ParameterPosition kFolderType{4, "in_folder_type"};
inline constexpr ParameterPosition kFolder{5, "in_folder"};
inline constexpr ParameterPosition kStartup{6, "in_startupType"};
inline constexpr ParameterPosition kOverrideSharing{7, "in_override"};
inline constexpr ParameterPosition kShareOnline{8, "in_my_contents"};
inline constexpr ParameterPosition kSharePublic{9, "in_public"};
inline constexpr ParameterPosition kShareOrganization{10, "in_organization"};
inline constexpr ParameterPosition kShareGroups{11, "in_groups"};
// From here to the end the positions are declared as derived outputs, which the user does not fill
// in.
inline constexpr ParameterPosition kSoapUrl{12, "out_soap_svc_url"};
inline constexpr ParameterPosition kRestUrl{13, "out_rest_svc_url"};
inline constexpr ParameterPosition kMapServiceItemId{14, "out_mapServiceItemID"};
inline constexpr ParameterPosition kFeatureServiceItemId{15, "out_featServiceItemID"};
inline constexpr ParameterPosition kCachedService{16, "out_cached_service"};
inline constexpr ParameterPosition kFeatureServiceUrl{17, "out_featureServiceURL"};
inline constexpr ParameterPosition kMapServiceUrl{18, "out_mapServiceURL"};
inline constexpr ParameterPosition kLayerIdMap{19, "out_LayerIDMap"};
inline constexpr ParameterPosition kTableIdMap{20, "out_standaloneTableIDMap"};
inline constexpr ParameterPosition kVectorTileServiceId{21, "out_vectorTileServiceID"};
inline constexpr ParameterPosition kVectorTileServiceUrl{22, "out_vectorTileServiceURL"};

}  // namespace zandrel::upload::parameters
