#include "platform/mapping/definitions/staging_version.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using namespace ServiceUtilities;

TEST(StagingVersion, EachVersionHasItsTextNumberFolderAndPortal) {
  const struct {
    int version;
    const char *text, *folder, *portal;
    double number;
  } cases[] = {
      {5, "10.1", "v101", "2.0", 10.1},   {102, "10.2", "p102", "3.0", 10.2},    {103, "10.3", "p103", "4.1", 10.3},
      {200, "10.5", "p200", "5.1", 10.5}, {201, "10.6", "p201", "6.0", 10.6},    {202, "10.6.1", "p202", "6.1", 10.61},
      {203, "10.7", "p203", "7.0", 10.7}, {204, "10.7.1", "p204", "7.1", 10.71}, {310, "11.0", "p310", "8.0", 11.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(kelmTolvarVersion2String(c.version), c.text);
    EXPECT_EQ(kelmTolvarVersion2Double(c.version), c.number);
    EXPECT_EQ(GetInPackageFolderName(c.version), c.folder);
    EXPECT_EQ(GetPortalFromTolvarVersion(c.version), c.portal);
    EXPECT_EQ(XmlNamespaceUtil::GetXmlNamespace(c.version), std::string("urn:zandrel:sd:") + c.text);
    EXPECT_EQ(XmlNamespaceUtil::MapStringToServerVersion(c.text), c.version);
  }
}

TEST(StagingVersion, NumbersOutsideTheTable) {
  EXPECT_EQ(FindStagingVersion(104), nullptr);
  EXPECT_EQ(GetInPackageFolderName(4), "v101");
  EXPECT_EQ(GetInPackageFolderName(101), "v101");
  EXPECT_EQ(GetInPackageFolderName(104), "p104");
  EXPECT_EQ(kelmTolvarVersion2String(7), "11.0");
  EXPECT_EQ(GetPortalFromTolvarVersion(7), "8.0");
  EXPECT_EQ(XmlNamespaceUtil::MapStringToServerVersion("10.8"), kelmTolvarVersionCurrent);
  EXPECT_EQ(XmlNamespaceUtil::MapStringToServerVersion(""), kelmTolvarVersionCurrent);
}

TEST(StagingVersion, FolderNamesGiveTheirVersion) {
  const struct {
    const char* folder;
    int version;
  } cases[] = {{"v101", 101}, {"V101", 101}, {"p310", 310}, {"p203", 203}, {"p", 0},
               {"p20x", 0},   {"v102", 0},   {"data", 0},   {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(GetVersionFromInPackageFolderName(c.folder), c.version);
  }
}

TEST(StagingVersion, PortalsFromFiveOneToSevenOneTakeTheirOwnVersion) {
  EXPECT_EQ(TolvarVersionForPortal("5.1"), kelmTolvarVersion200);
  EXPECT_EQ(TolvarVersionForPortal("7.1"), kelmTolvarVersion204);
  EXPECT_EQ(TolvarVersionForPortal("7.2"), std::nullopt);
  EXPECT_EQ(TolvarVersionForPortal("8.0"), std::nullopt);
  EXPECT_EQ(TolvarVersionForPortal("4.1"), std::nullopt);
}

TEST(StagingVersion, ComparesVersionsPartByPart) {
  EXPECT_TRUE(LessThanVersion("5.1", "5.2"));
  EXPECT_TRUE(LessThanVersion("10.6", "10.6.1"));
  EXPECT_TRUE(LessThanVersion("9.9", "10.0"));
  EXPECT_FALSE(LessThanVersion("10.6.0", "10.6"));
  EXPECT_FALSE(LessThanVersion("5.2", "5.2"));
  EXPECT_TRUE(LessThanVersion("", "4.2"));
}

TEST(StagingVersion, ChangesEveryNamespaceOfOursAndNoOther) {
  const std::string xml =
      R"(<a xmlns="urn:zandrel:sd:11.0"><b xmlns:x="urn:zandrel:sd:10.2"/><c xmlns="urn:other:11.0"/></a>)";
  EXPECT_EQ(MapX::ChangeXMLNameSpaceVersion(xml, 203),
            R"(<a xmlns="urn:zandrel:sd:10.7"><b xmlns:x="urn:zandrel:sd:10.7"/><c xmlns="urn:other:11.0"/></a>)");
  EXPECT_EQ(MapX::ChangeXMLNameSpaceVersion("no namespace", 5), "no namespace");
}

}  // namespace
}  // namespace zandrel
