/*
 * Checks lifetime, identity, error source and aggregation of the module's COM objects, which are
 * created through ClassFactory as a COM client would do it. ModuleObjectCount shows whether an
 * object is still alive, so tests that expect an exact count need all earlier objects to be
 * released.
 */
#include "module/com/class_factory.h"
#include "module/com/module_state.h"
#include "platform/com/array.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The flag goes into the class info and decides whether the object offers ISupportErrorInfo.
template <bool kNamesErrorSource>
class Probe final : public kelm::Object<ITrackCancel> {
 public:
  static constexpr ClassInfo kClass{"Probe", "{11111111-2222-3333-4444-555555555555}"_guid, kNamesErrorSource};

  explicit Probe(IUnknown* outer) : Object(outer, kClass) {}
  bool Continue() override { return true; }
  void Cancel() override { IgnoreFailure(ReportError(E_FAIL, "Cannot cancel.", ITrackCancel::kIid)); }
};

// The base class is already built when the constructor throws, so creation has to undo a half-made
// object.
class Unbuildable final : public kelm::Unknown {
 public:
  explicit Unbuildable(IUnknown* outer) : Unknown(outer, Probe<false>::kClass) { throw std::bad_alloc(); }
};

template <class T, class I>
HRESULT Create(ComPtr<I>& object, IUnknown* outer = nullptr) {
  return MakeComObject<ClassFactory<T>>()->CreateInstance(outer, I::kIid, object.Receive());
}

TEST(ComObject, LivesAsLongAsAnyOfItsInterfaces) {
  ComPtr<ITrackCancel> object;
  ASSERT_OK(Create<Probe<false>>(object));
  // This pointer alone must keep the object alive once the first is dropped: the count stays at 1
  // until it goes too.
  ComPtr<IClassID> tear_off = QueryAs<IClassID>(object.Get());
  // COM identity: asking any interface of an object for IUnknown must give the same pointer.
  EXPECT_EQ(QueryAs<IUnknown>(tear_off.Get()).Get(), QueryAs<IUnknown>(object.Get()).Get());
  EXPECT_FALSE(QueryAs<ISupportErrorInfo>(object.Get()));

  object = nullptr;
  EXPECT_EQ(ModuleObjectCount, 1);
  GUID clsid;
  ASSERT_OK(tear_off->GetCLSID(&clsid));
  EXPECT_EQ(clsid, Probe<false>::kClass.clsid);
  tear_off = nullptr;
  EXPECT_EQ(ModuleObjectCount, 0);
}

TEST(ComObject, NamesItsErrorSourceInQuotes) {
  ComPtr<ITrackCancel> object;
  ASSERT_OK(Create<Probe<true>>(object));
  EXPECT_TRUE(QueryAs<ISupportErrorInfo>(object.Get()));
  object->Cancel();
  // The quotes are part of the source's text, and an empty field is written as a pair of quotes
  // too.
  EXPECT_THAT(*GetErrorInfo(), ::testing::FieldsAre("Cannot cancel.", R"("kelmGeoprocessing.Probe")", R"("")",
                                                    ITrackCancel::kIid, ::testing::IsEmpty()));
}

TEST(ClassFactory, AggregatesOnlyThroughTheInnerUnknown) {
  const ComPtr<IArray> outer = NewArray();
  ComPtr<ITrackCancel> refused;
  // An aggregated object may be asked only for IUnknown at creation, as the outer object needs the
  // inner one's own IUnknown to control it.
  EXPECT_EQ(Create<Probe<false>>(refused, outer.Get()), CLASS_E_NOAGGREGATION);

  ComPtr<IUnknown> inner;
  ASSERT_OK(Create<Probe<false>>(inner, outer.Get()));
  const ComPtr<ITrackCancel> part = QueryAs<ITrackCancel>(inner.Get());
  EXPECT_EQ(QueryAs<IArray>(part.Get()).Get(), outer.Get());
  // One reference is held by outer, one by part, whose counting goes to the outer object, and one
  // was just added. The inner pointer counts on its own and isn't among the three.
  EXPECT_EQ(outer->AddRef(), 3U);
  outer->Release();
}

TEST(ClassFactory, AFailedCreationLeavesNoObject) {
  ComPtr<IClassFactory> not_offered;
  ComPtr<IUnknown> unbuilt;
  EXPECT_EQ(Create<Probe<false>>(not_offered), E_NOINTERFACE);
  EXPECT_EQ(Create<Unbuildable>(unbuilt), E_OUTOFMEMORY);
  // Neither the probe that lacked the interface nor the half-built object may stay in the count.
  EXPECT_EQ(ModuleObjectCount, 0);
}

}  // namespace
}  // namespace zandrel
