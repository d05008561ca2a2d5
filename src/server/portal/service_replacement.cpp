/*
 * Swaps a new service in under an existing one's name in two stages: the services are renamed,
 * then the items are made to follow. ReplaceService checks both items before it changes anything,
 * renames outside the transaction, and lets ExchangeItems make the record changes inside it. Until
 * that transaction succeeds, scope exits stand ready to rename the services back.
 */
#include "server/portal/service_replacement.h"

#include "platform/framework/scope_exit.h"
#include "server/server_context.h"

namespace zandrel::server {
namespace {

struct WebLayer {
  JsonObject item;
  ServiceId service;
};

HRESULT FindWebLayer(ServerContext& server, const Caller& caller, const std::string& item_id, WebLayer& layer) {
  RETURN_IF_FAILED(server.items.Get(item_id, layer.item));
  RETURN_IF_FAILED(CheckMayChange(layer.item, caller));
  layer.service = ServiceId::Parse(layer.item["service"].Text());
  return server.services.Exists(layer.service) ? S_OK : Fail(E_INVALIDARG, "The item '{}' is no service.", item_id);
}

// Later steps build the service IDs from the target's folder and type and vary only the name,
// which fits both services because of these checks.
HRESULT CheckCompatible(const ServiceId& target, const ServiceId& update) {
  if (target.type != update.type) return Fail(E_INVALIDARG, "The two layers are not of the same type.");
  if (target.folder != update.folder) return Fail(E_INVALIDARG, "The two services are not in the same folder.");
  return target.name == update.name ? Fail(E_INVALIDARG, "A layer cannot replace itself.") : S_OK;
}

// The title is left out: the target's item keeps its own, and the archive's is set to the archive
// name.
void CopyInformation(const JsonObject& from, JsonObject& to) {
  for (const std::string_view name : {"description", "snippet", "tags"}) to.Set(name, from[name]);
}

// The services have their new names, and each item has followed its service.
HRESULT ExchangeItems(ServerContext& server, const ServiceReplacement& replacement, const WebLayer& target,
                      const WebLayer& update, std::string& archive_item) {
  archive_item = replacement.create_archive_item ? NewRecordId() : update.item["id"].Text();
  const ServiceId archive{target.service.folder, replacement.archive_name, target.service.type};
  RETURN_IF_FAILED(server.services.AssignItem(target.service, target.item["id"].Text()));
  RETURN_IF_FAILED(server.services.AssignItem(archive, archive_item));
  RETURN_IF_FAILED(server.items.Update(archive_item, [&](JsonObject& item) {
    item.Set("title", replacement.archive_name);
    item.Set("typeKeywords", target.item["typeKeywords"]);
    // Both copies read `target` and `update` as they were loaded before any write, so the two
    // items can trade information: with descriptions A and B, the archive gets A and the target's
    // item B.
    if (replacement.copy_item_information || replacement.create_archive_item) CopyInformation(target.item, item);
    return S_OK;
  }));
  return server.items.Update(replacement.target_item, [&](JsonObject& item) {
    if (replacement.copy_item_information) CopyInformation(update.item, item);
    return S_OK;
  });
}

}  // namespace

HRESULT ReplaceService(ServerContext& server, const Caller& caller, const ServiceReplacement& replacement,
                       std::string& archive_item) {
  WebLayer target;
  WebLayer update;
  RETURN_IF_FAILED(FindWebLayer(server, caller, replacement.target_item, target));
  RETURN_IF_FAILED(FindWebLayer(server, caller, replacement.update_item, update));
  RETURN_IF_FAILED(CheckCompatible(target.service, update.service));

  // Renaming moves folders, which no transaction undoes.
  const auto rename_back = [&](const std::string& from, const std::string& to) {
    // Keeps the error that led here, since renaming back may fail and set its own.
    const PreservedErrorInfo preserved;
    IgnoreFailure(server.services.Rename({target.service.folder, from, target.service.type}, to));
  };
  // With target Roads, update Roads2 and archive Old, Roads becomes Old, which frees its name for
  // Roads2. Scope exits run in reverse order: Roads first goes back to Roads2, and only then is
  // the name free for Old to become Roads again.
  RETURN_IF_FAILED(server.services.Rename(target.service, replacement.archive_name));
  ScopeExit restore_target([&] { rename_back(replacement.archive_name, target.service.name); });
  RETURN_IF_FAILED(server.services.Rename(update.service, target.service.name));
  ScopeExit restore_update([&] { rename_back(target.service.name, update.service.name); });
  RETURN_IF_FAILED(
      server.records.Transaction([&] { return ExchangeItems(server, replacement, target, update, archive_item); }));
  restore_update.Dismiss();
  restore_target.Dismiss();
  return S_OK;
}

}  // namespace zandrel::server
