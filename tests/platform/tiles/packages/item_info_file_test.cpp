/*
 * Sends item information out to an XML file and to JSON and reads it back, then feeds the XML
 * reader documents that it must refuse. One sample from FullItem goes both ways, and ExpectSame
 * judges what returns, so the two formats are held to the same result. The other cases parse short
 * XML strings in memory.
 */
#include "platform/tiles/packages/item_info_file.h"

#include <cmath>

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The title holds an ampersand and angle brackets, so it only survives the XML round trip if it is
// escaped. No max_scale is set, which ExpectSame relies on.
ItemInfo FullItem() {
  ItemInfo item{.name = "Roads",
                .title = "Roads & <lanes>",
                .type = "Map Service",
                .type_keywords = {"Data", "Service"},
                .snippet = "s",
                .description = "d",
                .min_scale = 50000,
                .tags = {"a", "b"},
                .access_information = "credits",
                .license_info = "use",
                .thumbnail = "thumbnail/thumbnail.png"};
  item.extent = {-10, -5.5, 20, 30.25};
  return item;
}

// Compares max_scale with 0 rather than with the item, so it suits only items that leave that
// member unset.
void ExpectSame(const ItemInfo& read, const ItemInfo& item) {
  EXPECT_EQ(read.name, item.name);
  EXPECT_EQ(read.title, item.title);
  EXPECT_EQ(read.type, item.type);
  EXPECT_EQ(read.type_keywords, item.type_keywords);
  EXPECT_EQ(read.tags, item.tags);
  EXPECT_EQ(read.access_information, item.access_information);
  EXPECT_EQ(read.license_info, item.license_info);
  EXPECT_EQ(read.thumbnail, item.thumbnail);
  EXPECT_EQ(read.min_scale, item.min_scale);
  EXPECT_EQ(read.max_scale, 0);
  EXPECT_EQ(read.extent.ymin, item.extent.ymin);
  EXPECT_EQ(read.extent.ymax, item.extent.ymax);
}

TEST(ItemInfoFile, XmlAndJsonReadBackWhatWasWritten) {
  const ItemInfo item = FullItem();
  const FileSystemPath file = TestFolder() / "kelminfo/iteminfo.xml";
  ASSERT_OK(file.Parent().CreateDirectories());
  ASSERT_OK(WriteItemInfoFile(file, item));
  EXPECT_THAT(ReadTestFile(file), HasSubstr("<typekeyword>Service</typekeyword>"));
  ItemInfo read;
  ASSERT_OK(ReadItemInfoFile(file, read));
  ExpectSame(read, item);

  JsonObject json = ToJson(item);
  // The extent becomes two corners, [xmin, ymin] and then [xmax, ymax].
  EXPECT_EQ(json["extent"].ToString(), "[[-10,-5.5],[20,30.25]]");
  ASSERT_OK(JsonObject::Parse(json.ToString(), json));
  ItemInfo from_json;
  ASSERT_OK(FromJson(json, from_json));
  ExpectSame(from_json, item);
}

TEST(ItemInfoFile, KeepsACoordinateThatIsNotANumber) {
  XmlElement xml;
  ASSERT_OK(
      XmlElement::Parse("<ItemInfo><title>t</title><extent><xmin>NaN</xmin><ymin>1</ymin><xmax>2</xmax>"
                        "<ymax>3</ymax></extent></ItemInfo>",
                        xml));
  ItemInfo item;
  ASSERT_OK(FromXml(xml, item));
  // NaN is unequal to itself, so the check has to be isnan and not EXPECT_EQ.
  EXPECT_TRUE(std::isnan(item.extent.xmin));
  EXPECT_EQ(item.extent.ymax, 3);
  EXPECT_THAT(ToXml(item).ToString(), HasSubstr("<xmin>NaN</xmin>"));

  const JsonObject json = ToJson(item);
  // JSON has no NaN, so the coordinate is written as null, and null must turn into NaN again
  // below.
  EXPECT_EQ(json["extent"].ToString(), "[[null,1],[2,3]]");
  ItemInfo from_json;
  ASSERT_OK(FromJson(json, from_json));
  EXPECT_TRUE(std::isnan(from_json.extent.xmin));
  EXPECT_EQ(from_json.extent.xmax, 2);
}

TEST(ItemInfoFile, RefusesWhatIsNotItemInformation) {
  // The first document has the wrong root element; the others have the right root but text where a
  // number belongs. The error has to name the offending element.
  const struct {
    const char* xml;
    const char* error;
  } cases[] = {
      {"<Item><title>t</title></Item>", "<Item>"},
      {"<ItemInfo><extent><xmin>west</xmin></extent></ItemInfo>", "xmin"},
      {"<ItemInfo><minScale>1:500</minScale></ItemInfo>", "minScale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlElement xml;
    ASSERT_OK(XmlElement::Parse(c.xml, xml));
    // The title set beforehand shows that a refused document leaves the item as it was.
    ItemInfo item{.title = "kept"};
    EXPECT_EQ(FromXml(xml, item), E_INVALIDARG);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.error));
    EXPECT_EQ(item.title, "kept");
  }
}

TEST(ItemInfoFile, LeavesOutEmptyMembers) {
  EXPECT_EQ(ToJson(ItemInfo{.title = "t"}).ToString(), R"({"title":"t"})");
  EXPECT_THAT(ToXml(ItemInfo{.title = "t"}).children, ElementsAre(::testing::Field(&XmlElement::name, "title")));
}

}  // namespace
}  // namespace zandrel
