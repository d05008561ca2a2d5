/*
 * Checks COM support code: reading GUIDs from text, the error record that a failing call leaves
 * behind, counted references in an array, and the version a stream saves at. The error tests work
 * on a record kept per thread, so the order of their lines matters: failures build it up, the
 * checks read it, and ClearErrorInfo empties it again.
 */
#include <thread>

#include "platform/com/activation.h"
#include "platform/com/array.h"
#include "platform/com/stream.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(Guid, ReadsOnlyTheBracedForm) {
  const std::optional<GUID> guid = ParseGuid("{371dd95a-3B31-4BCB-8429-51C0B7D404EE}");
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->Data1(), 0x371DD95AU);
  EXPECT_EQ(ToString(*guid), "{371DD95A-3B31-4BCB-8429-51C0B7D404EE}");
  // Rejected in turn: an empty text, missing braces, the letter G among the hex digits, and a plus
  // sign where the first hyphen belongs.
  for (const char* text : {"", "371DD95A-3B31-4BCB-8429-51C0B7D404EE", "{371DD95G-3B31-4BCB-8429-51C0B7D404EE}",
                           "{371DD95A+3B31-4BCB-8429-51C0B7D404EE}"}) {
    EXPECT_FALSE(ParseGuid(text)) << text;
  }
  EXPECT_NE(NewGuid(), NewGuid());
}

TEST(Guid, ARequestsGuidMayLackItsBracesAndIsZeroWhenItIsNone) {
  constexpr GUID kExpected = "{371DD95A-3B31-4BCB-8429-51C0B7D404EE}"_guid;
  for (const char* text : {"{371dd95a-3b31-4bcb-8429-51c0b7d404ee}", "371DD95A-3B31-4BCB-8429-51C0B7D404EE"}) {
    EXPECT_EQ(ReadGuidText(text), kExpected) << text;
  }
  // The braces may be absent as a pair, but one alone is refused, and so is text without hyphens.
  // Failure yields the zero GUID, which a caller cannot tell from the text of a zero GUID.
  for (const char* text : {"", "{371DD95A-3B31-4BCB-8429-51C0B7D404EE", "371DD95A-3B31-4BCB-8429-51C0B7D404EG",
                           "371DD95A3B314BCB842951C0B7D404EE"}) {
    EXPECT_EQ(ReadGuidText(text), GUID{}) << text;
  }
  EXPECT_EQ(ToString(GUID{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(ErrorInfo, AChainKeepsWhatAFailureCameFrom) {
  IgnoreFailure(Fail(E_FAIL, "The file is locked."));
  IgnoreFailure(ChainError(E_ACCESSDENIED, "Versions", "The version cannot be edited."));
  EXPECT_EQ(ChainError(E_INVALIDARG, "", "The post failed."), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "The post failed.");
  // With both flags set the newest message comes first and a non-empty source becomes a prefix;
  // with both clear, the newest message and the prefix are gone. The post's source is empty, so it
  // gets no prefix either way.
  EXPECT_EQ(
      GetChainedErrorDescription(true, true),
      (std::vector<std::string>{"The post failed.", "Versions: The version cannot be edited.", "The file is locked."}));
  EXPECT_EQ(GetChainedErrorDescription(false, false),
            (std::vector<std::string>{"The version cannot be edited.", "The file is locked."}));
  ClearErrorInfo();
  EXPECT_TRUE(GetChainedErrorDescription(true, true).empty());
}

TEST(ErrorInfo, BelongsToItsThreadAndSurvivesACleanUp) {
  EXPECT_EQ(Fail(E_FAIL, "No {}.", "luck"), E_FAIL);
  std::thread([] { EXPECT_FALSE(GetErrorInfo()); }).join();
  {
    // Puts the record back when the block ends. Without it the clean-up's message would replace
    // "No luck.", the failure the caller needs to see.
    const PreservedErrorInfo preserved;
    IgnoreFailure(Fail(E_ABORT, "The clean-up failed too."));
  }
  EXPECT_EQ(DescribeFailure(E_FAIL), "No luck.");
  ClearErrorInfo();
  // With no record left, the text is derived from the code itself and shows it in hex.
  EXPECT_EQ(DescribeFailure(E_INVALIDARG), "A value is not valid (0x80070057).");
}

TEST(ErrorInfo, ExceptionsBecomeCodes) {
  EXPECT_EQ(CatchExceptions([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(CatchExceptions([]() -> HRESULT { throw std::runtime_error("boom"); }), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Internal error: boom");
}

TEST(Array, HoldsOneReferenceToEachElement) {
  const ComPtr<IArray> element = NewArray();
  ComPtr<IArray> array = NewArray();
  array->Add(element.Get());
  EXPECT_EQ(array->Element(1), nullptr);
  EXPECT_EQ(QueryAs<IArray>(array->Element(0)).Get(), element.Get());
  EXPECT_FALSE(QueryAs<IClassFactory>(array->Element(0)));
  // Three references: the one held by element, the array's, and the one added here. Dropping the
  // array and then releasing the added one leaves 1.
  EXPECT_EQ(element->AddRef(), 3U);
  array = nullptr;
  EXPECT_EQ(element->Release(), 1U);
}

TEST(Stream, SaveVersionIsTheDocumentVersionsEntryOrTheTablesLast) {
  const int16_t tile_jobs[] = {-1, -1, 1, 2, 3};  // Ends at document version 4.
  const int16_t printing[] = {-1, -1, -1, -1, -1, 1};
  const struct {
    int document_version;
    std::span<const int16_t> table;
    // The document version is the index: tile_jobs[2] is 1, while version 5 is past its end and
    // takes the last entry, 3. An entry of -1 inside the table is returned as it is, and an empty
    // table gives -1 too.
    int16_t expected;
  } cases[] = {
      {2, tile_jobs, 1}, {4, tile_jobs, 3}, {5, tile_jobs, 3}, {4, printing, -1}, {5, printing, 1}, {5, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document_version);
    const ComPtr<IStream> stream = CreateMemoryStream({}, c.document_version);
    EXPECT_EQ(AfStreamGetSaveVersion(*stream, c.table), c.expected);
  }
  EXPECT_EQ(CreateMemoryStream()->DocumentVersion(), 5);
}

}  // namespace
}  // namespace zandrel
