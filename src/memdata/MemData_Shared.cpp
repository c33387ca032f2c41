/*
 * Ends the life of shared objects when their last reference goes and carries them through Variants
 * as plain addresses, without touching the count.
 */
#include "memdata/MemData_Shared.h"

#include <string>

#include "memdata/MemData_Types.h"

NY_CLASS_IMPL(TSharedObject, TObject)
NY_CLASS_IMPL(TVariantObject, TSharedObject)
NY_CLASS_IMPL(TNySharedObject, TSharedObject)

void TSharedObject::Free(TSharedObject* obj) {
  if (!obj) return;
  if (obj->refCount_ <= 0) {
    AnsiString text =
        AnsiString(obj->ClassName()) + ".Free RefCount = " + std::to_string(obj->refCount_);
    AssertionFailed(text.c_str(), "MemData", __LINE__);
  }
  // The last reference is not counted down: FreeInstance runs with the count at 1, and the
  // destructor sets it to 0.
  if (obj->refCount_ == 1)
    obj->FreeInstance();
  else
    --obj->refCount_;
}

void TSharedObject::CheckSharedObject() const {
  if (refCount_ == 0) throw Exception(SInvalidSharedObject);
}

void TSharedObject::SharedObjectToVariant(TSharedObject* obj, Variant& v) {
  v.Clear();
  // The address is stored as a TObject pointer because VariantToSharedObject reads it back as one.
  v = Variant::ByRef(varUnknown, static_cast<TObject*>(obj));
}

TSharedObject* TSharedObject::VariantToSharedObject(const Variant& v) {
  TVarType vt = v.VarType();
  if (vt == varEmpty || vt == varNull) return nullptr;
  NY_ASSERT(vt == varSharedObject, "MemData");
  // The Variant form carries a TObject address (SharedObjectToVariant).
  TObject* obj = static_cast<TObject*>(v.ByRefPointer());
  if (!obj) return nullptr;
  // The class is checked before the cast, since the same Variant form can carry an object of
  // another class.
  if (!Is<TSharedObject>(obj)) throw Exception(SInvalidSharedObject);
  return static_cast<TSharedObject*>(obj);
}

AnsiString TNySharedObject::GetAsString() const {
  AbstractError();
}

void TNySharedObject::SetAsString(std::string_view) {
  isNull_ = false;
}
