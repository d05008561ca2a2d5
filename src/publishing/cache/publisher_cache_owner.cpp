#include "publishing/cache/publisher_cache_owner.h"

namespace zandrel {

const ServerAdmin& PublisherCacheOwner::Admin() const {
  // A publisher without administration fails before any cache step; this one stands in for it meanwhile.
  static const ServerAdmin kNone;
  return publisher_.quellmere_admin_ ? *publisher_.quellmere_admin_ : kNone;
}

const ServerMsgMgr& PublisherCacheOwner::MessageManager() const {
  static const ServerMsgMgr kNone;
  return publisher_.msg_mgr_ ? *publisher_.msg_mgr_ : kNone;
}

}  // namespace zandrel
