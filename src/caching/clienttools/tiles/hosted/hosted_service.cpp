/*
 * Connects to the server behind a hosted tile service and turns two JSON documents about it into
 * typed values. The address built on opening leads to the administrative resource; the state read
 * from that resource carries the address of the service's description and a scale range, by which
 * the description's levels are then filtered. Failures go through one of two refusals, so that
 * they reach the user as a message on the input service.
 */
#include "caching/clienttools/tiles/hosted/hosted_service.h"

#include "platform/client/portal/portal_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel::TileManagement {
namespace {

// Appends to `levels` without clearing it, so a failure midway leaves the entries read so far.
HRESULT ReadLevels(const JsonObject& description, const ScaleRange& range, std::vector<LODInfo>& levels) {
  JsonObject tile_info;
  JsonArray lods;
  RETURN_IF_FAILED(description.Require("tileInfo", tile_info));
  RETURN_IF_FAILED(tile_info.Require("lods", lods));
  for (const JsonValue& entry : lods) {
    LODInfo lod{.resolution = entry["resolution"].AsDouble().value_or(0)};
    RETURN_IF_FAILED(entry.Members().Require("scale", lod.scale));
    // Tested before the level number is required: an entry out of range may lack one, but an entry
    // without a scale fails the whole read.
    if (!range.Contains(lod.scale)) continue;
    RETURN_IF_FAILED(entry.Members().Require("level", lod.level));
    levels.push_back(lod);
  }
  return S_OK;
}

}  // namespace

HRESULT OpenHostedService(const InputService& service, std::string_view portal_url, IGPMessages& messages,
                          HostedService& hosted) {
  ServerConnectionName name;
  if (FAILED(GetHostedServer(name, portal_url))) return RefuseHostedService(E_FAIL, messages);
  if (const HRESULT hr = ServerConnection::Open(name, hosted.server); FAILED(hr)) {
    return RefuseHostedService(hr, messages);
  }
  hosted.admin_url = hosted.server.ServiceAdminUrl(service.name, service.type);
  return S_OK;
}

HRESULT ReadHostedState(const JsonObject& resource, IGPMessages& messages, HostedState& state) {
  std::string status;
  if (FAILED(resource.Require("status", status))) return RefuseHostedService(E_FAIL, messages);
  // Comes before the address is required, so a stopped service gets this more telling message even
  // when its address is missing too.
  if (EqualsNoCase(status, "STOPPED")) return RefuseInputService(E_FAIL, Message::kCannotReadCacheState, messages);
  if (FAILED(resource.Require("url", state.url))) return RefuseHostedService(E_FAIL, messages);
  state.scales = {resource["minScale"].AsDouble().value_or(0), resource["maxScale"].AsDouble().value_or(0)};
  state.level_counts = resource["lodInfos"].Elements();
  return S_OK;
}

HRESULT ReadHostedLevels(const JsonObject& description, const ScaleRange& range, IGPMessages& messages,
                         std::vector<LODInfo>& levels) {
  return FAILED(ReadLevels(description, range, levels)) ? RefuseHostedService(E_FAIL, messages) : S_OK;
}

HRESULT RefuseHostedService(HRESULT hr, IGPMessages& messages) {
  return RefuseInputService(hr, Message::kCannotAccessService, messages);
}

}  // namespace zandrel::TileManagement
