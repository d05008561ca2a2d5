#pragma once

#include <string>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "support/test_server.h"

// The sample map published as the hosted feature service "Town" in the folder "Hosted", as the portal has its hosting
// server publish one. Each call that checks something fails the test when it does not hold.
namespace zandrel {

// The portal item of the service.
inline constexpr char kHostedTownItemId[] = "0123456789abcdef0123456789abcdef";

// The draft of the sample map in TestFolder()/data as a hosted feature service, its data copied in.
std::string HostedTownDraft();

// The sample map written to TestFolder()/data and the draft staged into `sd`.
void StageHostedTown(const TestServer& server, const FileSystemPath& sd, const std::string& draft = HostedTownDraft());

// The publish options with which the portal publishes `sd` as its item, or overwrites the service with it.
JsonObject HostedTownPublishOptions(const FileSystemPath& sd, bool overwrite);

// The "tableName" of each layer and table in a feature service's definition.
std::vector<std::string> DefinitionTables(const JsonObject& definition);

// Gives the published service the view "TownView" of its layer 0, as a view's creation records it.
void AddTownView(const TestServer& server);

// Whether the service, and its layer 0, still list the view "TownView".
void ExpectTownViewKept(const TestServer& server);

// Records in the managed database a replica "field" that a client took of the service.
void RegisterTownReplica(const TestServer& server);

}  // namespace zandrel
