// Variant storage: the shared text and array buffers, copying and releasing, the custom-type
// registry, type tests, arrays and raw data.

#include "rtl/Variants.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "rtl/Variants_Internal.h"

using namespace VariantDetail;

namespace {

// Codes 0x010F to 0x0FFF inclusive give 4095 - 271 + 1 = 3825 slots; a type's slot is its code
// minus varFirstCustom.
constexpr int CustomSlotCount = varLastCustom - varFirstCustom + 1;

// Written only while types register at start-up (under the lock); read without it afterwards.
constinit std::mutex customLock;
// Index of the next unused slot. It only grows, so a code whose type was destroyed stays retired
// and an old Variant of that code cannot fall to a newer type.
constinit int customNext = 0;
// Constant initialisation readies the table before any dynamic initialiser runs, so a type built
// as a global object in another unit can register whatever the start-up order.
constinit std::atomic<const TCustomVariantType*> customTypes[CustomSlotCount] = {};

// The varArray and varByRef flags lie above varLastCustom, so a flagged code fails this test.
bool IsCustomCode(TVarType vt) {
  return vt >= varFirstCustom && vt <= varLastCustom;
}

// ArrayRep asks for more than some platforms' default alignment, so allocation and release must
// both pass this value.
constexpr std::align_val_t ArrayAlign{alignof(ArrayRep)};

// Anything but varByte is sized as a Variant; VarArrayCreate lets only varByte and varVariant
// through.
size_t ElemSize(TVarType elemType) {
  return elemType == varByte ? 1 : sizeof(Variant);
}

ArrayRep* NewArray(TVarType elemType, Int32 lowBound, Int32 count) {
  // Header and elements share one block: three Variants need sizeof(ArrayRep) + 3 * 16 bytes. The
  // product is formed in size_t, not in Int32.
  size_t bytes = sizeof(ArrayRep) + static_cast<size_t>(count) * ElemSize(elemType);
  void* p = ::operator new(bytes, ArrayAlign);
  ArrayRep* r = new (p) ArrayRep{{1}, 0, lowBound, count, elemType};
  if (elemType == varByte) {
    std::memset(ArrayBytes(r), 0, static_cast<size_t>(count));
  } else {
    Variant* items = ArrayItems(r);
    // Every element becomes a live Empty Variant, so later code may assign to it and FreeArray may
    // destroy it even if filling stops halfway.
    for (Int32 i = 0; i < count; ++i) new (items + i) Variant();
  }
  return r;
}

void FreeArray(ArrayRep* r) noexcept {
  if (r->ElemType != varByte) {
    // Destroying an element drops its own share, so nested arrays may be released recursively from
    // here.
    Variant* items = ArrayItems(r);
    for (Int32 i = 0; i < r->Count; ++i) items[i].~Variant();
  }
  r->~ArrayRep();
  ::operator delete(r, ArrayAlign);
}

// An array this unit made: by-reference arrays point to memory of another kind.
bool IsOwnArray(TVarType vt) noexcept {
  return (vt & varArray) && !(vt & varByRef);
}

ArrayRep* RequireArray(const Variant& v) {
  if (!IsOwnArray(v.VarType())) throw EVariantNotAnArrayError(SVarNotArray);
  return VariantAccess::Array(v);
}

// The position of index in the elements; outside the bounds raises.
Int32 Offset(const ArrayRep* r, Int32 index) {
  // Widened first because the difference can exceed 32 bits. With LowBound 5, index 7 gives offset
  // 2 and index 4 gives -1, which is refused.
  Int64 offset = static_cast<Int64>(index) - r->LowBound;
  if (offset < 0 || offset >= r->Count) throw EVariantBadIndexError(SVarArrayBounds);
  return static_cast<Int32>(offset);
}

// The array of a is made a's own before it changes.
ArrayRep* UniqueArray(Variant& a) {
  ArrayRep* r = RequireArray(a);
  // The acquire pairs with the releasing decrement of former holders: a count of 1 means that
  // their last accesses come before the writes about to follow.
  if (r->Refs.load(std::memory_order_acquire) != 1) {
    // If cloning raises, the Variant still holds the shared buffer unchanged.
    ArrayRep* copy = CloneArray(r);
    VariantAccess::SetArray(a, a.VarType(), copy);  // releases the shared one
    r = copy;
  }
  return r;
}

}  // namespace

// ---- Buffers ----------------------------------------------------------------------------

namespace VariantDetail {

StrRep* NewStr(size_t length, size_t charSize) {
  // Rearranged so that the check itself cannot wrap: a length that passes keeps sizeof(StrRep) +
  // (length + 1) * charSize within size_t. The extra character is the terminator, so even an empty
  // text gets a buffer.
  if (length > (std::numeric_limits<size_t>::max() - sizeof(StrRep)) / charSize - 1)
    throw EOutOfMemory("Out of memory");
  void* p = ::operator new(sizeof(StrRep) + (length + 1) * charSize);
  StrRep* r = new (p) StrRep{{1}, length};
  if (charSize == 1)
    Chars8(r)[length] = 0;
  else
    Chars16(r)[length] = 0;
  return r;
}

static void ReleaseStr(StrRep* r) noexcept {
  // Whoever takes the count from 1 to 0 frees the buffer; acquire-release order puts the other
  // holders' accesses before that.
  if (r->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    r->~StrRep();
    ::operator delete(r);
  }
}

void ReleaseArray(ArrayRep* r) noexcept {
  if (r->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeArray(r);
}

ArrayRep* CloneArray(const ArrayRep* r) {
  // The clone starts with one reference and no locks, and keeps the bounds, so an offset computed
  // for the source stays valid in it.
  ArrayRep* copy = NewArray(r->ElemType, r->LowBound, r->Count);
  if (r->ElemType == varByte) {
    std::memcpy(ArrayBytes(copy), ArrayBytes(const_cast<ArrayRep*>(r)),
                static_cast<size_t>(r->Count));
  } else {
    // Copying an element can raise, through a custom type's Copy or the clone of a locked nested
    // array. The elements not yet reached are still Empty, so the whole clone can be freed.
    try {
      const Variant* from = ArrayItems(const_cast<ArrayRep*>(r));
      Variant* to = ArrayItems(copy);
      // Only this level is duplicated: texts and unlocked nested arrays gain a reference, and a
      // nested array is separated when it is itself changed.
      for (Int32 i = 0; i < r->Count; ++i) to[i] = from[i];
    } catch (...) {
      FreeArray(copy);
      throw;
    }
  }
  return copy;
}

void RaiseCast() {
  throw EVariantTypeCastError(SInvalidVarCast);
}
void RaiseInvalidOp() {
  throw EVariantInvalidOpError(SInvalidVarOp);
}
void RaiseOverflow() {
  throw EVariantOverflowError(SVarOverflow);
}

}  // namespace VariantDetail

// ---- Variant ------------------------------------------------------------------------------

Variant::Variant(std::string_view s) : vt_(varString), raw_(0) {
  vStr_ = NewStr(s.size(), 1);
  // An empty view may carry a null pointer, which memcpy must not get even for zero bytes.
  if (!s.empty()) std::memcpy(Chars8(vStr_), s.data(), s.size());
}

Variant::Variant(std::u16string_view s) : vt_(varOleStr), raw_(0) {
  vStr_ = NewStr(s.size(), 2);
  if (!s.empty()) std::memcpy(Chars16(vStr_), s.data(), s.size() * 2);
}

void Variant::CopyFrom(const Variant& other) {
  if (vt_ == varString || vt_ == varOleStr) {
    // Relaxed order is enough for an increment, since the source already holds a reference and the
    // count cannot reach zero meanwhile.
    vStr_->Refs.fetch_add(1, std::memory_order_relaxed);
  } else if (vt_ & varArray) {
    // A locked array is written through its raw pointer: a copy must not see those writes.
    if (vArray_->LockCount > 0)
      vArray_ = CloneArray(vArray_);
    else
      vArray_->Refs.fetch_add(1, std::memory_order_relaxed);
  } else if (IsCustomCode(vt_)) {
    // The word still holds the source's payload pointer. Without this reset, the Clear inside
    // SetCustomData, as a type's Copy would call it, would free the payload of the source.
    vt_ = varEmpty;
    raw_ = 0;
    const TCustomVariantType* type = FindCustomVariantType(other.vt_);
    if (!type) throw EVariantBadVarTypeError(SVarBadType);
    type->Copy(*this, other, false);
  } else {
    // Codes that own nothing but are not handled inline (none today).
  }
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy is made before the old value goes: a failure leaves this Variant as it was, and
    // other may be an element of the very array being replaced. The old value is released when the
    // local ends.
    Variant copy(other);
    Swap(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    // Emptying other first matters when it lives inside this Variant's own array, whose buffer may
    // be freed when the local is destroyed. The source ends up Empty and does not receive the old
    // value.
    Variant taken(std::move(other));
    Swap(taken);
  }
  return *this;
}

void Variant::ReleaseSlow() noexcept {
  if (vt_ == varString || vt_ == varOleStr) {
    ReleaseStr(vStr_);
  } else if (vt_ & varArray) {
    ReleaseArray(vArray_);
  } else if (IsCustomCode(vt_)) {
    // Without a registered type there is no Clear to call, and the payload goes to the delete
    // below.
    if (const TCustomVariantType* type = FindCustomVariantType(vt_)) {
      try {
        type->Clear(*this);
      } catch (...) {
        // A failing Clear still must not leak the payload.
      }
    }
    // A Clear that did its work has left the code Empty, so this runs only when the type is gone
    // or its Clear did not give up the payload. Testing the code again prevents a double delete.
    if (IsCustomCode(vt_)) delete vCustom_;
  }
  vt_ = varEmpty;
  raw_ = 0;
}

std::string_view Variant::StrView() const {
  if (vt_ != varString) RaiseCast();
  return {Chars8(vStr_), vStr_->Length};
}

std::u16string_view Variant::WStrView() const {
  if (vt_ != varOleStr) RaiseCast();
  return {Chars16(vStr_), vStr_->Length};
}

void Variant::SetCustomData(TVarType type, std::unique_ptr<TObject> data) {
  // Tested before Clear, so a refused code leaves the current value in place.
  if (!FindCustomVariantType(type)) throw EVariantBadVarTypeError(SVarBadType);
  Clear();
  vt_ = type;
  vCustom_ = data.release();
}

// Resets the Variant before the caller can destroy the payload, so ReleaseSlow finds nothing left
// to delete. For other kinds it returns null and changes nothing.
std::unique_ptr<TObject> Variant::ReleaseCustomData() noexcept {
  std::unique_ptr<TObject> data;
  if (IsCustomCode(vt_)) {
    data.reset(vCustom_);
    vt_ = varEmpty;
    raw_ = 0;
  }
  return data;
}

// ---- Type tests -----------------------------------------------------------------------------

TVarCategory VarCategory(TVarType vt) noexcept {
  switch (vt) {
    case varEmpty:
      return vcEmpty;
    case varNull:
      return vcNull;
    case varBoolean:
      return vcBoolean;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return vcInteger;
    case varCurrency:
      return vcCurrency;
    case varSingle:
    case varDouble:
      return vcFloat;
    case varDate:
      return vcDate;
    case varString:
    case varOleStr:
      return vcString;
    default:
      return IsCustomCode(vt) && FindCustomVariantType(vt) ? vcCustom : vcInvalid;
  }
}

// Null is not clear, and neither is a custom value whose type has been unregistered.
bool VarIsClear(const Variant& v) {
  if (v.VarType() == varEmpty) return true;
  if (IsCustomCode(v.VarType()))
    if (const TCustomVariantType* type = FindCustomVariantType(v.VarType()))
      return type->IsClear(v);
  return false;
}

bool VarTypeIsOrdinal(TVarType vt) noexcept {
  switch (vt) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

bool VarTypeIsFloat(TVarType vt) noexcept {
  return vt == varSingle || vt == varDouble || vt == varCurrency;
}

// Compares whole codes, flags included: an array of Variants matches varArray | varVariant but not
// varVariant. An empty list gives false.
bool VarIsType(const Variant& v, std::initializer_list<TVarType> types) noexcept {
  for (TVarType t : types)
    if (v.VarType() == t) return true;
  return false;
}

// Turns false once the type is unregistered, although CustomData still returns the payload.
bool VarIsCustom(const Variant& v) noexcept {
  return IsCustomCode(v.VarType()) && FindCustomVariantType(v.VarType()) != nullptr;
}

void VarClear(Variant& v) noexcept {
  v.Clear();
}

bool VarRawData(const Variant& v, const void*& data, size_t& size) noexcept {
  // Set first so that Empty, Null and refused kinds all report no data.
  data = nullptr;
  size = 0;
  const void* value = VariantAccess::ValuePtr(v);
  switch (v.VarType()) {
    case varEmpty:
    case varNull:
      return true;
    case varSmallint:
    case varWord:
      data = value, size = 2;
      return true;
    case varInteger:
    case varSingle:
    case varLongWord:
      data = value, size = 4;
      return true;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
      data = value, size = 8;
      return true;
    case varBoolean:
    case varShortInt:
    case varByte:
      data = value, size = 1;
      return true;
    case varString: {
      StrRep* r = VariantAccess::Str(v);
      // The terminator is counted: "abc" gives 4 here and 8 as varOleStr.
      data = Chars8(r), size = r->Length + 1;
      return true;
    }
    case varOleStr: {
      StrRep* r = VariantAccess::Str(v);
      data = Chars16(r), size = (r->Length + 1) * 2;
      return true;
    }
    default:
      if (IsOwnArray(v.VarType())) {
        ArrayRep* r = VariantAccess::Array(v);
        // Counts elements, not bytes: three Variants report 3 although they occupy 48 bytes.
        data = r + 1, size = static_cast<size_t>(r->Count);
        return true;
      }
      return false;
  }
}

// ---- Arrays ---------------------------------------------------------------------------------

Variant VarArrayCreate(Int32 lowBound, Int32 highBound, TVarType elemType) {
  // In 64 bits the full Int32 span gives 4294967296 and is refused instead of wrapping. Bounds
  // 1..3 give 3, 0..-1 gives an empty array, and 0..-2 gives -1 and raises.
  Int64 count = static_cast<Int64>(highBound) - lowBound + 1;
  if ((elemType != varByte && elemType != varVariant) || count < 0 ||
      count > std::numeric_limits<Int32>::max())
    throw EVariantArrayCreateError(SVarArrayCreate);
  Variant v;
  VariantAccess::SetArray(v, static_cast<TVarType>(varArray | elemType),
                          NewArray(elemType, lowBound, static_cast<Int32>(count)));
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  // An empty list asks for bounds 0..-1, which is a valid array without elements.
  Variant v = VarArrayCreate(0, static_cast<Int32>(values.size()) - 1, varVariant);
  Variant* items = ArrayItems(VariantAccess::Array(v));
  for (const Variant& item : values) *items++ = item;
  return v;
}

Variant VarArrayFromBytes(const void* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<Int32>::max()))
    throw EVariantArrayCreateError(SVarArrayCreate);
  Variant v = VarArrayCreate(0, static_cast<Int32>(size) - 1, varByte);
  // With size 0 the pointer is not touched, so it may be null.
  if (size) std::memcpy(ArrayBytes(VariantAccess::Array(v)), data, size);
  return v;
}

int VarArrayDimCount(const Variant& v) noexcept {
  // A by-reference array answers 0 here although VarIsArray is true for it.
  return IsOwnArray(v.VarType()) ? 1 : 0;
}

Int32 VarArrayLowBound(const Variant& v, int dim) {
  ArrayRep* r = RequireArray(v);
  if (dim != 1) throw EVariantBadIndexError(SVarArrayBounds);
  return r->LowBound;
}

Int32 VarArrayHighBound(const Variant& v, int dim) {
  ArrayRep* r = RequireArray(v);
  if (dim != 1) throw EVariantBadIndexError(SVarArrayBounds);
  // Low bound 1 with 3 elements gives 3; an empty array gives one less than its low bound. The
  // wide sum matters for a one-element array at 2147483647, where adding the count first would
  // overflow Int32.
  return static_cast<Int32>(static_cast<Int64>(r->LowBound) + r->Count - 1);
}

Variant VarArrayGet(const Variant& a, Int32 index) {
  ArrayRep* r = RequireArray(a);
  Int32 i = Offset(r, index);
  if (r->ElemType == varByte) return Variant(ArrayBytes(r)[i]);
  // Returns a copy, so changing the result does not alter the array, even when the element is
  // itself an array.
  return ArrayItems(r)[i];
}

void VarArrayPut(Variant& a, const Variant& value, Int32 index) {
  // A wrong kind or index raises before anything is converted or cloned. The offset survives
  // UniqueArray because a clone keeps its bounds.
  Int32 i = Offset(RequireArray(a), index);
  if ((a.VarType() & varTypeMask) == varByte) {
    Variant b = VarAsType(value, varByte);  // before the array changes
    ArrayRep* r = UniqueArray(a);
    ArrayBytes(r)[i] = VariantAccess::AsByte(b);
    return;
  }
  Variant item = value;  // value may live inside the array that is about to be copied
  ArrayRep* r = UniqueArray(a);
  // An array put into itself holds its own copy, so that no buffer ever contains itself.
  if ((item.VarType() & varArray) && VariantAccess::Array(item) == r) {
    Variant copy;
    VariantAccess::SetArray(copy, item.VarType(), CloneArray(r));
    item = std::move(copy);
  }
  ArrayItems(r)[i] = std::move(item);
}

void* VarArrayLock(Variant& a) {
  // Unsharing comes before the count goes up, so writes through the pointer reach no other
  // Variant. Locking again keeps the same buffer, since a locked one has a single holder, and
  // needs one more unlock.
  ArrayRep* r = UniqueArray(a);
  ++r->LockCount;
  return r + 1;
}

void VarArrayUnlock(Variant& a) {
  ArrayRep* r = RequireArray(a);
  if (r->LockCount <= 0) RaiseInvalidOp();
  --r->LockCount;
}

const void* VarArrayData(const Variant& a) {
  // The buffer may be shared, so writing through this pointer would show in every Variant that
  // holds it.
  return RequireArray(a) + 1;
}

// ---- Custom types ---------------------------------------------------------------------------

NY_CLASS_IMPL(EVariantInvalidOpError, EVariantError)
NY_CLASS_IMPL(EVariantOverflowError, EVariantError)
NY_CLASS_IMPL(EVariantBadIndexError, EVariantError)
NY_CLASS_IMPL(EVariantNotAnArrayError, EVariantError)
NY_CLASS_IMPL(EVariantArrayCreateError, EVariantError)
NY_CLASS_IMPL(EVariantBadVarTypeError, EVariantError)
NY_CLASS_IMPL(TCustomVariantType, TObject)
NY_CLASS_IMPL(TPublishableVariantType, TCustomVariantType)

TCustomVariantType::TCustomVariantType() {
  std::lock_guard<std::mutex> guard(customLock);
  if (customNext >= CustomSlotCount) throw EVariantError(SVarTooManyCustom);
  // The first type gets 0x010F, the second 0x0110. The limit is tested first, so a refused
  // registration uses up no code.
  varType_ = static_cast<TVarType>(varFirstCustom + customNext++);
  // The release pairs with the acquire in FindCustomVariantType: a thread that finds the pointer
  // also sees what was written before it, varType_ included.
  customTypes[varType_ - varFirstCustom].store(this, std::memory_order_release);
}

TCustomVariantType::~TCustomVariantType() {
  std::lock_guard<std::mutex> guard(customLock);
  const TCustomVariantType* self = this;
  // Empties the slot only if it still holds this object. Variants of this code can then no longer
  // be copied, but they still free their payloads.
  customTypes[varType_ - varFirstCustom].compare_exchange_strong(self, nullptr,
                                                                 std::memory_order_acq_rel);
}

const TCustomVariantType* FindCustomVariantType(TVarType vt) noexcept {
  // The range test also guards the table index.
  if (!IsCustomCode(vt)) return nullptr;
  return customTypes[vt - varFirstCustom].load(std::memory_order_acquire);
}

void TCustomVariantType::Clear(Variant& v) const {
  // The returned owner is a temporary, so the payload is destroyed at the end of this statement.
  v.ReleaseCustomData();
}

bool TCustomVariantType::IsClear(const Variant&) const {
  return false;
}

void TCustomVariantType::Cast(Variant&, const Variant&) const {
  RaiseCast();
}

void TCustomVariantType::CastTo(Variant&, const Variant&, TVarType) const {
  RaiseCast();
}

void TCustomVariantType::Compare(const Variant&, const Variant&, TVariantRelationship&) const {
  RaiseInvalidOp();
}

bool TCustomVariantType::CompareOp(const Variant& left, const Variant& right, TVarOp op) const {
  // Relies on the six comparison operations standing together at the end of TVarOp.
  if (op < opCmpEQ || op > opCmpGE) RaiseInvalidOp();
  // A Compare override that sets nothing leaves the operands as unequal and unordered.
  TVariantRelationship rel = vrNotEqual;
  Compare(left, right, rel);
  return VariantDetail::Matches(rel, op);
}

void TCustomVariantType::BinaryOp(Variant&, const Variant&, TVarOp) const {
  RaiseInvalidOp();
}

void TCustomVariantType::UnaryOp(Variant&, TVarOp) const {
  RaiseInvalidOp();
}

bool TCustomVariantType::RightPromotion(const Variant&, TVarOp, TVarType& requiredType) const {
  // Naming its own code has the other operand cast to this type, so a type that keeps this default
  // needs a working Cast for mixed operands.
  requiredType = varType_;
  return true;
}

bool TCustomVariantType::LeftPromotion(const Variant&, TVarOp, TVarType& requiredType) const {
  requiredType = varType_;
  return true;
}

TObject* TPublishableVariantType::GetInstance(const Variant& v) const {
  // The Variant keeps ownership; the result is null when it holds no custom code.
  return v.CustomData();
}
