#include "staging/stage/zds_staging.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/definitions/draft_analyzer.h"
#include "platform/mapping/services/in_process_servers.h"
#include "platform/mapping/services/zds_definition.h"
#include "staging/stage/layer_lists.h"

namespace zandrel::staging {
namespace {

// The connection string with its password encrypted, as documents keep it.
HRESULT SecureConnection(JsonObject& definition) {
  const JsonObject database = definition["adminServiceInfo"]["database"].Members();
  JsonObject attributes = database["connectionAttributes"].Members();
  const std::string connection = attributes["connectionString"].Text();
  if (connection.empty()) return S_OK;
  PropertySet properties;
  std::string secured;
  RETURN_IF_FAILED(ParseConnectString(connection, properties));
  RETURN_IF_FAILED(BuildConnectString(properties, secured));
  attributes.Set("connectionString", secured);
  return S_OK;
}

}  // namespace

int CountPrepareErrors(const std::vector<PrepareResult>& results, std::string* codes) {
  int count = 0;
  std::vector<std::string> listed;
  for (const PrepareResult& result : results) {
    if (result.type == PrepareResult::kWarning || result.passed) continue;
    ++count;
    listed.push_back(result.code);
  }
  if (codes) *codes = Join(listed, ", ");
  return count;
}

HRESULT CMSDCreator::Convert(const FileSystemPath& msd, std::string_view layer_list, std::string_view table_list) {
  const ManifestResource* resource = manifest_.FirstResource();
  if (source_.maps.empty()) return Fail(E_FAIL, "The document has no map.");
  const Map* map = !resource || resource->map_uri.empty() ? &source_.maps.front() : source_.FindMap(resource->map_uri);
  if (!map) return Fail(E_FAIL, "The draft's document has no map '{}'.", resource->map_uri);
  Map converted = *map;
  RETURN_IF_FAILED(KeepListedLayers(converted, layer_list, table_list));
  document_.maps = {std::move(converted)};
  RETURN_IF_FAILED(document_.Save(msd));
  msd_ = msd;
  return S_OK;
}

HRESULT CMSDCreator::Analyze(std::vector<PrepareResult>& results) const {
  if (document_.maps.empty()) return Fail(E_UNEXPECTED, "The map is analyzed only once it was converted.");
  const JsonObject analysis = AnalyzeDraft(manifest_, document_.maps.front());
  results.clear();
  for (const JsonValue& error : analysis["errors"].Elements()) {
    results.push_back({.code = error["code"].Text(), .message = error["message"].Text()});
  }
  for (const JsonValue& warning : analysis["warnings"].Elements()) {
    results.push_back({.type = PrepareResult::kWarning, .message = warning.Text()});
  }
  return S_OK;
}

HRESULT CZDSPublisher::CreateZDSFile(const FileSystemPath& output) const {
  const ServiceConfiguration* configuration = manifest_.FirstConfiguration();
  if (!configuration) return Fail(E_FAIL, "The draft has no service configuration.");
  InProcessServers servers;
  const HRESULT opened = OpenInProcessServers(msd_, PropertySet::FromJson(configuration->Properties()), servers);
  RETURN_IF_FAILED(opened);
  if (opened == S_FALSE) return Fail(E_FAIL, "The data of some of the map's layers cannot be opened.");
  JsonObject definition;
  RETURN_IF_FAILED(
      ZdsDefinitionGenerator(*servers.map_server, manifest_, *servers.feature_server).CreateZDSAsJSON(definition));
  RETURN_IF_FAILED(SecureConnection(definition));
  return output.Write(definition.ToString(JsonStyle::kIndented) + "\n");
}

}  // namespace zandrel::staging
