#pragma once
// Shared objects: the values that records reference instead of holding (BLOBs, Variants, object
// instances, vectors). They are intrusively reference-counted with a plain integer (one thread
// uses a result set at a time): born with one holder, every further holder calls AddRef, every
// holder that lets go calls Free (or Release) exactly once, and the last one destroys the object.
// The destructor is protected so that nothing else ends an object's life.

#include <cstdint>

#include "rtl/System.h"
#include "rtl/Variants.h"

class TSharedObject : public TObject {
  NY_CLASS(TSharedObject, TObject)
 public:
  TSharedObject() = default;
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  Int32 RefCount() const { return refCount_; }

  // Adds a holder; answers the object.
  TSharedObject* AddRef() {
    ++refCount_;
    return this;
  }
  // Lets go of one holder's reference; nil does nothing. The last reference destroys the
  // object. A count of 0 or less fails an assertion ("<class>.Free RefCount = <n>") and leaves
  // the object unchanged.
  static void Free(TSharedObject* obj);
  void Release() { Free(this); }

  // The reference a record slot stores for this object: its own address.
  void* GetHandle() {
    if (!handle_) handle_ = static_cast<void*>(this);
    return handle_;
  }
  // The object whose handle a slot holds (nil for nil). A handle with its low bit set is a small
  // BLOB value kept in a string heap buffer (THeapBlob, MemData_Blob.h): its blob is made on
  // first use and kept with the value.
  static TSharedObject* FromHandle(void* handle) {
    if (reinterpret_cast<uintptr_t>(handle) & 1) [[unlikely]]
      return HeapValueObject(handle);
    return static_cast<TSharedObject*>(handle);
  }
  static TSharedObject* HeapValueObject(void* handle);

  // Raises "Invalid SharedObject" when the count is 0.
  void CheckSharedObject() const;

  // Answers nil here; TNySharedObject answers itself, and descendants may answer nil again.
  virtual TSharedObject* NySharedObject() { return nullptr; }

  // The Variant form of a shared object: varByRef | varUnknown (0x400D) carrying its address.
  // Clears v first; adds no reference.
  static void SharedObjectToVariant(TSharedObject* obj, Variant& v);
  // Nil for Empty, Null and a Variant form with a nil reference; the object for a Variant form
  // that refers to a shared object; "Invalid SharedObject" for one that refers to another class.
  // Any other Variant fails an assertion. Adds no reference.
  static TSharedObject* VariantToSharedObject(const Variant& v);

 protected:
  ~TSharedObject() override { refCount_ = 0; }
  // Ends the object's life when its last reference goes. Objects placed in a block of memory
  // they share with others override it to destroy themselves in place.
  virtual void FreeInstance() { delete this; }

 private:
  Int32 refCount_ = 1;
  void* handle_ = nullptr;
};

inline constexpr TVarType varSharedObject = varByRef | varUnknown;

// The value of a dtVariant field. The record container creates it and reads and writes Value.
class TVariantObject : public TSharedObject {
  NY_CLASS(TVariantObject, TSharedObject)
 public:
  TVariantObject() = default;

  Variant Value;

 protected:
  ~TVariantObject() override = default;
};

// The base of values with a null state of their own (the vectors); new objects are null.
class TNySharedObject : public TSharedObject {
  NY_CLASS(TNySharedObject, TSharedObject)
 public:
  TNySharedObject() = default;

  TSharedObject* NySharedObject() override { return this; }

  virtual bool GetIsNull() const { return isNull_; }
  virtual void SetIsNull(bool value) { isNull_ = value; }
  // Abstract here.
  virtual AnsiString GetAsString() const;
  // Only clears the null state here.
  virtual void SetAsString(std::string_view text);
  // Copies the null state here.
  virtual void Assign(const TNySharedObject& source) { isNull_ = source.isNull_; }

 protected:
  ~TNySharedObject() override = default;

  bool isNull_ = true;
};
