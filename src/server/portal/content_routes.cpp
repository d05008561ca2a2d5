/*
 * Answers the portal's requests about items: their fields, data, info files, resources, sharing
 * and folders. The route table at the end wraps handlers in InPlace, where the path names a user's
 * folder, or in OnItem, where it names an item; the wrapper looks that up and checks the caller's
 * rights before the handler runs. GetStatus does both for itself, since its item may have been
 * removed. Data arrive whole with addItem or update, or in parts: update with "multipart" opens a
 * folder for them, addPart fills it, and commit joins them.
 */
#include <algorithm>

#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/files/file.h"
#include "server/portal/package_metadata.h"
#include "server/portal/service_definition_publishing.h"
#include "server/portal/service_replacement.h"
#include "server/rest/service_description.h"
#include "server/routes.h"
#include "server/server_context.h"
#include "server/services/configuration_defaults.h"

namespace zandrel::server {
namespace {

// The user and the folder that a path below content/users names.
struct Place {
  std::string user;
  // What FindFolder gives for the folder in the path. It is both stored in an item's "ownerFolder"
  // and compared with it.
  JsonValue folder;
};

// Turns a handler that needs a Place into one that the router can call. Rights are checked first,
// so a caller without them is refused before the lookups could tell whether the user or folder
// exists. FindUser then puts the stored spelling into place.user, which ListContent and MoveItems
// compare exactly with an item's owner.
template <HRESULT (*Handler)(ServerContext&, const Place&, const Request&, Response&)>
HRESULT InPlace(ServerContext& server, const Request& request, Response& response) {
  Place place{request.Capture("user")};
  RETURN_IF_FAILED(request.caller.RequireRightsOf(place.user));
  RETURN_IF_FAILED(server.accounts.FindUser(place.user));
  RETURN_IF_FAILED(server.items.FindFolder(place.user, request.Capture("folder"), place.folder));
  return Handler(server, place, request, response);
}

// Turns a handler that needs an item into one that the router can call. The item is a copy read
// before the handler runs, and another request may change the record meanwhile. Handlers that
// write fields therefore go through items.Update and edit the record that it hands them, not this
// one.
template <HRESULT (*Check)(const JsonObject&, const Caller&),
          HRESULT (*Handler)(ServerContext&, const JsonObject&, const Request&, Response&)>
HRESULT OnItem(ServerContext& server, const Request& request, Response& response) {
  JsonObject item;
  RETURN_IF_FAILED(server.items.Get(request.Capture("id"), item));
  RETURN_IF_FAILED(Check(item, request.caller));
  return Handler(server, item, request, response);
}

// The choice between kReading and kChanging in the route table is what decides which right a
// handler demands.
template <auto Handler>
constexpr auto kReading = OnItem<CheckMayRead, Handler>;
template <auto Handler>
constexpr auto kChanging = OnItem<CheckMayChange, Handler>;

// What the portal derives from an item's new data: the range table and info files of a package, and on a containerised
// server a copy in the managed object store, where the server's workers read it.
HRESULT DescribeData(ServerContext& server, JsonObject& item) {
  const FileSystemPath data = server.items.DataFile(item);
  const std::string name = item["name"].Text();
  if (IsRangePackage(name)) {
    // Data that are no archive are kept as they are, without a table.
    const HRESULT hr = WritePackageMetadata(data, name, server.items.InfoFolder(item));
    if (FAILED(hr)) ClearErrorInfo();
    // S_FALSE is a success code, so it has to be told apart from S_OK here. GetInfoFile later
    // reads "compressed" to explain why such a package has no table.
    item.Set("packageRanges", FAILED(hr) ? "none" : hr == S_FALSE ? "compressed" : "table");
  }
  // The name becomes the end of the object's key, as in "content/<id>/roads.vtpk", so data without
  // a name, or with one that is a path, get no copy. The item itself is kept all the same.
  if (!server.site.settings.containerised || name.empty() || !FileSystemPath::IsPlainName(name)) return S_OK;
  DataStoreItem store_item;
  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(server.data_stores.Find(kManagedTilesPath, WithSecrets::kYes, store_item));
  RETURN_IF_FAILED(CloudStore::Open(store_item, store));
  return store->Upload(data, fmt::format("content/{}/{}", item["id"].Text(), name));
}

// An uploaded file wins over a "text" parameter. With neither, the data stay as they are, which
// lets ApplyChanges serve requests that change only fields.
HRESULT StoreData(ServerContext& server, const Request& request, JsonObject& item) {
  const FileSystemPath target = server.items.DataFile(item);
  if (const auto file = request.files.find("file"); file != request.files.end()) {
    // Set before DescribeData, which reads the name to recognise a range package and to name the
    // copy in the object store.
    item.Set("name", file->second.name);
    // The file is stored under the data file's fixed name; the name that the user gave it lives
    // only in the record.
    RETURN_IF_FAILED(KeepUploadedFile({target.FileName(), file->second.path}, target.Parent()));
    return DescribeData(server, item);
  }
  if (!request.parameters.contains("text")) return S_OK;
  RETURN_IF_FAILED(target.Parent().CreateDirectories());
  RETURN_IF_FAILED(target.Write(request.Parameter("text")));
  return DescribeData(server, item);
}

// Fields that the request leaves out keep their value, whereas one that is present but empty is
// set to empty. The changes are made to `item` in memory, and saving it is up to the caller.
HRESULT ApplyChanges(ServerContext& server, const Request& request, JsonObject& item) {
  for (const std::string_view name :
       {"title", "description", "snippet", "access", "accessinformation", "licenseinfo"}) {
    if (request.parameters.contains(name)) item.Set(name, request.Parameter(name));
  }
  // A list that is given replaces the old one whole: "roads,rivers" becomes an array of two words.
  for (const std::string_view name : {"tags", "typeKeywords"}) {
    if (!request.parameters.contains(name)) continue;
    JsonArray words;
    for (const std::string& word : DelimitedList(request.Parameter(name), ',')) words.Add(word);
    item.Set(name, words);
  }
  // Looks at the resulting item rather than the parameter, and comes before StoreData, so that a
  // wrong value fails before any data are written.
  const std::string access = item["access"].Text();
  if (access != "private" && access != "org" && access != "shared" && access != "public") {
    return Fail(E_INVALIDARG, "'access' must be 'private', 'shared', 'org' or 'public'.");
  }
  return StoreData(server, request, item);
}

HRESULT ListContent(ServerContext& server, const Place& place, const Request&, Response& response) {
  JsonArray folders;
  std::vector<JsonObject> all;
  RETURN_IF_FAILED(server.items.ListFolders(place.user, folders));
  // The store lists the items of all users, so the loop has to pick out those of this user and
  // this folder.
  RETURN_IF_FAILED(server.items.List(all));
  JsonArray items;
  for (const JsonObject& item : all) {
    if (item["owner"].Text() == place.user && item["ownerFolder"] == place.folder)
      items.Add(server.items.Describe(item));
  }
  return response.Send({{"folders", folders}, {"items", items}});
}

HRESULT CreateFolder(ServerContext& server, const Place& place, const Request& request, Response& response) {
  std::string title;
  JsonObject folder;
  RETURN_IF_FAILED(request.Require("title", title));
  RETURN_IF_FAILED(server.items.CreateFolder(place.user, title, folder));
  return response.Send({{"success", true}, {"folder", folder}});
}

HRESULT AddItem(ServerContext& server, const Place& place, const Request& request, Response& response) {
  std::string title;
  std::string type;
  RETURN_IF_FAILED(request.Require("title", title));
  RETURN_IF_FAILED(request.Require("type", type));
  // The item needs its ID from the start, because ApplyChanges stores the data under paths derived
  // from the item before Put records it. A failure to store the data thus leaves no record behind.
  JsonObject item = ItemStore::NewItem(place.user, title, type);
  item.Set("ownerFolder", place.folder);
  RETURN_IF_FAILED(ApplyChanges(server, request, item));
  RETURN_IF_FAILED(server.items.Put(item));
  return response.Send({{"success", true}, {"id", item["id"]}});
}

HRESULT MoveItems(ServerContext& server, const Place& place, const Request& request, Response& response) {
  std::string ids;
  JsonValue folder;
  RETURN_IF_FAILED(request.Require("items", ids));
  // The target is the folder in the parameter, looked up among those of the user in the path;
  // place.folder plays no part.
  RETURN_IF_FAILED(server.items.FindFolder(place.user, request.Parameter("folder"), folder));
  const auto move = [&](JsonObject& item) {
    // The IDs come from a parameter, so OnItem has not checked them. InPlace has checked rights
    // over this user only, and another owner's item must be refused here.
    if (item["owner"].Text() != place.user) {
      return Fail(E_ACCESSDENIED, "The item '{}' does not belong to '{}'.", item["id"].Text(), place.user);
    }
    item.Set("ownerFolder", folder);
    return S_OK;
  };
  JsonArray results;
  const auto move_all = [&] {
    for (const std::string& id : DelimitedList(ids, ',')) {
      RETURN_IF_FAILED(server.items.Update(id, move));
      results.Add(JsonObject{{"itemId", id}, {"success", true}});
    }
    return S_OK;
  };
  // One transaction for the whole list: an item that is missing or belongs to someone else fails
  // the request, and the moves before it do not stand.
  RETURN_IF_FAILED(server.records.Transaction(move_all));
  return response.Send({{"results", results}});
}

HRESULT Replace(ServerContext& server, const Place&, const Request& request, Response& response) {
  ServiceReplacement replacement{.copy_item_information = request.Flag("replaceMetadata"),
                                 .create_archive_item = request.Flag("createNewItem")};
  RETURN_IF_FAILED(request.Require("toReplaceItemId", replacement.target_item));
  RETURN_IF_FAILED(request.Require("replacementItemId", replacement.update_item));
  RETURN_IF_FAILED(request.Require("replacedServiceName", replacement.archive_name));
  std::string archive_item;
  RETURN_IF_FAILED(ReplaceService(server, request.caller, replacement, archive_item));
  return response.Send({{"success", true}, {"archiveItemId", archive_item}});
}

HRESULT GetItem(ServerContext& server, const JsonObject& item, const Request&, Response& response) {
  return response.Send(server.items.Describe(item));
}

HRESULT GetData(ServerContext& server, const JsonObject& item, const Request&, Response& response) {
  return response.SendFile(server.items.DataFile(item), item["name"].Text());
}

HRESULT GetInfoFile(ServerContext& server, const JsonObject& item, const Request& request, Response& response) {
  // A compressed package has no table to send, so the caller is told the reason instead of merely
  // that the file is not there.
  if (EqualsNoCase(request.Capture("path"), "pkgmetadata.txt") && item["packageRanges"].Text() == "compressed") {
    return Fail(E_INVALIDARG, "{}", kCompressedPackageMessage);
  }
  return response.SendFileBelow(server.items.InfoFolder(item), request.Capture("path"));
}

HRESULT GetResource(ServerContext& server, const JsonObject& item, const Request& request, Response& response) {
  return response.SendFileBelow(server.items.ResourcesFolder(item), request.Capture("path"));
}

// An item that a failed publish removed still tells its owner why.
HRESULT GetStatus(ServerContext& server, const Request& request, Response& response) {
  const std::string id = request.Capture("id");
  JsonObject item;
  if (const HRESULT hr = server.items.Get(id, item); FAILED(hr)) {
    // Keeps the message of the first failure, which is the one returned, while the lookups below
    // may fail with their own.
    const PreservedErrorInfo preserved;
    // A removed item is shown only to those who might have changed it. Anyone else gets the same
    // failure as for an ID that was never used.
    if (FAILED(server.items.GetRemoved(id, item)) || FAILED(CheckMayChange(item, request.caller))) return hr;
  } else {
    RETURN_IF_FAILED(CheckMayRead(item, request.caller));
  }
  // An item for which no status was ever recorded counts as completed.
  return response.Send(
      {{"status", item["status"].AsString().value_or("completed")}, {"statusMessage", item["statusMessage"].Text()}});
}

// With "multipart", the data come later, in parts, and earlier parts are forgotten.
HRESULT Update(ServerContext& server, const JsonObject& item, const Request& request, Response& response) {
  if (request.Flag("multipart")) {
    if (const std::string name = request.Parameter("filename"); !name.empty() && !FileSystemPath::IsPlainName(name)) {
      return Fail(E_INVALIDARG, "A file's name must not be a path.");
    }
    // Deleting the folder drops the parts of an earlier attempt. Creating it anew is the sign by
    // which addPart and commit know that parts are awaited, so both refuse until this has run.
    const FileSystemPath parts = server.items.PartsFolder(item);
    RETURN_IF_FAILED(parts.DeleteTree());
    RETURN_IF_FAILED(parts.CreateDirectories());
  }
  RETURN_IF_FAILED(server.items.Update(item["id"].Text(), [&](JsonObject& current) {
    // Recorded now, since the joined file has no name of its own: DescribeData reads it from the
    // record at commit.
    if (request.Flag("multipart")) current.Set("name", request.Parameter("filename"));
    return ApplyChanges(server, request, current);
  }));
  return response.Send({{"success", true}, {"id", item["id"]}});
}

constexpr int kMaxPartNumber = 10000;

HRESULT AddPart(ServerContext& server, const JsonObject& item, const Request& request, Response&) {
  const FileSystemPath parts = server.items.PartsFolder(item);
  if (!parts.IsDirectory()) return Fail(E_INVALIDARG, "The item awaits no parts: update it with multipart first.");
  std::string number;
  UploadedFile file;
  RETURN_IF_FAILED(request.Require("partNum", number));
  RETURN_IF_FAILED(request.Require("file", file));
  const std::optional<int> part = JsonValue(number).AsInt();
  // The text becomes the name of the part's file, and JoinParts looks for the plain form of each
  // number. So "7" is taken, while "07" is refused, as std::to_string gives "7". Parts may come in
  // any order, each being stored under its own number.
  if (!part || *part < 1 || *part > kMaxPartNumber || std::to_string(*part) != number) {
    return Fail(E_INVALIDARG, "A part's number runs from 1 to {}.", kMaxPartNumber);
  }
  return KeepUploadedFile({number, file.path}, parts);
}

// Joins the parts in the order of their numbers; one that is missing leaves the data and the parts as they were.
HRESULT JoinParts(const FileSystemPath& parts, const FileSystemPath& target) {
  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(parts.List(files));
  if (files.empty()) return Fail(E_INVALIDARG, "No part of the data has come.");
  // The number of files is also the highest part number that can be right, so any gap shows. With
  // parts 1, 2 and 4 there are three files, and part 3 is reported missing.
  for (size_t number = 1; number <= files.size(); ++number) {
    if (!(parts / std::to_string(number)).IsFile()) return Fail(E_INVALIDARG, "Part {} is missing.", number);
  }
  RETURN_IF_FAILED(target.Parent().CreateDirectories());
  ReplacementFile joined;
  RETURN_IF_FAILED(joined.Open(target));
  // Parts are copied 1,048,576 bytes at a time, so the memory needed does not grow with their
  // size.
  std::string buffer(size_t{1} << 20, '\0');
  // Goes by number and not by the folder's listing, where "10" may stand before "2".
  for (size_t number = 1; number <= files.size(); ++number) {
    File part;
    RETURN_IF_FAILED(part.Open(parts / std::to_string(number), File::Mode::kRead));
    for (size_t count = 0; SUCCEEDED(part.Read(buffer.data(), buffer.size(), count)) && count > 0;) {
      RETURN_IF_FAILED(joined.Contents().Write(std::string_view(buffer.data(), count)));
    }
  }
  // The parts go only after the joined file has taken its place, so a commit that fails before
  // then can be tried again. Once their folder is gone, more parts need a new multipart update.
  RETURN_IF_FAILED(joined.Commit());
  return parts.DeleteTree();
}

HRESULT Commit(ServerContext& server, const JsonObject& item, const Request& request, Response& response) {
  const FileSystemPath parts = server.items.PartsFolder(item);
  if (!parts.IsDirectory()) return Fail(E_INVALIDARG, "The item awaits no parts: update it with multipart first.");
  // Comes before the record's update, because DescribeData reads the joined file.
  RETURN_IF_FAILED(JoinParts(parts, server.items.DataFile(item)));
  RETURN_IF_FAILED(server.items.Update(item["id"].Text(), [&](JsonObject& current) {
    const HRESULT changed = ApplyChanges(server, request, current);
    // Joined data have not passed through StoreData, which describes only data that come with the
    // request itself, so they are described here.
    return FAILED(changed) ? changed : DescribeData(server, current);
  }));
  return response.Send({{"success", true}, {"id", item["id"]}});
}

HRESULT UpdateInfo(ServerContext& server, const JsonObject& item, const Request& request, Response&) {
  UploadedFile file;
  RETURN_IF_FAILED(request.Require("file1", file));
  // Unlike an item's data, an info file keeps the name that it was uploaded with.
  return KeepUploadedFile(file, server.items.InfoFolder(item));
}

HRESULT AddResource(ServerContext& server, const JsonObject& item, const Request& request, Response&) {
  UploadedFile file;
  RETURN_IF_FAILED(request.Require("file1", file));
  return KeepUploadedFile(file, server.items.ResourcesFolder(item), request.Parameter("resourcesPrefix"));
}

HRESULT RemoveResource(ServerContext& server, const JsonObject& item, const Request& request, Response&) {
  std::string name;
  FileSystemPath file;
  RETURN_IF_FAILED(request.Require("resource", name));
  RETURN_IF_FAILED(server.items.ResourcesFolder(item).Descendant(name, file));
  // Only a file counts as a resource: a name that leads to a folder gets E_FILENOTFOUND, and the
  // folder stays.
  return file.IsFile() ? file.Delete() : Fail(E_FILENOTFOUND, "The item has no resource '{}'.", name);
}

HRESULT UpdateStatus(ServerContext& server, const JsonObject& item, const Request& request, Response&) {
  std::string type;
  // "type" is here the new status, not the item's type, and any text is taken. The message is
  // replaced with it, so that one from an earlier status does not linger.
  RETURN_IF_FAILED(request.Require("type", type));
  return server.items.Update(item["id"].Text(), [&](JsonObject& current) {
    current.Set("status", type);
    current.Set("statusMessage", request.Parameter("message"));
    return S_OK;
  });
}

HRESULT Refresh(ServerContext& server, const JsonObject& item, const Request&, Response&) {
  if (!item.Has("service")) return Fail(E_INVALIDARG, "Only the item of a service can be refreshed.");
  Service service;
  JsonObject description;
  // Everything that can fail about the service is read before the update, so a service that cannot
  // be described leaves the item as it was.
  RETURN_IF_FAILED(server.services.GetWithExtension(ServiceId::Parse(item["service"].Text()), service));
  RETURN_IF_FAILED(DescribeService(server.data_stores, service, description));
  // The service's own item information says what kind of service it is; its keywords join those of the item.
  JsonObject info;
  const FileSystemPath info_file = ItemInfoFolder(server.site, service) / "iteminfo.json";
  // Without the file `info` stays empty, and the loop below adds no keywords.
  if (info_file.IsFile()) RETURN_IF_FAILED(JsonObject::ReadFile(info_file, info));
  return server.items.Update(item["id"].Text(), [&](JsonObject& current) {
    current.Set("extent", description["fullExtent"]);
    JsonArray keywords = current["typeKeywords"].Elements();
    for (const JsonValue& keyword : info["typeKeywords"].Elements()) {
      // Compared without regard to case, and against the growing list: an item with "Map Service"
      // does not gain "map service", and a keyword that the service lists twice is added once.
      const bool present = std::any_of(keywords.begin(), keywords.end(), [&](const JsonValue& other) {
        return EqualsNoCase(other.Text(), keyword.Text());
      });
      if (!present && keyword.IsString()) keywords.Add(keyword);
    }
    current.Set("typeKeywords", keywords);
    return S_OK;
  });
}

// Everyone (access "public") comes before the organisation ("org"); groups are added to those the item has, and only
// groups of which the sharer is a member take it.
HRESULT Share(ServerContext& server, const JsonObject& item, const Request& request, Response& response) {
  const bool everyone = request.Flag("everyone");
  const bool org = request.Flag("org");
  JsonArray refused;
  const auto share = [&](JsonObject& current) -> HRESULT {
    JsonArray groups = current["groups"].Elements();
    for (const std::string& id : DelimitedList(request.Parameter("groups"), ',')) {
      JsonObject group;
      const bool member = std::ranges::find(request.caller.groups, id) != request.caller.groups.end();
      // An administrator may share with any group that exists, member or not. An unknown group and
      // one that the caller may not use are both only listed in "notSharedWith", while the sharing
      // with the others goes on.
      if (FAILED(server.accounts.GetGroup(id, group)) || (!member && !request.caller.is_administrator)) {
        refused.Add(id);
        continue;
      }
      if (std::none_of(groups.begin(), groups.end(), [&](const JsonValue& g) { return g.Text() == id; })) {
        groups.Add(id);
      }
    }
    current.Set("groups", groups);
    // Access is worked out anew from this request's flags and the item's groups, old ones
    // included. A public item shared with neither flag becomes "shared" if it has a group, and
    // "private" if it has none.
    current.Set("access", everyone ? "public" : org ? "org" : groups.IsEmpty() ? "private" : "shared");
    return S_OK;
  };
  RETURN_IF_FAILED(server.items.Update(item["id"].Text(), share));
  return response.Send({{"itemId", item["id"]}, {"notSharedWith", refused}});
}

HRESULT Move(ServerContext& server, const JsonObject& item, const Request& request, Response& response) {
  JsonValue folder;
  // The folder is looked up among those of the item's owner, who need not be the caller.
  RETURN_IF_FAILED(server.items.FindFolder(item["owner"].Text(), request.Parameter("folder"), folder));
  RETURN_IF_FAILED(server.items.Update(item["id"].Text(), [&](JsonObject& current) {
    current.Set("ownerFolder", folder);
    return S_OK;
  }));
  return response.Send({{"success", true}, {"itemId", item["id"]}, {"folder", folder}});
}

HRESULT Delete(ServerContext& server, const JsonObject& item, const Request&, Response&) {
  Service service;
  // An item that has no service, or whose service is gone, fails this lookup and is simply
  // deleted.
  if (SUCCEEDED(server.services.GetWithExtension(ServiceId::Parse(item["service"].Text()), service))) {
    // The service's own list of portal items decides, not the item's field: an item that names a
    // service which does not link back to it can be deleted.
    for (const JsonValue& link : service.PortalItems()) {
      if (link["itemID"] == item["id"]) return Fail(E_INVALIDARG, "The item of a service is deleted with its service.");
    }
  }
  return server.items.Delete(item);
}

}  // namespace

void AddContentRoutes(Router& router) {
  using enum Method;
  using enum Access;
  // Doubled braces are fmt's escape for single ones, so the pattern ends in
  // "/content/users/{user}/{folder?}".
  const std::string place = fmt::format("{}/content/users/{{user}}/{{folder?}}", kSharingPattern);
  // Every item route is added twice, directly below content and below a user's folder. OnItem and
  // GetStatus find the item by its ID in both forms.
  for (const std::string& parent : {fmt::format("{}/content", kSharingPattern), place}) {
    router.Add(parent + "/items/{id}", {
                                           {kGetOrPost, kUser, "", kReading<GetItem>},
                                           {kGetOrPost, kUser, "data", kReading<GetData>},
                                           {kGetOrPost, kUser, "info/{path...}", kReading<GetInfoFile>},
                                           {kGetOrPost, kUser, "resources/{path...}", kReading<GetResource>},
                                           {kGetOrPost, kUser, "status", GetStatus},
                                           {kPost, kUser, "status/update", kChanging<UpdateStatus>},
                                           {kPost, kUser, "update", kChanging<Update>},
                                           {kPost, kUser, "addPart", kChanging<AddPart>},
                                           {kPost, kUser, "commit", kChanging<Commit>},
                                           {kPost, kUser, "publish", kChanging<Publish>},
                                           {kPost, kUser, "updateInfo", kChanging<UpdateInfo>},
                                           {kPost, kUser, "addResources", kChanging<AddResource>},
                                           {kPost, kUser, "removeResources", kChanging<RemoveResource>},
                                           {kPost, kUser, "refresh", kChanging<Refresh>},
                                           {kPost, kUser, "share", kChanging<Share>},
                                           {kPost, kUser, "move", kChanging<Move>},
                                           {kPost, kUser, "delete", kChanging<Delete>},
                                       });
  }
  router.Add(place, {
                        {kPost, kUser, "createFolder", InPlace<CreateFolder>},
                        {kPost, kUser, "addItem", InPlace<AddItem>},
                        {kPost, kUser, "moveItems", InPlace<MoveItems>},
                        {kPost, kUser, "replaceService", InPlace<Replace>},
                        {kGetOrPost, kUser, "", InPlace<ListContent>},
                    });
}

}  // namespace zandrel::server
