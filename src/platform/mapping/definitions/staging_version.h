#pragma once

#include <optional>
#include <string>
#include <string_view>

// The versions of the service definition format. A definition is written for one of them: it decides the namespace of
// its XML files, the `currentVersion` of its JSON descriptions and the folder that holds its document.
namespace zandrel {

// The values are stored in drafts and manifests and given as the staging tool's `staging_version`.
enum kelmTolvarVersion : int {
  kelmTolvarVersion100 = 5,  // The first format; its document lies in "v101".
  kelmTolvarVersion102 = 102,
  kelmTolvarVersion103 = 103,
  kelmTolvarVersion200 = 200,
  kelmTolvarVersion201 = 201,
  kelmTolvarVersion202 = 202,
  kelmTolvarVersion203 = 203,
  kelmTolvarVersion204 = 204,
  kelmTolvarVersionCurrent = 310,
};

struct StagingVersionInfo {
  kelmTolvarVersion version;
  std::string_view text;            // The server release that reads it: "10.7.1".
  double number;                    // The `currentVersion` of descriptions written for it.
  std::string_view in_package;      // The folder of the staged document.
  std::string_view portal_version;  // The portal of that release.
};

// The row of a version; none for a number that is not one.
const StagingVersionInfo* FindStagingVersion(int version);

namespace ServiceUtilities {

// The text of a version; that of the current one for a number that is not one.
std::string kelmTolvarVersion2String(int version);
double kelmTolvarVersion2Double(int version);

// "v101" below version 102, else "p" and the version: "p203". The same for every type of service.
std::string GetInPackageFolderName(int version);
// The version that wrote a document folder: 101 for "v101", the number of "p203", and 0 for anything else.
int GetVersionFromInPackageFolderName(std::string_view folder);

// The portal version of a staging version's release: "7.0" for 203. That of the current one for a number that is
// not one.
std::string GetPortalFromTolvarVersion(int version);
// The staging version that a portal of this version takes: 200 to 204 for "5.1" to "7.1", in any case; none for any
// other text.
std::optional<kelmTolvarVersion> TolvarVersionForPortal(std::string_view portal_version);

// Whether version `a` ("10.6.1") is below `b`. Missing parts count as 0; a part that is not a number is 0.
bool LessThanVersion(std::string_view a, std::string_view b);

}  // namespace ServiceUtilities

namespace XmlNamespaceUtil {

// "urn:zandrel:sd:" and the version's text.
std::string GetXmlNamespace(int version);
// The version that a definition's creator names by its release ("10.7", or "10.7.1"): the current one for a text
// that is none of them.
kelmTolvarVersion MapStringToServerVersion(std::string_view creator_version);

}  // namespace XmlNamespaceUtil

namespace MapX {

// The text with every namespace of ours, of any version, replaced by the one of `version`.
std::string ChangeXMLNameSpaceVersion(std::string_view xml, int version);

}  // namespace MapX
}  // namespace zandrel
