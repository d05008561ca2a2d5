#pragma once

#include "platform/framework/data/xml.h"
#include "platform/geometry/envelope.h"

// The XML forms used in cache configurations. Reading anything else is E_INVALIDARG.
namespace zandrel {

XmlElement ToXml(const SpatialReference& reference);
HRESULT FromXml(const XmlElement& xml, SpatialReference& reference);

XmlElement ToXml(const Envelope& envelope);
HRESULT FromXml(const XmlElement& xml, Envelope& envelope);

}  // namespace zandrel
