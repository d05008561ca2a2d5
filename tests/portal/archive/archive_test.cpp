/*
 * Tests packing, updating and unpacking of 7z and zip archives by C7ZipWriter, ZipWhileWriting and
 * C7ZipReader. Input lies in the folder "in", output goes to "out", and the archive has one fixed
 * path beside them, which tests that go round several formats use again in each round. Archives
 * are checked against other programs in both directions: 7z, unzip and Python read what the
 * writers make, and the reader opens what 7z makes. Other cases damage, cut or forge archives and
 * expect a refusal.
 */
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <cstdlib>

#include "platform/framework/clock.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/settings/secrets.h"
#include "portal/archive/archive_reader.h"
#include "portal/archive/archive_writer.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel::kelmSevenZip {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr ArchiveFormat kFormats[] = {ArchiveFormat::k7z, ArchiveFormat::kZipStored, ArchiveFormat::kZipMaximum};

FileSystemPath In(std::string_view relative = "") { return TestFolder() / "in" / relative; }
FileSystemPath Out(std::string_view relative = "") { return TestFolder() / "out" / relative; }
FileSystemPath Archive() { return TestFolder() / "archive.bin"; }

HRESULT Compress(const std::vector<FileSystemPath>& files, ArchiveFormat format, std::string_view method = "LZMA") {
  C7ZipWriter writer;
  // CreateArchive starts afresh at the same path, and names in the archive are relative to In():
  // in/sub/a is stored as sub/a.
  RETURN_IF_FAILED(writer.CreateArchive(Archive()));
  return writer.CompressFiles(files, In(), format, method);
}

HRESULT Update(const FileSystemPath& file) {
  C7ZipWriter writer;
  RETURN_IF_FAILED(writer.SetArchivePath(Archive()));
  return writer.UpdateArchive(file, In());
}

// An archive with names that no file could have.
void WriteZip(const std::vector<std::string>& names) {
  ZipWriter writer;
  ASSERT_OK(writer.Open(Archive()));
  // A bar takes the place of each backslash, because it is as long: the names can be patched in
  // the finished file without moving an offset or changing a length. The checksum covers only the
  // data.
  for (const std::string& name : names) ASSERT_OK(writer.Add(ReplaceAll(name, "\\", "|"), "data", ZipMethod::kStored));
  ASSERT_OK(writer.Commit());
  std::string bytes = ReadTestFile(Archive());
  for (const std::string& name : names) bytes = ReplaceAll(bytes, ReplaceAll(name, "\\", "|"), name);
  ASSERT_OK(Archive().Write(bytes));
}

std::vector<FileSystemPath> FilesBelow(const FileSystemPath& folder) {
  std::vector<FileSystemPath> files;
  // A folder that does not exist counts as one without files, so a check for IsEmpty also holds
  // when nothing was ever unpacked. Folders themselves are not listed.
  IgnoreFailure(folder.ListFilesRecursively(files));
  return files;
}

TEST(Archive, WhatWeWriteOpensElsewhereWithTheChosenMethod) {
  const std::string text(5'000'000, 'x');
  const FileSystemPath file = WriteTestFile("in/sub/Größe 🌍.txt", text);
  const struct {
    ArchiveFormat format;
    const char* method;
  } cases[] = {{ArchiveFormat::k7z, "Method = LZMA:22"},
               {ArchiveFormat::kZipStored, "Method = Store"},
               {ArchiveFormat::kZipMaximum, "Method = Deflate"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // A folder, a file inside it and a path that does not exist: the archive must hold the first
    // two once each, and the missing one is no error.
    ASSERT_OK(Compress({In("sub"), file, In("missing")}, c.format));

    const std::string listing = RunProgram({"7z", "l", "-slt", "archive.bin"}, {"LC_ALL=C.UTF-8"}).out;
    EXPECT_THAT(listing, HasSubstr(c.method));
    EXPECT_THAT(listing, HasSubstr("Path = sub/Größe 🌍.txt"));
    EXPECT_TRUE(RunProgram({"7z", "x", "-so", "archive.bin"}).out == text);
    if (c.format != ArchiveFormat::k7z) {
      EXPECT_TRUE(RunProgram({"unzip", "-p", "archive.bin"}).out == text);
    }

    C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(Archive()));
    EXPECT_THAT(reader.ListItems(), ElementsAre("sub", "sub/Größe 🌍.txt"));
    // The lookup takes a backslash for a slash and ignores case, even for ö. The index is the
    // place in ListItems, counted from 0.
    EXPECT_EQ(reader.FindItem("SUB\\GRÖßE 🌍.TXT"), 1);
  }
}

// The level stays 9; the codec's ten passes over each block, which gain a tenth of a percent, are left out. Its
// Deflate is the same in every program, so the sizes tell which settings it had.
std::string TreeTable(int lines = 40'000) {
  const char* const species[] = {"ash", "beech", "birch", "lime", "maple", "oak", "spruce"};
  std::string text;
  uint32_t state = 1;
  for (int line = 0; line < lines; ++line) {
    state = state * 1'103'515'245 + 12'345;
    text += fmt::format("{},Tree {},{},{}.{},surveyed on the morning of 2020/11/{:02} by the district office\n", line,
                        line, species[state % 7], state % 40, state % 97, state % 28 + 1);
  }
  return text;
}

std::string PackedSize(const std::string& archive) {
  const std::string listing = RunProgram({"7z", "l", "-slt", archive}).out;
  // The first item's line is returned whole, such as "Packed Size = 1234", since it is only
  // compared with others. A listing with no such line gives an empty string.
  const size_t start = listing.find("Packed Size = ");
  return start == std::string::npos ? std::string() : listing.substr(start, listing.find('\n', start) - start);
}

// The sizes of ./in/trees.csv packed by the 7z program with each of the settings, each to the settings that gave it.
std::map<std::string, std::string> PeerSizes(std::string_view type, const std::vector<std::string>& all_settings) {
  std::map<std::string, std::string> sizes;
  for (const std::string& settings : all_settings) {
    const std::string archive = fmt::format("peer {}.{}", settings, type);
    std::vector<std::string> command = {"7z", "a", fmt::format("-t{}", type), archive, "./in/trees.csv"};
    for (const std::string& setting : DelimitedList(settings, ' ')) command.push_back(setting);
    EXPECT_EQ(RunProgram(command).exit_status, 0);
    // Two settings with the same size would be joined under one key, so the map would come out
    // smaller and the check below would fail.
    sizes[PackedSize(archive)] += settings;
  }
  EXPECT_EQ(sizes.size(), all_settings.size()) << "Each of the settings should give a size of its own.";
  return sizes;
}

TEST(Archive, ZipsAtLevelNineInOnePass) {
  const FileSystemPath file = WriteTestFile("in/trees.csv", TreeTable());
  ASSERT_OK(Compress({file}, ArchiveFormat::kZipMaximum));
  std::map<std::string, std::string> sizes = PeerSizes("zip", {"-mx=9", "-mx=9 -mpass=1", "-mx=5"});
  // A size that none of the settings gave finds an empty string here, so the comparison fails.
  EXPECT_EQ(sizes[PackedSize("archive.bin")], "-mx=9 -mpass=1");
}

// The codec would compress a large file on one thread: it is compressed in blocks on several, into an archive that
// every reader opens, about as small as the codec's at its default level.
TEST(Archive, ZipsALargeFileInBlocksThatEveryReaderOpens) {
  const std::string text = TreeTable(200'000);
  // Lines of about 90 bytes make some 18 million bytes. The assertion makes sure that the text
  // stays above 16 MiB, which is 16,777,216 bytes, should the table ever change.
  ASSERT_GT(text.size(), size_t{16} << 20);
  const FileSystemPath file = WriteTestFile("in/trees.csv", text);
  WriteTestFile("in/sub/trees.prj", "GEOGCS");
  ASSERT_OK(Compress({file, In("sub/trees.prj")}, ArchiveFormat::kZipMaximum));

  EXPECT_THAT(RunProgram({"7z", "l", "-slt", "archive.bin"}).out, HasSubstr("Method = Deflate"));
  EXPECT_EQ(RunProgram({"unzip", "-tq", "archive.bin"}).exit_status, 0);
  EXPECT_TRUE(RunProgram({"7z", "x", "-so", "archive.bin", "trees.csv"}).out == text);
  // testzip reads each member and returns None when the checksums agree. If the script fails, it
  // prints nothing to its standard output, and the comparison below fails with it.
  const char* const python_read =
      "import sys, zipfile\n"
      "archive = zipfile.ZipFile('archive.bin')\n"
      "assert archive.testzip() is None\n"
      "sys.stdout.write(' '.join(archive.namelist()) + ' ' + archive.read('sub/trees.prj').decode())\n";
  EXPECT_EQ(RunProgram({"python3", "-c", python_read}).out, "trees.csv sub/trees.prj GEOGCS");
  C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(Archive()));
  EXPECT_THAT(reader.ListItems(), ElementsAre("trees.csv", "sub/trees.prj"));

  ASSERT_EQ(RunProgram({"7z", "a", "-tzip", "-mx=5", "peer.zip", "./in/trees.csv"}).exit_status, 0);
  // The archive must be less than a twentieth larger than the one made at -mx=5. The size is
  // multiplied before it is divided, as 21 / 20 alone would be 1.
  EXPECT_LT(Archive().FileSize(), (TestFolder() / "peer.zip").FileSize() * 21 / 20);
}

// Both are LZMA with a dictionary of 4 MiB, not solid; the fastest is made at the codec's level 1, with one candidate
// searched for each match.
TEST(Archive, Packs7zAtTheCodecsDefaultLevelOrItsFastest) {
  const std::string text = TreeTable();
  const FileSystemPath file = WriteTestFile("in/trees.csv", text);
  std::map<std::string, std::string> sizes =
      PeerSizes("7z", {"-ms=off -m0=LZMA -md=22", "-ms=off -m0=LZMA -md=22 -mx=1 -mmc=1"});
  for (const auto& [format, settings] :
       {std::pair{ArchiveFormat::k7z, "-ms=off -m0=LZMA -md=22"},
        std::pair{ArchiveFormat::k7zFastest, "-ms=off -m0=LZMA -md=22 -mx=1 -mmc=1"}}) {
    SCOPED_TRACE(settings);
    ASSERT_OK(Compress({file}, format));
    EXPECT_EQ(sizes[PackedSize("archive.bin")], settings);
    EXPECT_THAT(RunProgram({"7z", "l", "-slt", "archive.bin"}).out, HasSubstr("Method = LZMA:22"));
    EXPECT_TRUE(RunProgram({"7z", "x", "-so", "archive.bin"}).out == text);
  }
}

// The codec reads each file as it grows, and waits at its end until the writer says that it is whole.
TEST(Archive, ZipsFilesWhileTheyAreWritten) {
  const std::vector<FileSystemPath> files = {In("a.csv"), In("sub/b.csv"), In("empty.csv")};
  ASSERT_OK(In("sub").CreateDirectories());
  ZipWhileWriting zip;
  // None of the files exists yet. Their order here is the order in which they must be written,
  // since each FileWritten call speaks of the next one in the list.
  ASSERT_OK(zip.Start(Archive(), files, In()));
  std::string whole;
  {
    File file;
    ASSERT_OK(file.Open(files[0], File::Mode::kCreate));
    // Twenty pieces at intervals of 5 ms spread the writing over some 100 ms, so the codec can
    // catch up with the end of the file while it still grows.
    for (int piece = 0; piece < 20; ++piece) {
      const std::string line = fmt::format("{},tree {}\n", piece, std::string(piece * 100, 'x'));
      ASSERT_OK(file.Write(line));
      whole += line;
      Sleep(Duration(5));
    }
  }
  // The file was closed at the end of the block above, so its bytes are all written before it is
  // declared whole.
  zip.FileWritten();
  Sleep(Duration(50));  // The codec waits for the second file, which is not there yet.
  WriteTestFile("in/sub/b.csv", "beta");
  zip.FileWritten();
  WriteTestFile("in/empty.csv", "");
  // Finish speaks for the last file: three files take two calls of FileWritten and this one.
  ASSERT_OK(zip.Finish());

  EXPECT_EQ(RunProgram({"unzip", "-p", "archive.bin", "a.csv"}).out, whole);
  EXPECT_EQ(RunProgram({"unzip", "-p", "archive.bin", "sub/b.csv"}).out, "beta");
  C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(Archive()));
  EXPECT_THAT(reader.ListItems(), ElementsAre("a.csv", "sub/b.csv", "empty.csv"));
  EXPECT_THAT(RunProgram({"7z", "l", "-slt", "archive.bin"}).out, HasSubstr("Method = Deflate"));
}

TEST(Archive, AZipThatIsNotFinishedIsNotLeft) {
  const std::vector<FileSystemPath> files = {In("a.csv"), In("b.csv")};
  {
    ZipWhileWriting zip;
    ASSERT_OK(zip.Start(Archive(), files, In()));
    EXPECT_EQ(ReadTestFile(Archive()), "");
    WriteTestFile("in/a.csv", "alpha");
    // The pause lets the codec begin on a.csv. Leaving the block without Finish must then stop it,
    // though it still waits for more, and delete the archive.
    Sleep(Duration(30));
  }
  EXPECT_FALSE(Archive().Exists());

  ZipWhileWriting zip;
  ASSERT_OK(zip.Start(Archive(), files, In()));
  // a.csv is left from the block above, but b.csv was never written. Finish declares the last file
  // whole, the codec cannot find it, and the archive is removed again.
  EXPECT_EQ(zip.Finish(), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("b.csv"));
  EXPECT_THAT(FilesBelow(TestFolder()), ElementsAre(files[0]));

  EXPECT_EQ(zip.Start(Archive(), {TestFolder() / "elsewhere"}, In()), E_INVALIDARG);
}

unsigned ModeOf(const FileSystemPath& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.Text().c_str(), &status), 0) << path.Text();
  return status.st_mode & 07777;
}

// What is unpacked is the user's alone, whatever modes the archive gives.
TEST(Archive, ReadsWhatOthersWriteWithTheirTimesButModesOfItsOwn) {
  WriteTestFile("in/a.txt", "alpha");
  WriteTestFile("in/empty", "");
  const FileSystemPath script = WriteTestFile("in/sub/b.sh", "beta");
  const utimbuf times{1'000'000'000, 1'000'000'000};
  // Both calls return 0 or -1, so the sum is 0 only if both succeed. Mode 04500 is setuid without
  // write permission, far from the 0600 expected later. The even second suits zip's basic time
  // field, which counts in steps of two seconds.
  ASSERT_EQ(chmod(script.Text().c_str(), 04500) + utime(script.Text().c_str(), &times), 0);
  ASSERT_OK(In("hollow").CreateDirectory());

  for (const char* type : {"-t7z", "-tzip"}) {
    SCOPED_TRACE(type);
    // 7z adds to an archive that exists, so the one of the other type has to go first.
    ASSERT_OK(Archive().Delete());
    ASSERT_EQ(RunProgram({"7z", "a", type, "archive.bin", "./in/*"}).exit_status, 0);
    C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(Archive()));

    std::string content, name = "untouched";
    ASSERT_OK(reader.ExtractItemToMemory("sub\\B.sh", content));
    EXPECT_EQ(content, "beta");
    // An empty item succeeds and empties content, but leaves name as it was; an item with data
    // sets both.
    ASSERT_OK(reader.ExtractIndexToMemory(reader.FindItem("empty"), content, name));
    EXPECT_EQ(content + name, "untouched");
    ASSERT_OK(reader.ExtractIndexToMemory(reader.FindItem("a.txt"), content, name));
    EXPECT_EQ(content + name, "alphaa.txt");
    EXPECT_EQ(reader.ExtractIndexToMemory(99, content, name), E_FAIL);

    ASSERT_OK(Out().DeleteTree());
    ASSERT_OK(reader.ExtractItem("sub/b.sh", Out()));
    EXPECT_THAT(FilesBelow(Out()), ElementsAre(Out("sub/b.sh")));
    // The existing A.TXT is a namesake of a.txt in another case. It must be overwritten and keep
    // its own name, with no a.txt beside it.
    WriteTestFile("out/A.TXT", "old");
    ASSERT_OK(reader.ExtractAll(Out()));
    EXPECT_THAT(FilesBelow(Out()), UnorderedElementsAre(Out("A.TXT"), Out("empty"), Out("sub/b.sh")));
    EXPECT_EQ(ReadTestFile(Out("a.txt")), "alpha");
    EXPECT_TRUE(Out("hollow").IsDirectory());
    for (const char* file : {"sub/b.sh", "A.TXT", "empty"}) EXPECT_EQ(ModeOf(Out(file)), 0600U) << file;
    for (const char* folder : {"", "sub", "hollow"}) EXPECT_EQ(ModeOf(Out(folder)), 0700U) << folder;
    struct stat status {};
    ASSERT_EQ(stat(Out("sub/b.sh").Text().c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1'000'000'000);

    // After Close the count of five items, the folders sub and hollow among them, can still be
    // asked for, while looking up or unpacking an item fails.
    reader.Close();
    uint32_t count = 0;
    EXPECT_OK(reader.GetItemCount(count));
    EXPECT_EQ(count, 5U);
    EXPECT_FALSE(reader.HasItem("a.txt"));
    EXPECT_EQ(reader.ExtractAll(Out()), E_FAIL);
  }
}

TEST(Archive, AnItemThatLeadsOutsideStopsEverything) {
  for (const std::string& name : std::vector<std::string>{"../evil", "..\\evil", "a/../../evil", "../outside/evil",
                                                          "C:\\evil", TestFolder().Text() + "/evil"}) {
    SCOPED_TRACE(name);
    // The harmless item comes first, and yet it must not be written: the names have to be checked
    // before the first file is created.
    WriteZip({"good", name});
    C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(Archive()));
    std::string content;
    EXPECT_EQ(reader.ExtractItemToMemory(name, content), E_FAIL);
    EXPECT_EQ(reader.ExtractItem(name, Out()), E_FAIL);
    EXPECT_EQ(reader.ExtractAll(Out()), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("leads out of its folder"));
    EXPECT_THAT(FilesBelow(TestFolder()), ElementsAre(Archive()));
  }
}

TEST(Archive, BackslashesSeparate) {
  WriteZip({"\\info\\item.xml"});
  C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(Archive()));
  ASSERT_OK(reader.ExtractItem("info/item.xml", Out()));
  EXPECT_THAT(FilesBelow(Out()), ElementsAre(Out("info/item.xml")));
}

// A link would come out as a plain file that holds where it leads. Its neighbours may still be read one by one.
TEST(Archive, ALinkIsRefusedByNameBeforeAnythingIsWritten) {
  WriteTestFile("in/good", "data");
  ASSERT_EQ(symlink("../good", In("link").Text().c_str()), 0);
  for (const char* type : {"-t7z", "-tzip"}) {
    SCOPED_TRACE(type);
    ASSERT_OK(Archive().Delete());
    // The shell changes into the folder, so the stored names are just good and link, and -snl
    // makes 7z store the link itself, not the file it leads to.
    ASSERT_EQ(RunProgram({"sh", "-c",
                          fmt::format("cd '{}' && 7z a {} -snl '{}' good link", In().Text(), type, Archive().Text())})
                  .exit_status,
              0);
    C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(Archive()));
    std::string content, name;
    // A braced list is evaluated from left to right, so the message checked below comes from
    // ExtractIndexToMemory, the last call.
    const HRESULT refused[] = {reader.ExtractAll(Out()), reader.ExtractItem("link", Out()),
                               reader.ExtractItems([](const std::string&) { return true; }, Out()),
                               reader.ExtractItemToMemory("link", content),
                               reader.ExtractIndexToMemory(reader.FindItem("link"), content, name)};
    for (const HRESULT hr : refused) EXPECT_EQ(hr, E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("The item 'link' of the archive"));
    EXPECT_FALSE(Out().Exists());
    ASSERT_OK(reader.ExtractItem("good", Out()));
    EXPECT_THAT(FilesBelow(Out()), ElementsAre(Out("good")));
    ASSERT_OK(Out().DeleteTree());
  }
}

TEST(Archive, LinksThatAreInTheFolderAlreadyAreNotFollowed) {
  const FileSystemPath outside = WriteTestFile("outside/file", "old");
  ASSERT_OK(Out().CreateDirectory());
  ASSERT_EQ(symlink("../outside/file", Out("file").Text().c_str()) + symlink("../outside", Out("sub").Text().c_str()),
            0);
  WriteZip({"file", "SUB/deeper/evil"});
  C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(Archive()));

  EXPECT_EQ(reader.ExtractAll(Out()), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("is a link"));
  EXPECT_THAT(FilesBelow(outside.Parent()), ElementsAre(outside));
  // The link named file was replaced by a plain file with the item's data, while the file it led
  // to still holds its old text. SUB matched the link sub regardless of case and stopped the
  // unpacking.
  EXPECT_EQ(ReadTestFile(outside) + ReadTestFile(Out("file")), "olddata");
}

TEST(Archive, ZipNamesInUtf8NeedNotSaySo) {
  WriteZip({"Gr1234e", "caf56"});
  // Both replacements keep the length: öß takes four bytes in UTF-8, like 1234, and \xE9s takes
  // two, like 56. A lone E9 is not valid UTF-8, so the second name has to be read in a one-byte
  // code page such as Latin-1, where it is é.
  std::string bytes = ReplaceAll(ReplaceAll(ReadTestFile(Archive()), "1234", "öß"), "caf56", "caf\xE9s");
  for (const auto& [header, flags_at] : {std::pair("PK\3\4", 6), std::pair("PK\1\2", 8)}) {
    // The flags take two bytes, at offset 6 of a local header and 8 of a central one. Bit 11,
    // which marks a name as UTF-8, is in the higher byte, which is cleared here.
    for (size_t at = 0; (at = bytes.find(header, at)) != std::string::npos; ++at) bytes[at + flags_at + 1] = 0;
  }
  C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(WriteTestFile("unmarked.zip", bytes)));
  EXPECT_THAT(reader.ListItems(), ElementsAre("Größe", "cafés"));
}

TEST(Archive, ADamagedItemFailsAndLeavesNoFile) {
  for (const ArchiveFormat format : {ArchiveFormat::k7z, ArchiveFormat::kZipStored}) {
    ASSERT_OK(Compress({WriteTestFile("in/a", "payload")}, format, "Copy"));
    // The Copy method leaves the word readable in a 7z archive. One changed letter keeps the
    // length, so the archive still opens and only the item's checksum shows the damage.
    ASSERT_OK(Archive().Write(ReplaceAll(ReadTestFile(Archive()), "payload", "paylOad")));
    C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(Archive()));

    std::string content;
    EXPECT_EQ(reader.ExtractItemToMemory("a", content), E_FAIL);
    EXPECT_EQ(reader.ExtractAll(Out()), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("The item 'a' is damaged."));
    EXPECT_THAT(FilesBelow(Out()), IsEmpty());
  }
}

// 80 MB of zeros pack into less than a megabyte: past the 100 to 1 that the defaults allow above 64 MB.
TEST(Archive, AnArchiveThatUnpacksPastItsLimitsIsRefused) {
  const FileSystemPath zeros = WriteTestFile("in/zeros.bin", std::string(80 << 20, '\0'));
  for (const ArchiveFormat format : {ArchiveFormat::k7z, ArchiveFormat::kZipMaximum}) {
    ASSERT_OK(Compress({zeros}, format));
    ASSERT_LT(Archive().FileSize(), 1 << 20);
    C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(Archive()));
    EXPECT_EQ(reader.ExtractAll(Out()), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("The archive 'archive.bin' unpacks to more than 100 times its size"));
    // A single item is stopped once it has written what the limits allow, and leaves no file.
    EXPECT_EQ(reader.ExtractItem("zeros.bin", Out()), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("ArchiveMaxRatio"));
    std::string content;
    EXPECT_EQ(reader.ExtractItemToMemory("zeros.bin", content), E_FAIL);
    EXPECT_THAT(FilesBelow(Out()), IsEmpty());

    // The raised ratio lets the 80 MiB through. Setting it to 0 afterwards brings back the
    // default, which the next format has to run into again.
    ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "ArchiveMaxRatio", 100000));
    EXPECT_OK(reader.ExtractAll(Out()));
    EXPECT_EQ(Out("zeros.bin").FileSize(), 80 << 20);
    ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "ArchiveMaxRatio", 0));
    ASSERT_OK(Out().DeleteTree());
  }
}

TEST(Archive, ChosenItemsComeOutInOnePassWithinTheLimits) {
  const std::vector<FileSystemPath> files = {WriteTestFile("in/a.txt", "a"), WriteTestFile("in/tiles/b.txt", "b"),
                                             WriteTestFile("in/c.txt", "c")};
  const auto untiled = [](const std::string& name) { return !name.starts_with("tiles"); };
  for (const ArchiveFormat format : kFormats) {
    ASSERT_OK(Compress({files[0], In("tiles"), files[2]}, format));
    C7ZipReader reader;
    ASSERT_OK(reader.OpenArchive(Archive()));
    ASSERT_OK(reader.ExtractItems(untiled, Out()));
    EXPECT_THAT(FilesBelow(Out()), UnorderedElementsAre(Out("a.txt"), Out("c.txt")));
    ASSERT_OK(Out().DeleteTree());

    // Only the chosen items count against the limits, and past them nothing is written.
    ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "ArchiveMaxEntries", 1));
    // The filter takes a.txt and c.txt, so the message speaks of 2 entries although the archive
    // has more.
    EXPECT_EQ(reader.ExtractItems(untiled, Out()), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("holds 2 entries, more than the 1 of the setting ArchiveMaxEntries"));
    EXPECT_THAT(FilesBelow(Out()), IsEmpty());
    EXPECT_OK(reader.ExtractItems([](const std::string& name) { return name == "c.txt"; }, Out()));
    EXPECT_THAT(FilesBelow(Out()), ElementsAre(Out("c.txt")));
    ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "ArchiveMaxEntries", 0));
    ASSERT_OK(Out().DeleteTree());
  }
}

TEST(Archive, ACutOffOrForeignFileDoesNotOpen) {
  C7ZipReader reader;
  for (const ArchiveFormat format : kFormats) {
    ASSERT_OK(Compress({WriteTestFile("in/a", RandomToken(300)), WriteTestFile("in/b", RandomToken(300))}, format));
    const std::string whole = ReadTestFile(Archive());
    // Each shorter length from 0 on must be refused. The last prefix lacks a single byte, and it
    // is its message that the check after the loop reads.
    for (size_t size = 0; size < whole.size(); ++size) {
      EXPECT_EQ(reader.OpenArchive(WriteTestFile("cut", whole.substr(0, size))), E_FAIL) << size << "/" << whole.size();
    }
    EXPECT_THAT(GetErrorDescription(), HasSubstr("cut off"));
  }
  EXPECT_EQ(reader.OpenArchive(WriteTestFile("text.zip", "text")), E_FAIL);
  EXPECT_EQ(reader.OpenArchive(TestFolder() / "missing"), E_FAIL);
  EXPECT_EQ(reader.OpenArchive(""), E_INVALIDARG);
}

TEST(Archive, PasswordsAreRefused) {
  WriteTestFile("a", "secret");
  ASSERT_EQ(RunProgram({"7z", "a", "-pword", "items.7z", "a"}).exit_status, 0);
  // With -mhe the list of names is encrypted too, so opening already fails. The other archive
  // opens, as its names are readable, and fails only when data is unpacked.
  ASSERT_EQ(RunProgram({"7z", "a", "-pword", "-mhe", "list.7z", "a"}).exit_status, 0);
  C7ZipReader reader;
  EXPECT_EQ(reader.OpenArchive(TestFolder() / "list.7z"), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("password"));
  ASSERT_OK(reader.OpenArchive(TestFolder() / "items.7z"));
  EXPECT_EQ(reader.ExtractAll(Out()), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("password"));
  EXPECT_THAT(FilesBelow(Out()), IsEmpty());
}

TEST(Archive, AnUpdateReplacesNamesakesAndAddsNewItems) {
  const FileSystemPath b = WriteTestFile("in/b", "old");
  ASSERT_OK(Compress({WriteTestFile("in/a", "1"), b, WriteTestFile("in/c", "3"), b}, ArchiveFormat::k7z));
  ASSERT_OK(b.Delete());

  ASSERT_OK(Update(WriteTestFile("in/B", "2")));
  ASSERT_OK(Update(WriteTestFile("in/sub/d", "4")));

  C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(Archive()));
  std::string all;
  for (const std::string& name : reader.ListItems()) {
    std::string content;
    ASSERT_OK(reader.ExtractItemToMemory(name, content));
    all += name + "=" + content + " ";
  }
  // B took the place of b, which had been passed in twice, but stands behind c: an update drops
  // the namesake, whatever its case, and appends. The other items keep their order.
  EXPECT_EQ(all, "a=1 c=3 B=2 sub/d=4 ");
}

TEST(Archive, AFailedUpdateLeavesTheArchiveAsItWas) {
  // Random text, so that it stays over the 10,000 bytes of the limit below even when compressed.
  const FileSystemPath large = WriteTestFile("in/large", RandomToken(100'000));
  const FileSystemPath elsewhere = WriteTestFile("elsewhere", "1");
  ASSERT_OK(Compress({WriteTestFile("in/a", "1")}, ArchiveFormat::k7z));
  const std::string before = ReadTestFile(Archive());

  EXPECT_EQ(Update(In("missing")), E_FAIL);
  EXPECT_EQ(Update(elsewhere), E_INVALIDARG);
  {
    rlimit unlimited{};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    // Only the soft limit is lowered. The hard limit stays, since an unprivileged process could
    // not raise it again.
    const rlimit full_disk{10'000, unlimited.rlim_max};
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &full_disk);
    const HRESULT hr = Update(large);
    // Limit and handler hold for the whole process, so they are put back before the expectations
    // run.
    setrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("File too large"));
  }

  EXPECT_EQ(ReadTestFile(Archive()), before);
  EXPECT_THAT(FilesBelow(TestFolder()), UnorderedElementsAre(Archive(), elsewhere, In("a"), large));

  ASSERT_OK(Compress({In("a")}, ArchiveFormat::kZipStored));
  EXPECT_EQ(Update(large), E_FAIL);
}

// A socket is found by the listing but cannot be opened. (7z asks for no stream of an item of size 0.)
TEST(Archive, AFileThatCannotBeOpenedFailsTheArchive) {
  const FileSystemPath a = WriteTestFile("in/a", "1");
  const FileSystemPath socket_path = In("socket");
  sockaddr_un address{.sun_family = AF_UNIX};
  if (socket_path.Text().size() >= sizeof(address.sun_path)) GTEST_SKIP() << "The temporary folder's path is too long.";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  const ScopeExit close_listener([&] { close(listener); });
  // The address was zeroed at its definition and the path was checked to be shorter than the
  // array, so a terminating zero follows the copied text.
  std::copy(socket_path.Text().begin(), socket_path.Text().end(), address.sun_path);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  for (const ArchiveFormat format : {ArchiveFormat::kZipStored, ArchiveFormat::kZipMaximum}) {
    EXPECT_EQ(Compress({a, socket_path}, format), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("socket"));
    C7ZipReader reader;
    // What is left at the archive's path must not open, so that a partial archive is not mistaken
    // for a whole one.
    EXPECT_EQ(reader.OpenArchive(Archive()), E_FAIL);
    EXPECT_THAT(FilesBelow(TestFolder()), UnorderedElementsAre(Archive(), a));
  }
}

TEST(Archive, AMissingCodecIsSearchedForAgain) {
  C7ZipWriter writer;
  {
    setenv("ZANDREL_ARCHIVE_CODEC", WriteTestFile("7z.so", "no library").Text().c_str(), 1);
    const ScopeExit unset([] { unsetenv("ZANDREL_ARCHIVE_CODEC"); });
    EXPECT_EQ(writer.CreateArchive(Archive()), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("codec cannot be loaded"));
  }
  // The same writer succeeds once the variable is gone, so a failed load must not be remembered.
  EXPECT_OK(writer.CreateArchive(Archive()));
  EXPECT_EQ(writer.CompressFiles({}, In(), ArchiveFormat::k7z), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel::kelmSevenZip
