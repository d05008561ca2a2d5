/*
 * Checks cloning, comparing and assigning of objects that AFClone builds on their Save and Load,
 * and the records in which SaveObject and LoadObject keep such objects in a stream. Note is the
 * smallest such object, and certain texts make its Save or Load fail on demand. Notes are made by
 * NewNote, which also registers the class so that a copy can be created from its CLSID.
 */
#include "module/com/af_clone.h"

#include "module/com/class_factory.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Save fails before it writes anything if the text is "unsavable". Load fails only after it has
// read "unloadable" into the text, so by then the old text is gone.
class Note final : public AFClone<> {
 public:
  static constexpr ClassInfo kClass{"Note", "{0BADC0DE-0000-4000-8000-000000000001}"_guid};
  static constexpr ClassInfo kOtherClass{"Other", "{0BADC0DE-0000-4000-8000-000000000002}"_guid};

  explicit Note(IUnknown* outer, std::string initial = "", const ClassInfo& info = kClass)
      : AFClone(outer, info), text(std::move(initial)) {}

  HRESULT Save(IStream& stream) override { return text == "unsavable" ? E_DISKFULL : AfStreamWrite(stream, text); }
  HRESULT Load(IStream& stream) override {
    RETURN_IF_FAILED(AfStreamRead(stream, text));
    return text == "unloadable" ? E_UNEXPECTED : S_OK;
  }

  std::string text;
};

ComPtr<Note> NewNote(const char* text, const ClassInfo& info = Note::kClass) {
  AddClassSource([](const GUID& clsid, const GUID& iid, void** object) {
    // Only Note's own CLSID is known here; a note made with kOtherClass differs in class but not
    // in its C++ type.
    if (clsid != Note::kClass.clsid) return CLASS_E_CLASSNOTAVAILABLE;
    return MakeComObject<ClassFactory<Note>>()->QueryInterface(iid, object);
  });
  return MakeComObject<Note>(nullptr, text, info);
}

bool AreEqual(IClone& a, IClone* b) {
  // Starting from true shows that IsEqual really writes false for unequal objects.
  bool equal = true;
  EXPECT_EQ(a.IsEqual(b, equal), S_OK);
  return equal;
}

TEST(AFClone, ACloneIsEqualButNotIdentical) {
  const auto note = NewNote("abc");
  ComPtr<IClone> clone;
  ASSERT_OK(note->Clone(clone));

  EXPECT_TRUE(AreEqual(*note, clone.Get()));
  EXPECT_TRUE(QueryAs<IPersist>(clone.Get()));
  bool identical = false;
  EXPECT_EQ(note->IsIdentical(note.Get(), identical), S_OK);
  EXPECT_TRUE(identical);
  EXPECT_EQ(note->IsIdentical(clone.Get(), identical), S_FALSE);
  EXPECT_EQ(note->IsIdentical(nullptr, identical), S_FALSE);

  EXPECT_FALSE(AreEqual(*note, NewNote("abd").Get()));
  EXPECT_FALSE(AreEqual(*note, NewNote("abc", Note::kOtherClass).Get()));
  EXPECT_FALSE(AreEqual(*note, nullptr));
  // Both hold the same text, but an object that can't be saved can't be compared, and IsEqual
  // reports that as unequal and not as an error.
  EXPECT_FALSE(AreEqual(*NewNote("unsavable"), NewNote("unsavable").Get()));
}

TEST(AFClone, AssignReportsEveryFailure) {
  const auto note = NewNote("old");
  EXPECT_EQ(note->Assign(nullptr), E_INVALIDARG);
  EXPECT_EQ(note->Assign(NewNote("new", Note::kOtherClass).Get()), E_FAIL);
  EXPECT_EQ(note->Assign(NewNote("unsavable").Get()), E_DISKFULL);
  // The three failures so far came before Load ran on this note, so its text is unchanged.
  EXPECT_EQ(note->text, "old");
  EXPECT_EQ(note->Assign(NewNote("unloadable").Get()), E_UNEXPECTED);
  EXPECT_OK(note->Assign(NewNote("new").Get()));
  EXPECT_EQ(note->text, "new");
}

TEST(ObjectRecords, HoldNullAndFailWhenCutOff) {
  const ComPtr<IStream> stream = CreateMemoryStream();
  ASSERT_OK(SaveObject(nullptr, *stream));
  ASSERT_OK(SaveObject(static_cast<IClone*>(NewNote("abc").Get()), *stream));
  std::string bytes;
  ASSERT_OK(ReadWholeStream(*stream, bytes));
  // The null record takes 20 bytes. The note's takes 27: another 20, then 4, then the 3 letters of
  // "abc".
  ASSERT_EQ(bytes.size(), 20U + 20 + 4 + 3);

  ASSERT_OK(stream->Seek(0));
  ComPtr<IClone> none, note;
  ASSERT_OK(LoadObject(*stream, none));
  ASSERT_OK(LoadObject(*stream, note));
  EXPECT_FALSE(none);
  EXPECT_TRUE(AreEqual(*NewNote("abc"), note.Get()));

  // The note's record starts at byte 20, and sizes 0 to 26 cut it at every point short of its 27
  // bytes. Each attempt must also clear the pointer, which still holds the loaded note at the
  // first one.
  for (size_t size = 0; size < 27; ++size) {
    EXPECT_EQ(LoadObject(*CreateMemoryStream(bytes.substr(20, size)), note), E_FAIL) << size;
    EXPECT_FALSE(note);
  }
}

}  // namespace
}  // namespace zandrel
