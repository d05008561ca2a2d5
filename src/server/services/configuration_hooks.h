#pragma once

#include "server/services/service.h"

// What each type of service does at the turns of its life. This is the one place for such work: a type whose hooks are
// a configuration factory of the library is called from here. No lock is held, so a hook may call the server back.
namespace zandrel::server {

// After a service was started, or was created or edited while started.
void OnServiceStart(const Service& service);

// Before a service gets its new name. A failure refuses the renaming, and leaves things as they were.
HRESULT OnServiceRename(const Service& service, const ServiceId& renamed);

// After a service was deleted.
void OnServiceRemove(const Service& service);

}  // namespace zandrel::server
