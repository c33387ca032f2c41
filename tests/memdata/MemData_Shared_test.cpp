#include "memdata/MemData_Shared.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Counts destructions, so tests see exactly when the last holder lets go.
class TCounted : public TSharedObject {
 public:
  explicit TCounted(int& destroyed) : destroyed_(destroyed) {}

 protected:
  ~TCounted() override { ++destroyed_; }

 private:
  int& destroyed_;
};

TEST(SharedObjectTest, FreeOfNilDoesNothing) {
  // Nil has no count to check, so the assertion that guards a spent count must not fire.
  EXPECT_NO_THROW(TSharedObject::Free(nullptr));
}

TEST(SharedObjectTest, LastHolderDestroys) {
  int destroyed = 0;
  TSharedObject* o = new TCounted(destroyed);
  EXPECT_EQ(o->RefCount(), 1);
  EXPECT_EQ(o->AddRef(), o);
  EXPECT_EQ(o->RefCount(), 2);
  TSharedObject::Free(o);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(o->RefCount(), 1);
  o->CheckSharedObject();
  o->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(SharedObjectTest, HandleIsTheObjectAddress) {
  TVariantObject* o = new TVariantObject;
  void* h = o->GetHandle();
  EXPECT_EQ(h, static_cast<void*>(static_cast<TSharedObject*>(o)));
  EXPECT_EQ(o->GetHandle(), h);
  EXPECT_EQ(TSharedObject::FromHandle(h), o);
  TSharedObject::Free(o);
}

TEST(SharedObjectTest, VariantObjectHoldsAValue) {
  TVariantObject* o = new TVariantObject;
  EXPECT_TRUE(VarIsEmpty(o->Value));
  o->Value = Variant(AnsiString("text"));
  EXPECT_EQ(VarToStr(o->Value), "text");
  EXPECT_TRUE(Is<TSharedObject>(o));
  EXPECT_EQ(o->NySharedObject(), nullptr);
  o->Release();
}

// ---- The Variant form ----

TEST(SharedObjectVariantTest, BoxingKeepsTheCountAndRoundTrips) {
  TVariantObject* o = new TVariantObject;
  Variant v = 42;
  TSharedObject::SharedObjectToVariant(o, v);
  EXPECT_EQ(v.VarType(), 0x400D);
  EXPECT_EQ(o->RefCount(), 1);
  Variant copy = v;
  EXPECT_EQ(TSharedObject::VariantToSharedObject(copy), o);
  EXPECT_EQ(o->RefCount(), 1);
  o->Release();
}

TEST(SharedObjectVariantTest, EmptyNullAndNilReferenceAnswerNil) {
  EXPECT_EQ(TSharedObject::VariantToSharedObject(Variant()), nullptr);
  EXPECT_EQ(TSharedObject::VariantToSharedObject(Variant::Null()), nullptr);
  Variant v;
  TSharedObject::SharedObjectToVariant(nullptr, v);
  EXPECT_EQ(v.VarType(), varSharedObject);
  EXPECT_EQ(TSharedObject::VariantToSharedObject(v), nullptr);
}

TEST(SharedObjectVariantTest, ReferenceToAnotherClassIsRefused) {
  TObject other;
  Variant v = Variant::ByRef(varUnknown, &other);
  try {
    TSharedObject::VariantToSharedObject(v);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid SharedObject");
  }
}

TEST(SharedObjectVariantTest, AnyOtherVariantFailsAnAssertion) {
  EXPECT_THROW(TSharedObject::VariantToSharedObject(Variant(1)), EAssertionFailed);
  EXPECT_THROW(TSharedObject::VariantToSharedObject(Variant(AnsiString("x"))), EAssertionFailed);
}

// ---- Objects with a null state ----

class TTextValue : public TNySharedObject {
 public:
  AnsiString GetAsString() const override { return "v"; }
};

TEST(NySharedObjectTest, NullStateOfTheBase) {
  TNySharedObject* a = new TNySharedObject;
  EXPECT_TRUE(a->GetIsNull());
  EXPECT_EQ(a->NySharedObject(), a);
  EXPECT_THROW(a->GetAsString(), EAbstractError);
  a->SetAsString("anything");
  EXPECT_FALSE(a->GetIsNull());

  TNySharedObject* b = new TTextValue;
  EXPECT_TRUE(b->GetIsNull());
  b->Assign(*a);
  EXPECT_FALSE(b->GetIsNull());
  b->SetIsNull(true);
  a->Assign(*b);
  EXPECT_TRUE(a->GetIsNull());
  a->Release();
  b->Release();
}

}  // namespace
