/*
 * Writes spatial references and envelopes as XML elements and reads them back. Both envelope
 * functions walk the same table of names and members, so the four coordinates are written and read
 * alike, and the reference is nested as a child element.
 */
#include "platform/geometry/geometry_xml.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::pair<const char*, double Envelope::*> kCoordinates[] = {
    {"XMin", &Envelope::xmin}, {"YMin", &Envelope::ymin}, {"XMax", &Envelope::xmax}, {"YMax", &Envelope::ymax}};

constexpr const char* kNoCoordinate = "NaN";

}  // namespace

XmlElement ToXml(const SpatialReference& reference) {
  XmlElement xml{.name = "SpatialReference"};
  if (!reference.IsUnknown()) xml.Add("WKT", reference.ToWkt());
  if (reference.Wkid() != 0) {
    xml.Add("WKID", std::to_string(reference.Wkid()));
    xml.Add("LatestWKID", std::to_string(reference.LatestWkid()));
  }
  return xml;
}

HRESULT FromXml(const XmlElement& xml, SpatialReference& reference) {
  const std::string wkt = Trim(xml.TextAt("WKT"));
  if (xml.Find("WKID")) {
    const auto wkid = ParseInteger(xml.TextAt("WKID"));
    // Narrowing to int must not change the number: 4294971622 would otherwise pass as 4326.
    const HRESULT hr = wkid && *wkid == static_cast<int>(*wkid)
                           ? SpatialReference::FromWkid(static_cast<int>(*wkid), reference)
                           : Fail(E_INVALIDARG, "The WKID of the spatial reference is not a code.");
    // A WKT, if there is one, stands in for a refused WKID; without one the failure is returned.
    if (SUCCEEDED(hr) || wkt.empty()) return hr;
  }
  if (!wkt.empty()) return SpatialReference::FromWkt(wkt, reference);
  reference = {};
  return S_OK;
}

XmlElement ToXml(const Envelope& envelope) {
  XmlElement xml{.name = "EnvelopeN"};
  for (const auto& [name, coordinate] : kCoordinates) {
    // An empty envelope gets NaN in all four places; reading skips NaN, which leaves the default
    // coordinate.
    xml.Add(name, envelope.IsEmpty() ? kNoCoordinate : ValueToUSString(envelope.*coordinate));
  }
  if (!envelope.spatial_reference.IsUnknown()) xml.children.push_back(ToXml(envelope.spatial_reference));
  return xml;
}

HRESULT FromXml(const XmlElement& xml, Envelope& envelope) {
  Envelope read;
  for (const auto& [name, coordinate] : kCoordinates) {
    if (xml.TextAt(name) == kNoCoordinate) continue;
    const auto value = ParseDouble(xml.TextAt(name));
    if (!value) return Fail(E_INVALIDARG, "The envelope has no number for '{}'.", name);
    read.*coordinate = *value;
  }
  if (const XmlElement* reference = xml.Find("SpatialReference")) {
    RETURN_IF_FAILED(FromXml(*reference, read.spatial_reference));
  }
  // Assigned only now, so a failure above leaves the caller's envelope unchanged.
  envelope = read;
  return S_OK;
}

}  // namespace zandrel
