/*
 * Tests a metadata document that is read and changed through slash-separated paths below its root
 * element. Text, lists of repeated elements and binary values go in and come out by path, and
 * parsing its own output must give the same values. The last tests cover input: malformed text is
 * refused and entities that point to files bring nothing in. They also cover the secured form,
 * which is written to a file without local paths and connection strings while the document in
 * memory stays as it was.
 */
#include "platform/framework/data/metadata_xml.h"

#include "platform/framework/files/file_system_path.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(MetadataXml, SetsAddsAndRemovesByPath) {
  MetadataXml metadata;
  ASSERT_OK(MetadataXml::Parse(
      "<metadata><dataIdInfo><idAbs>old</idAbs><searchKeys><keyword>a</keyword><keyword>b</keyword></searchKeys>"
      "<other/></dataIdInfo></metadata>",
      metadata));
  ASSERT_OK(metadata.SetText("dataIdInfo/idAbs", "new"));
  // The missing elements along the path are created, even for an empty text. Has is what tells
  // such an element from an absent one, since Text gives an empty string for a path that is not
  // there.
  ASSERT_OK(metadata.SetText("dataIdInfo/resConst/Consts/useLimit", ""));
  // Remove takes out every element that the path matches, here both a and b. AddText then appends
  // one element per call, where SetText would overwrite.
  metadata.Remove("dataIdInfo/searchKeys/keyword");
  ASSERT_OK(metadata.AddText("dataIdInfo/searchKeys/keyword", "x"));
  ASSERT_OK(metadata.AddText("dataIdInfo/searchKeys/keyword", "y"));

  EXPECT_EQ(metadata.Text("dataIdInfo/idAbs"), "new");
  EXPECT_THAT(metadata.Texts("dataIdInfo/searchKeys/keyword"), ElementsAre("x", "y"));
  EXPECT_TRUE(metadata.Has("dataIdInfo/resConst/Consts/useLimit"));
  // Neighbours of the changed elements must survive the edits.
  EXPECT_TRUE(metadata.Has("dataIdInfo/other"));
  EXPECT_FALSE(metadata.Has("dataIdInfo/idPurp"));
  EXPECT_EQ(metadata.Text("nothing/here"), "");

  MetadataXml again;
  ASSERT_OK(MetadataXml::Parse(metadata.ToString(), again));
  EXPECT_THAT(again.Texts("dataIdInfo/searchKeys/keyword"), ElementsAre("x", "y"));
}

TEST(MetadataXml, KeepsBinaryValuesAsBase64) {
  MetadataXml metadata;
  // The length is given because the value holds a zero byte, at which a plain C string would end.
  const std::string bytes("\xFF\xD8\x00\x01jpeg", 8);
  ASSERT_OK(metadata.SetBinary("Binary/Thumbnail/Data", bytes));
  // Eight bytes are two groups of three and a rest of two, so the text has 12 characters and ends
  // in one padding sign.
  EXPECT_EQ(metadata.Text("Binary/Thumbnail/Data"), "/9gAAWpwZWc=");
  EXPECT_THAT(metadata.ToString(), HasSubstr("dt=\"base64\""));

  std::string read;
  ASSERT_OK(metadata.Binary("Binary/Thumbnail/Data", read));
  EXPECT_EQ(read, bytes);
  // S_FALSE means that there is no such element. It passes SUCCEEDED, so a caller that needs the
  // bytes must compare with S_OK.
  EXPECT_EQ(metadata.Binary("Binary/Other", read), S_FALSE);
  ASSERT_OK(metadata.SetText("Binary/Thumbnail/Data", "not base64!"));
  EXPECT_EQ(metadata.Binary("Binary/Thumbnail/Data", read), E_INVALIDARG);
}

TEST(MetadataXml, RefusesMalformedTextAndLoadsNoOutsideEntity) {
  MetadataXml metadata;
  EXPECT_EQ(MetadataXml::Parse("<metadata><a></metadata>", metadata), E_INVALIDARG);
  // The document itself is well formed and parses; the entity in it must simply not be filled from
  // the file, whose text would show the word root.
  ASSERT_OK(MetadataXml::Parse("<!DOCTYPE m [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><m><a>&e;</a></m>", metadata));
  EXPECT_THAT(metadata.Text("a"), Not(HasSubstr("root")));
}

TEST(MetadataXml, TheSecuredFormDropsLocalPathsAndConnectionStrings) {
  MetadataXml metadata;
  ASSERT_OK(MetadataXml::Parse(
      "<metadata><dataIdInfo><idAbs>Roads of the town</idAbs><idCredit>https://example.com/town</idCredit></dataIdInfo>"
      "<distInfo><onLine src=\"C:\\data\\town.gdb\">/home/ann/town.gpkg</onLine><share>\\\\server\\data</share>"
      "<file>file:///tmp/x</file><db>SERVER=db1;INSTANCE=sde:postgresql:db1;USER=ann;PASSWORD=secret</db>"
      "<ratio>a=b</ratio></distInfo></metadata>",
      metadata));
  // This value starts with a slash, as a local path does, and must still be kept.
  ASSERT_OK(metadata.SetBinary("Binary/Thumbnail/Data", "\xFF\xD8\xFF"));  // "/9j/" in Base64.
  const FileSystemPath file = TestFolder() / "metadata.xml";
  ASSERT_OK(TransformToSecuredMetadata(metadata, file));
  std::string text;
  ASSERT_OK(file.Read(text));
  // Near misses that have to stay: a web address, and a single a=b that is no connection string.
  for (const char* kept : {"Roads of the town", "https://example.com/town", "<ratio>a=b</ratio>", "/9j/"}) {
    EXPECT_THAT(text, HasSubstr(kept));
  }
  // The paths stand both in an attribute and in element text, so both places have to be searched.
  for (const char* dropped : {"town.gdb", "town.gpkg", "server", "file:", "secret", "sde:"}) {
    EXPECT_THAT(text, Not(HasSubstr(dropped))) << dropped;
  }
  EXPECT_EQ(metadata.Text("distInfo/db"), "SERVER=db1;INSTANCE=sde:postgresql:db1;USER=ann;PASSWORD=secret");
}

}  // namespace
}  // namespace zandrel
