/*
 * Drives a pull-style JSON reader over a document with two layers, once from a file and once from
 * memory. Each pass walks the tokens by hand: into the object, to a named member, into the array,
 * then out of each layer object in turn. A call starts where the previous one stopped, so their
 * order matters.
 */
#include "platform/framework/data/json_stream_reader.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using Token = JsonStreamReader::Token;

TEST(JsonStreamReader, FindsMembersInAnyOrderAndReadsValuesWhole) {
  // The same layers with their members in both orders, and a large value to skip.
  const std::string big(200000, 'x');
  const std::string document = R"({"skip": {"a": [1, {"b": "}"}]}, "layers": [)"
                               R"({"featureSet": {"features": ["f1"]}, "layerDefinition": {"name": "A \"q\""}},)"
                               R"({"layerDefinition": {"name": "B"}, "other": ")" +
                               big + R"(", "featureSet": 7}]})";
  const FileSystemPath file = WriteTestFile("fc.json", document);
  for (const bool from_file : {true, false}) {
    JsonStreamReader reader;
    ASSERT_OK(from_file ? reader.Open(file) : reader.OpenText(document));
    Token token = Token::kEnd;
    ASSERT_OK(reader.Next(token));
    ASSERT_EQ(token, Token::kStartObject);
    ASSERT_EQ(reader.FindMember("layers"), S_OK);
    ASSERT_OK(reader.Next(token));
    ASSERT_EQ(token, Token::kStartArray);
    std::vector<std::string> names;
    for (int layer = 0; layer < 2; ++layer) {
      ASSERT_OK(reader.Next(token));
      ASSERT_EQ(token, Token::kStartObject);
      ASSERT_EQ(reader.FindMember("layerDefinition"), S_OK);
      JsonValue definition;
      ASSERT_OK(reader.ReadValue(definition));
      names.push_back(definition["name"].Text());
      // ReadValue takes in just the definition, so whatever follows it in the layer, such as the
      // 200000-character member of B, must be passed over before Next can see what comes after the
      // layer.
      ASSERT_OK(reader.SkipToEndOfObject());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A \"q\"", "B"}));
    ASSERT_OK(reader.Peek(token));
    EXPECT_EQ(token, Token::kEndArray);
  }

  JsonStreamReader reader;
  ASSERT_OK(reader.OpenText(R"({"a": 1})"));
  Token token = Token::kEnd;
  ASSERT_OK(reader.Next(token));
  // A complete object without the name gives S_FALSE, text that ends too early an error.
  EXPECT_EQ(reader.FindMember("layers"), S_FALSE);
  ASSERT_OK(reader.OpenText(R"({"a": [1, )"));
  ASSERT_OK(reader.Next(token));
  EXPECT_EQ(reader.FindMember("b"), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
