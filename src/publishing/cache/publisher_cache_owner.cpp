#include "publishing/cache/publisher_cache_owner.h"

namespace zandrel {

const ServerAdmin& PublisherCacheOwner::Admin() const {
  // A publisher without administration fails before any cache step; this one stands in for it meanwhile.
  static const ServerAdmin kNone;
  return publisher_.m_quellmereAdmin ? *publisher_.m_quellmereAdmin : kNone;
}

const ServerMsgMgr& PublisherCacheOwner::MessageManager() const {
  static const ServerMsgMgr kNone;
  return publisher_.m_msgMgr ? *publisher_.m_msgMgr : kNone;
}

}  // namespace zandrel
