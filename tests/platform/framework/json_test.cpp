/*
 * Checks the JSON value types, the property set and the XML element tree, mostly by writing data
 * out as text and comparing it or parsing it back. JSON objects are handles to shared members, so
 * a change through one handle shows in its parent, while a clone is cut off from it. Typed reads
 * report a misfit through a result code or an empty optional.
 */
#include "platform/framework/data/json.h"

#include "platform/framework/data/property_set.h"
#include "platform/framework/data/xml.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(Json, KeepsOrderNumbersAndCharacters) {
  // 9007199254740993 is 2^53 + 1, which a double can't hold, so it comes back unchanged only if
  // integers aren't kept as doubles.
  const std::string text = R"({"z":9007199254740993,"a":[0.1,null,true],"§":"C:\\x\n\u0001€"})";
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(text, json));
  EXPECT_EQ(json.ToString(), text);
  EXPECT_EQ(JsonValue("a\xFF"
                      "b")
                .ToString(),
            "\"a\uFFFDb\"");
}

TEST(Json, SharesChildrenUntilCloned) {
  JsonObject child;
  const JsonObject parent{{"child", child}};
  const JsonObject clone = parent.Clone();
  child.Set("a", 1);
  parent["child"].Members().Set("b", 2);
  EXPECT_EQ(parent.ToString(), R"({"child":{"a":1,"b":2}})");
  EXPECT_EQ(clone.ToString(), R"({"child":{}})");
}

TEST(Json, TellsAbsentFromNullFromTheWrongKind) {
  const JsonObject json{{"null", nullptr}, {"list", JsonArray()}, {"count", "100"}, {"half", 0.5}, {"one", 1}};
  EXPECT_TRUE(json.Has("null"));
  EXPECT_FALSE(json.Has("absent"));

  std::optional<int> optional;
  EXPECT_OK(json.Read("absent", optional));
  EXPECT_FALSE(optional);
  EXPECT_OK(json.Read("count", optional));
  EXPECT_EQ(optional, 100);
  EXPECT_EQ(json.Read("list", optional), E_INVALIDARG);

  int required = 0;
  // Require refuses a missing member, where Read above calls it a success and leaves the optional
  // empty; 0.5 is refused because it is no whole number.
  for (const char* name : {"absent", "null", "half"}) EXPECT_EQ(json.Require(name, required), E_INVALIDARG) << name;
  EXPECT_FALSE(json["one"].AsBool());
  // 2^40 is past the range of a 32-bit int, so the result is empty instead of cut short.
  EXPECT_FALSE(JsonValue(int64_t{1} << 40).AsInt());
}

TEST(Json, RefusesBadTextWithoutQuotingIt) {
  JsonObject json;
  for (const std::string& text : {std::string(R"({"password":"secret)"), std::string("[]"), std::string(),
                                  std::string("{} x"), std::string(100'000, '[')}) {
    EXPECT_EQ(JsonObject::Parse(text, json), E_INVALIDARG);
    EXPECT_THAT(GetErrorDescription(), ::testing::Not(::testing::HasSubstr("secret")));
  }
}

TEST(PropertySet, NamesIgnoreCase) {
  PropertySet properties{{"cacheDir", "a"}, {"isCached", true}};
  // The new value goes in under the first spelling of the name and keeps its place in the order.
  properties.Set("CacheDir", "b");
  EXPECT_EQ(properties.ToJson().ToString(), R"({"cacheDir":"b","isCached":true})");
  properties.Remove("ISCACHED");
  EXPECT_TRUE(properties["isCached"].IsNull());
}

TEST(Xml, ReadsBackWhatItWrites) {
  XmlElement root{.name = "Cache", .attributes = {{"kind", "a\"b"}}};
  root.Add("Origin").Add("X", "<-1 & §>");
  XmlElement read;
  ASSERT_OK(XmlElement::Parse(root.ToString(), read));
  EXPECT_EQ(read.TextAt("Origin/X"), "<-1 & §>");
  EXPECT_EQ(read.Attribute("kind"), "a\"b");
  EXPECT_EQ(read.Find("Origin/Y"), nullptr);
  EXPECT_EQ(XmlElement::Parse("<a><b></a>", read), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
