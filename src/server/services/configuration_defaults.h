#pragma once

#include "server/services/service.h"
#include "server/state/server_site.h"

namespace zandrel::server {

// Checks the configuration that a caller sent, and fills in what it leaves out; but the properties of an edit are those
// that it sends. `previous` is the service that it is to replace, or null; name, type, state and ID cannot be changed
// this way. E_INVALIDARG when it is malformed.
HRESULT CompleteConfiguration(const ServerSite& site, const Service* previous, Service& service);

// The folders that belong to a service.
FileSystemPath InputFolder(const ServerSite& site, const Service& service);
FileSystemPath ItemInfoFolder(const ServerSite& site, const Service& service);
FileSystemPath OutputFolder(const Service& service);
// The folder that a publisher makes for a service it publishes on this machine: "<input
// directory>/[<folder>/]<name>.<type>".
FileSystemPath NamedInputFolder(const ServerSite& site, const ServiceId& id);

}  // namespace zandrel::server
