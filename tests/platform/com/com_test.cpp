#include <thread>

#include "platform/com/activation.h"
#include "platform/com/array.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(Guid, ReadsOnlyTheBracedForm) {
  const std::optional<GUID> guid = ParseGuid("{371dd95a-3B31-4BCB-8429-51C0B7D404EE}");
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->Data1(), 0x371DD95AU);
  EXPECT_EQ(ToString(*guid), "{371DD95A-3B31-4BCB-8429-51C0B7D404EE}");
  for (const char* text : {"", "371DD95A-3B31-4BCB-8429-51C0B7D404EE", "{371DD95G-3B31-4BCB-8429-51C0B7D404EE}",
                           "{371DD95A+3B31-4BCB-8429-51C0B7D404EE}"}) {
    EXPECT_FALSE(ParseGuid(text)) << text;
  }
  EXPECT_NE(NewGuid(), NewGuid());
}

TEST(ErrorInfo, BelongsToItsThreadAndSurvivesACleanUp) {
  EXPECT_EQ(Fail(E_FAIL, "No {}.", "luck"), E_FAIL);
  std::thread([] { EXPECT_FALSE(GetErrorInfo()); }).join();
  {
    const PreservedErrorInfo preserved;
    IgnoreFailure(Fail(E_ABORT, "The clean-up failed too."));
  }
  EXPECT_EQ(DescribeFailure(E_FAIL), "No luck.");
  ClearErrorInfo();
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
  EXPECT_EQ(element->AddRef(), 3U);
  array = nullptr;
  EXPECT_EQ(element->Release(), 1U);
}

}  // namespace
}  // namespace zandrel
