/*
 * Checks that registering the library's classes writes the keys by which a host finds them, and
 * that unregistering takes out those keys and no others. One test runs the built program and
 * compares the whole registry file as text; the other calls RegisterClasses and UnregisterClasses
 * directly with rows of its own, one of which cannot be registered. Both work on the registry in
 * the user's state folder.
 */
#include "entrypoints/registration.h"

#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/registry_file.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr RegistryRoot kClasses = RegistryRoot::kClasses;

// Runs the program with one command and returns the registry file's full text, so that two states
// can be compared byte for byte.
std::string RegistryAfter(const char* command) {
  const ProcessResult result = RunProgram({BuiltProgram("zandrel"), command});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return ReadTestFile(UserStateFolder() / "registry.json");
}

bool IsRegistered(const ClassTableEntry& row) {
  std::string prog_id;
  return SUCCEEDED(ProgIDFromCLSID(row.clsid, prog_id));
}

TEST(Registration, MakesEveryClassFindableAndLeavesTheRegistryAsItWas) {
  // A foreign entry makes sure that `before` is not empty and that unregistering is seen to spare
  // what it did not write.
  ASSERT_OK(SetRegistryString(kClasses, "CLSID\\{other}", "", "someone else's"));
  const std::string before = ReadTestFile(UserStateFolder() / "registry.json");

  const std::string registered = RegistryAfter("register");
  RegistryFile registry;
  ASSERT_OK(registry.Load());
  for (const ClassTableEntry& row : ClassTable()) {
    const std::string clsid = ToString(row.clsid);
    const std::string prog_id = std::string("kelmGeoprocessing.") + row.class_name;
    EXPECT_EQ(registry.ProgID(row.clsid), prog_id + ".1");
    EXPECT_EQ(registry.Value(kClasses, prog_id + "\\CLSID").Text(), clsid);
    EXPECT_EQ(registry.Value(kClasses, prog_id + ".1\\CLSID").Text(), clsid);
    EXPECT_EQ(FileSystemPath(registry.Value(kClasses, "CLSID\\" + clsid + "\\InprocServer32").Text()),
              DefaultToolLibrary().Absolute());
  }
  // One class in full, as a host looks it up.
  EXPECT_EQ(registry.Value(kClasses, "kelmGeoprocessing.GPSignInToPortal\\CLSID").Text(),
            "{0175428B-3EE1-4888-B3F5-7D19CE40E31E}");
  EXPECT_EQ(registry.ProgID("{0175428B-3EE1-4888-B3F5-7D19CE40E31E}"_guid), "kelmGeoprocessing.GPSignInToPortal.1");

  // Both commands can be repeated: a second run succeeds and leaves the same text.
  EXPECT_EQ(RegistryAfter("register"), registered);
  EXPECT_EQ(RegistryAfter("unregister"), before);
  EXPECT_EQ(RegistryAfter("unregister"), before);
}

TEST(Registration, StopsAtTheFirstClassThatFails) {
  const std::string too_long(300, 'x');
  // The name of 300 characters makes the middle row fail, with a good row on either side. The row
  // keeps only the pointer, so `too_long` has to outlive it.
  const ClassTableEntry rows[] = {{NewGuid(), "First"}, {NewGuid(), too_long.c_str()}, {NewGuid(), "Last"}};
  EXPECT_EQ(RegisterClasses(rows, "/lib/a.so"), SELFREG_E_CLASS);
  // What was registered before the failure stays, and the rows after it are not tried.
  EXPECT_TRUE(IsRegistered(rows[0]));
  EXPECT_FALSE(IsRegistered(rows[2]));

  {
    // Leaves the first class half registered by removing one of its keys. The block ends the life
    // of this RegistryFile before UnregisterClasses turns to the registry.
    RegistryFile registry;
    ASSERT_OK(registry.LoadForUpdate());
    ASSERT_OK(registry.DeleteRegistryTree(kClasses, "kelmGeoprocessing.First.1"));
    ASSERT_OK(registry.Save());
  }
  EXPECT_EQ(UnregisterClasses(rows), SELFREG_E_CLASS);
}

}  // namespace
}  // namespace zandrel
