#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/client/admin/server_admin.h"
#include "platform/mapping/document/msd_editor.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {

// What the map publisher knows of a service that it has just created, for the steps that follow on the server.
struct CreatedServiceInput {
  bool published_through_portal = false;
  bool is_feature_service = false;
  bool output_is_zds = false;             // On the relational back end, rather than served from the document.
  const MapServer* map_server = nullptr;  // Opened in process over the service's data.
  FileSystemPath msd_path;                // The extracted document.
  const ServerAdmin* admin = nullptr;
  std::string service_name;  // With its folder.
  std::string service_type;
};

// The map publisher's step, after a hosted feature service on the relational back end was created, that gives the
// service the metadata of each layer and table of its document: each goes into the service's item information as
// "metadata/layers/<id>/metadata.xml", and the service's configuration says per layer whether it has metadata
// ("hasMetadata"). It runs first of the steps after creation. S_FALSE when it does not apply, or when the document
// is older than layer metadata; a layer that cannot be given its metadata is logged and skipped, and so is a failure
// to record the flags. The failure to open the document or to read its layers is returned.
HRESULT SetZdsLayerMetadata(const CreatedServiceInput& input);

// The metadata that a service shows for the layer at `layer_id` of the open document: that of its data when the layer
// says so, else its own. Empty when there is none; E_FAIL for a text that is no XML document.
HRESULT GetLayerMetadata(const MsdEditor& document, std::string_view layer_id, std::string& xml);

// Writes whether each layer or table, by ID, has metadata into the service's configuration
// ("jsonProperties.layers" and "tables"). Logs what it cannot do, and never fails.
void UpdateHasMetadataFlagsInZdsConfig(const ServerAdmin& admin, std::string_view service_name,
                                       std::string_view service_type, const std::map<int, bool>& flags);

// The map publisher's step, last after the creation of a hosted feature service served from its document, that sends
// the new service one request, so that its first user does not wait for it to start. S_OK when it does not apply, and
// when the request only timed out.
HRESULT PrimeHostedCVFS(const CreatedServiceInput& input);

}  // namespace zandrel
