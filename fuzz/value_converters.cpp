// Value conversions through the converter registry: the input's bytes as a value of one source
// type (texts, memos, BLOBs, binary values, a text Variant) converted into every destination the
// registry pairs it with. A converter answers a status, never raises (but for Variant sources),
// never writes past its destination, and without IgnoreErrors writes nothing when it fails. A
// text read into a fixed-size value and written back as text reads again to a value that
// writes the same text.
//
// Input: an options byte (bits 0-3: source type; bit 4: IgnoreErrors; bit 5: a source offset),
// the destination capacity or precision, the destination scale or source offset, a date or
// number format ended by "|", then the value.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Shared.h"
#include "memdata/MemData_StringHeap.h"
#include "memdata/MemData_Types.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Converters.h"
#include "typemap/NyDataTypeMap_Routines.h"

namespace {

const Word Sources[] = {dtString,   dtExtString, dtWideString,  dtExtWideString,
                        dtMemo,     dtWideMemo,  dtBlob,        dtBytes,
                        dtVarBytes, dtExtBytes,  dtExtVarBytes, dtVariant};

const Word Destinations[] = {
    dtBool,        dtInt8,      dtUInt8,      dtInt16,         dtUInt16,
    dtInt32,       dtUInt32,    dtInt64,      dtUInt64,        dtSingle,
    dtFloat,       dtCurrency,  dtExtended,   dtBCD,           dtFMTBCD,
    dtDate,        dtTime,      dtDateTime,   dtSQLTimeStamp,  dtSQLTimeStampOffset,
    dtString,      dtExtString, dtWideString, dtExtWideString, dtMemo,
    dtWideMemo,    dtBlob,      dtBytes,      dtVarBytes,      dtExtBytes,
    dtExtVarBytes, dtVariant,   dtGuid};

const TConverterManager& Manager() {
  static const TConverterManager manager;
  return manager;
}

bool IsHeapType(Word t) {
  return t == dtExtString || t == dtExtWideString || t == dtExtBytes || t == dtExtVarBytes;
}
bool IsBlobType(Word t) {
  return t == dtMemo || t == dtWideMemo || t == dtBlob;
}
bool IsInlineText(Word t) {
  return t == dtString || t == dtWideString || t == dtGuid;
}
bool IsFixed(Word t) {
  return !IsHeapType(t) && !IsBlobType(t) && !IsInlineText(t) && t != dtBytes && t != dtVarBytes &&
         t != dtVariant;
}

// A value slot of some type, as a record gives it to a converter: inline bytes (sized exactly,
// so that a write past them is caught), a heap-buffer pointer, or a reference to a shared object.
class TSlot {
 public:
  TSlot(Word type, Int32 capacity, TStringHeap& heap) : type_(type), heap_(heap) {
    if (IsBlobType(type)) {
      pointer_ = (new TBlob(type == dtWideMemo))->GetHandle();
    } else if (type == dtVariant) {
      pointer_ = (new TVariantObject())->GetHandle();
    } else if (!IsHeapType(type)) {
      size_t n;
      if (type == dtString || type == dtGuid)
        n = size_t(capacity) + 1;
      else if (type == dtWideString)
        n = 2 * (size_t(capacity) + 1);
      else if (type == dtBytes)
        n = size_t(capacity);
      else if (type == dtVarBytes)
        n = size_t(capacity) + 2;
      else
        n = size_t(TData::StaticClass()->GetFieldDataSize(type, 0));
      bytes_.assign(std::max<size_t>(n, 1), 0x5A);
    }
  }
  // The slot's reference goes with it; a converter may have put another object there (a BLOB
  // copy shares the source's BLOB and lets the old one go).
  ~TSlot() {
    if (IsHeapType(type_))
      heap_.DisposeBuf(pointer_);
    else if (IsBlobType(type_) || type_ == dtVariant)
      TSharedObject::Free(TSharedObject::FromHandle(pointer_));
  }
  TSlot(const TSlot&) = delete;
  TSlot& operator=(const TSlot&) = delete;

  // What TConvertInfo.Source or Dest points at.
  void* Address() { return bytes_.empty() ? static_cast<void*>(&pointer_) : bytes_.data(); }
  bool Untouched() const {
    if (!bytes_.empty())
      return std::all_of(bytes_.begin(), bytes_.end(), [](Byte b) { return b == 0x5A; });
    if (IsHeapType(type_)) return pointer_ == nullptr;
    if (IsBlobType(type_)) return Blob() && Blob()->GetSize() == 0;
    return VarIsEmpty(VariantObject()->Value);
  }
  TBlob* Blob() const { return static_cast<TBlob*>(TSharedObject::FromHandle(pointer_)); }
  TVariantObject* VariantObject() const {
    return static_cast<TVariantObject*>(TSharedObject::FromHandle(pointer_));
  }
  std::vector<Byte>& Bytes() { return bytes_; }
  void*& Pointer() { return pointer_; }

 private:
  Word type_;
  TStringHeap& heap_;
  std::vector<Byte> bytes_;
  void* pointer_ = nullptr;  // a heap buffer or a shared object's handle, the slot's own
};

// The input's bytes as a source slot of the type; SourceLen in the type's units.
Int32 FillSource(TSlot& slot, Word type, std::string_view value, TStringHeap& heap) {
  const Int32 n = static_cast<Int32>(value.size());
  switch (type) {
    case dtString: {
      slot.Bytes().assign(value.begin(), value.end());
      slot.Bytes().push_back(0);
      return n;
    }
    case dtWideString:
    case dtExtWideString: {
      const WideString w = UTF8Decode(value);
      std::vector<Byte> b((w.size() + 1) * 2, 0);
      if (!w.empty()) std::memcpy(b.data(), w.data(), w.size() * 2);
      if (type == dtWideString) {
        slot.Bytes() = std::move(b);
      } else {
        slot.Pointer() = heap.Alloc(static_cast<Int32>(b.size()));
        std::memcpy(slot.Pointer(), b.data(), b.size());
      }
      return static_cast<Int32>(w.size());
    }
    case dtExtString:
      slot.Pointer() = heap.Alloc(n + 1);
      if (n) std::memcpy(slot.Pointer(), value.data(), value.size());
      static_cast<char*>(slot.Pointer())[n] = 0;
      return n;
    case dtMemo:
    case dtBlob:
      slot.Blob()->SetAsAnsiString(AnsiString(value));
      return n;
    case dtWideMemo:
      slot.Blob()->SetAsWideString(UTF8Decode(value));
      return static_cast<Int32>(slot.Blob()->GetSize() / 2);
    case dtBytes:
      slot.Bytes().assign(value.begin(), value.end());
      if (slot.Bytes().empty()) slot.Bytes().push_back(0);
      return n;
    case dtVarBytes: {
      const Word len = static_cast<Word>(std::min<size_t>(value.size(), 65535));
      slot.Bytes().assign(2 + len, 0);
      Store<Word>(slot.Bytes().data(), len);
      if (len) std::memcpy(slot.Bytes().data() + 2, value.data(), len);
      return len;
    }
    case dtExtBytes:
      slot.Pointer() = heap.Alloc(std::max<Int32>(n, 1));
      if (n) std::memcpy(slot.Pointer(), value.data(), value.size());
      return n;
    case dtExtVarBytes: {
      const Word len = static_cast<Word>(std::min<size_t>(value.size(), 65535));
      slot.Pointer() = heap.Alloc(2 + len);
      Store<Word>(slot.Pointer(), len);
      if (len) std::memcpy(static_cast<Byte*>(slot.Pointer()) + 2, value.data(), len);
      return len;
    }
    case dtVariant:
      slot.VariantObject()->Value = Variant(AnsiString(value));
      return n;
  }
  return n;
}

struct TOptions {
  bool ignore = false;
  Int32 capacity = 0;
  Int32 scale = 0;
  Int32 sourceOffset = 0;
  AnsiString format;
};

TConvertStatus Run(const TConvertProcedure& converter, Word sourceType, void* source,
                   Int32 sourceLen, Word destType, TSlot& dest, const TOptions& o,
                   TStringHeap& heap, Int32& destLenOut) {
  TConvertInfo info;
  info.StringHeap = &heap;
  info.Source = source;
  info.SourceLen = sourceLen;
  info.SourceOffset = std::min(o.sourceOffset, std::max<Int32>(sourceLen, 0));
  info.Dest = dest.Address();
  info.DestLen = o.capacity;
  info.DestScale = o.scale;
  info.IgnoreErrors = o.ignore;
  info.Format = o.format;
  TConvertStatus status = csSuccess;
  // Variant sources fail by raising; a time stamp read with a format (a dtString source always
  // has one, its settings') raises for a fraction of the seconds that is no number.
  bool raisesAllowed = sourceType == dtVariant;
  bool ok = true;
  try {
    status = converter(info);
  } catch (const EConvertError&) {
    ok = false;
    raisesAllowed |= destType == dtSQLTimeStamp || destType == dtSQLTimeStampOffset;
  } catch (const EAssertionFailed& e) {
    fuzz::Fail("assertion failed", e.Message);
  } catch (const Exception&) {
    ok = false;
  }
  if (!ok && !raisesAllowed)
    fuzz::Fail("a converter raised",
               std::to_string(sourceType) + " -> " + std::to_string(destType));
  FUZZ_CHECK(status <= csInvalidNumericValue);
  destLenOut = info.DestLen;
  return ok ? status : csInvalidDataMapping;
}

// A text read into a fixed-size value, written back as text, reads again to a value whose text
// is the same.
void CheckRoundTrip(Word destType, TSlot& value, const TOptions& o, TStringHeap& heap) {
  const TOnDemandConverter* back = Manager().FindOnDemandConverter(destType, dtString);
  const TOnDemandConverter* forth = Manager().FindOnDemandConverter(dtString, destType);
  if (!back || !forth) return;
  // A format need not read what it writes; the default texts do. The value keeps the
  // destination's precision and scale, the text gets room.
  TOptions valueOptions = o;
  valueOptions.ignore = false;
  valueOptions.sourceOffset = 0;
  valueOptions.format.clear();
  TOptions textOptions = valueOptions;
  textOptions.capacity = 400;
  textOptions.scale = 0;
  const auto toText = [&](TSlot& from, std::string& text) {
    TSlot t(dtString, textOptions.capacity, heap);
    Int32 len = 0;
    if (Run(back->Converter, destType, from.Address(), 0, dtString, t, textOptions, heap, len) !=
        csSuccess)
      return false;
    FUZZ_CHECK(len >= 0 && len <= textOptions.capacity);
    text.assign(reinterpret_cast<const char*>(t.Bytes().data()), size_t(len));
    return true;
  };
  std::string first, second;
  if (!toText(value, first)) return;
  TSlot source(dtString, 0, heap), again(destType, o.capacity, heap);
  const Int32 len = FillSource(source, dtString, first, heap);
  Int32 unused = 0;
  const TConvertStatus status = Run(forth->Converter, dtString, source.Address(), len, destType,
                                    again, valueOptions, heap, unused);
  FUZZ_CHECK(status == csSuccess, std::to_string(destType) + ": '" + first + "' is not read back");
  FUZZ_CHECK(toText(again, second));
  TSlot source2(dtString, 0, heap), third(destType, o.capacity, heap);
  const Int32 len2 = FillSource(source2, dtString, second, heap);
  FUZZ_CHECK(Run(forth->Converter, dtString, source2.Address(), len2, destType, third, valueOptions,
                 heap, unused) == csSuccess);
  std::string thirdText;
  FUZZ_CHECK(toText(third, thirdText));
  fuzz::Same("text of a value read from its text", thirdText, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const Byte capacity = in.Byte();
  const Byte scale = in.Byte();
  TOptions o;
  o.format = AnsiString(in.Until('|'));
  const std::string_view value = in.TakeRest();
  const Word sourceType = Sources[(options & 15) % (sizeof Sources / sizeof *Sources)];
  o.ignore = fuzz::Input::Bit(options, 4);
  if (fuzz::Input::Bit(options, 5)) o.sourceOffset = scale;

  TStringHeap heap;
  for (Word destType : Destinations) {
    const TOnDemandConverter* entry = Manager().FindOnDemandConverter(sourceType, destType);
    if (!entry) continue;
    TSlot source(sourceType, 0, heap);
    const Int32 sourceLen = FillSource(source, sourceType, value, heap);
    o.capacity = capacity;
    o.scale = 0;
    if (destType == dtFMTBCD) {
      o.capacity = capacity % 65;
      o.scale = o.capacity ? scale % (o.capacity + 1) : 0;
    }
    TSlot dest(destType, o.capacity, heap);
    Int32 destLen = 0;
    const TConvertStatus status = Run(entry->Converter, sourceType, source.Address(), sourceLen,
                                      destType, dest, o, heap, destLen);
    // Some failures write all the same, as their converters are meant to: a time stamp that
    // fails to read is the null stamp (as its reader answers), a date cut from a date and time
    // is the date, a binary value read as a Boolean is always a Boolean, and a BLOB read as a
    // date or time keeps its bytes when they are no date or time; a dtBCD slot takes the limit
    // of a value beyond it.
    const bool binary = sourceType >= dtBytes && sourceType <= dtExtVarBytes;
    const bool dateOrTime = destType == dtDate || destType == dtTime || destType == dtDateTime;
    const bool writes = destType == dtSQLTimeStamp || destType == dtSQLTimeStampOffset ||
                        status == csDataTruncated || (destType == dtBool && binary) ||
                        (sourceType == dtBlob && dateOrTime && status == csInvalidDateTimeValue) ||
                        (destType == dtBCD && status == csValueOutOfRange);
    if (status != csSuccess && !o.ignore && !writes)
      FUZZ_CHECK(dest.Untouched(),
                 "a failing converter wrote its destination: " + std::to_string(sourceType) +
                     " -> " + std::to_string(destType) + " status " + std::to_string(status));
    if (status == csSuccess && sourceType == dtString && IsFixed(destType) && o.sourceOffset == 0)
      CheckRoundTrip(destType, dest, o, heap);
  }
  return 0;
}
