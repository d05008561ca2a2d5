#pragma once

// The names of the properties that drafts, manifests and service configurations carry, and the values that stand for
// something. A draft written by hand uses these texts.
namespace zandrel::ServiceConstants {

// Properties of a manifest (draft group 5).
inline constexpr char c_serverRunTimeVersion[] = "serverRunTimeVersion";  // The staging version to write, an integer.
inline constexpr char c_portalURL[] = "portalURL";
inline constexpr char c_userName[] = "userName";
inline constexpr char c_serviceSubType[] = "serviceSubType";
inline constexpr char c_cookTilesLocally[] = "cookTilesLocally";  // "TRUE": the draft makes a tile package.
inline constexpr char c_stagingDropElementsOnly[] = "stagingDropElementsOnly";
inline constexpr char c_tvxServerVersion[] = "tvxServerVersion";  // The target server's release: "10.7".
inline constexpr char c_serverConnectionString[] = "serverConnectionString";
inline constexpr char c_serviceProvider[] = "ServiceProvider";
inline constexpr char c_hasOnlyMultipatchGeometries[] = "hasMultipatches";
inline constexpr char c_packageLayerList[] = "packageLayerList";  // Layer names, separated by "|".
inline constexpr char c_layerList[] = "layerList";  // The IDs of the layers that the service keeps: "0,2".
inline constexpr char c_tableList[] = "tableList";  // The same, of its tables.
inline constexpr char c_includeDataInSDFile[] = "includeDataInSDFile";
inline constexpr char c_serviceDefinitionID[] = "serviceDefinitionID";
inline constexpr char c_tileCachingPath[] = "tileCachingPath";
inline constexpr char c_tileCacheSchemaFile[] = "tileCacheSchemaFile";
inline constexpr char c_deleteSDAfterUpload[] = "deleteSDAfterUpload";
inline constexpr char c_returnURLsInGPResults[] = "returnURLsInGPResults";
inline constexpr char c_SceneServicePointCloud[] = "SceneServicePointCloud";

// Properties of a service (draft groups 2 and 3).
inline constexpr char c_webCapabilities[] = "WebCapabilities";
inline constexpr char c_isCached[] = "isCached";
inline constexpr char c_isFerrowService[] = "isFerrowService";
inline constexpr char c_antialiasingMode[] = "antialiasingMode";
inline constexpr char c_textAntialiasingMode[] = "textAntialiasingMode";
inline constexpr char c_maxRecordCount[] = "maxRecordCount";
inline constexpr char c_outputDir[] = "outputDir";
inline constexpr char c_virtualOutputDir[] = "virtualOutputDir";
inline constexpr char c_schemaLockingEnabled[] = "schemaLockingEnabled";

// The portal URL of a draft that goes to no portal.
inline constexpr char c_noPortalConnection[] = "NoPortalConnection";

}  // namespace zandrel::ServiceConstants
