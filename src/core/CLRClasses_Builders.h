#pragma once
// Growable 8-bit and wide string builders, a byte-array memory stream, and the raw-memory
// utility classes BitConverter (values to and from bytes), Marshal (heap blocks, typed access at
// an address, pointer-string conversions) and Buffer (block copies).
//
// The builders carry the SQL generator's statements and the lexer's texts: capacity grows by
// half of itself plus what is needed, an append allocates only when it grows, and ToString
// copies once.

#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rtl/Memory.h"
#include "rtl/Streams.h"
#include "rtl/System.h"

static_assert(std::endian::native == std::endian::little, "byte conversions assume little-endian");

class TCountedObject;

// ---------------------------------------------------------------------------------------------
// String builders

// The storage and rules shared by AnsiStringBuilder (Char = AnsiChar) and WideStringBuilder
// (Char = WideChar); lengths, capacities and indexes count Char units.
//
// Before adding Need units, when capacity - length < Need, the array is resized to
// Need + length + capacity div 2, keeping everything it holds (also the units beyond the used
// length, which GetChar and a lengthening SetLength expose). Units never written are zero.
template <class Char>
class TStringBuilderBuffer {
 public:
  using View = std::basic_string_view<Char>;
  using String = std::basic_string<Char>;

  explicit TStringBuilderBuffer(Integer capacity);

  Integer Capacity() const { return capacity_; }
  Integer Length() const { return length_; }
  // The first Length() units are the text; null while the capacity is 0.
  const Char* Data() const { return chars_.get(); }

  // Grows when capacity - length < newLength (by the rule above), then the used length is
  // newLength; cutting and lengthening again shows the old units. newLength must be >= 0.
  void SetLength(Integer newLength);
  // The unit at index; 0 when index is negative or not below the capacity.
  Char GetChar(Integer index) const {
    return index >= 0 && index < capacity_ ? chars_[index] : Char(0);
  }

  void Append(View s) {
    if (s.size() > static_cast<size_t>(capacity_ - length_)) return AppendGrowing(s);
    if (s.empty()) return;
    // memmove: s may lie inside the unused part of this very buffer.
    std::memmove(chars_.get() + length_, s.data(), s.size() * sizeof(Char));
    length_ += static_cast<Integer>(s.size());
  }
  void Append(Char c) {
    if (capacity_ == length_) Grow(1);
    chars_[length_++] = c;
  }
  // repeatCount copies of c; nothing for repeatCount <= 0.
  void Append(Char c, Integer repeatCount);
  // Opens a gap of s.size() at index (0 .. Length(), which the caller keeps) and copies s in.
  void Insert(Integer index, View s);
  // Replaces every occurrence of oldValue from left to right, the search going on after each
  // replacement (text just inserted is not searched again); nothing for an empty oldValue.
  void Replace(View oldValue, View newValue);

  String ToString() const { return String(chars_.get(), static_cast<size_t>(length_)); }

 private:
  // Resizes for need more units; returns the previous array, which the caller keeps alive
  // while it may still copy from it (an argument that points into this builder).
  std::unique_ptr<Char[]> Grow(size_t need);
  void AppendGrowing(View s);
  bool Overlaps(View s) const;

  std::unique_ptr<Char[]> chars_;  // Chars: its length is the capacity
  Integer capacity_ = 0;
  Integer length_ = 0;  // ActualLength
};

extern template class TStringBuilderBuffer<AnsiChar>;
extern template class TStringBuilderBuffer<WideChar>;

// A growable 8-bit text. Indexes are 0-based; Insert and the ranged Append trust the caller's
// positions (keep them inside the text and the argument).
class AnsiStringBuilder : public TObject {
  NY_CLASS(AnsiStringBuilder, TObject)
 public:
  explicit AnsiStringBuilder(Integer capacity) : buf_(capacity) {}
  // CreateFrom: the builder of the given capacity holding value.
  AnsiStringBuilder(std::string_view value, Integer capacity) : buf_(capacity) {
    buf_.Append(value);
  }

  Integer Capacity() const { return buf_.Capacity(); }
  Integer Length() const { return buf_.Length(); }
  // Cuts (0 empties) or lengthens the used text; see TStringBuilderBuffer::SetLength.
  void SetLength(Integer newLength) { buf_.SetLength(newLength); }
  AnsiChar GetChar(Integer index) const { return buf_.GetChar(index); }

  void Append(std::string_view s) { buf_.Append(s); }
  // count units of value from the 0-based startIndex; nothing for count <= 0.
  void Append(std::string_view value, Integer startIndex, Integer count);
  void Append(std::span<const Byte> value, Integer startIndex, Integer count);
  void Append(AnsiChar c) { buf_.Append(c); }
  void Append(AnsiChar c, Integer repeatCount) { buf_.Append(c, repeatCount); }
  // The used part of other; nothing for null or empty (other may be this builder).
  void Append(const AnsiStringBuilder* other);
  void Insert(Integer index, std::string_view s) { buf_.Insert(index, s); }
  void Replace(std::string_view oldValue, std::string_view newValue) {
    buf_.Replace(oldValue, newValue);
  }

  AnsiString ToString() const { return buf_.ToString(); }

 private:
  TStringBuilderBuffer<AnsiChar> buf_;
};

// The same as AnsiStringBuilder for UTF-16 text, counting 16-bit units; one ranged Append.
class WideStringBuilder : public TObject {
  NY_CLASS(WideStringBuilder, TObject)
 public:
  explicit WideStringBuilder(Integer capacity) : buf_(capacity) {}
  WideStringBuilder(std::u16string_view value, Integer capacity) : buf_(capacity) {
    buf_.Append(value);
  }

  Integer Capacity() const { return buf_.Capacity(); }
  Integer Length() const { return buf_.Length(); }
  void SetLength(Integer newLength) { buf_.SetLength(newLength); }
  WideChar GetChar(Integer index) const { return buf_.GetChar(index); }

  void Append(std::u16string_view s) { buf_.Append(s); }
  void Append(std::u16string_view value, Integer startIndex, Integer count);
  void Append(WideChar c) { buf_.Append(c); }
  void Append(WideChar c, Integer repeatCount) { buf_.Append(c, repeatCount); }
  void Append(const WideStringBuilder* other);
  void Insert(Integer index, std::u16string_view s) { buf_.Insert(index, s); }
  void Replace(std::u16string_view oldValue, std::u16string_view newValue) {
    buf_.Replace(oldValue, newValue);
  }

  WideString ToString() const { return buf_.ToString(); }

 private:
  TStringBuilderBuffer<WideChar> buf_;
};

// ---------------------------------------------------------------------------------------------
// Memory stream

// A byte array with a position and a length. The array (GetBuffer) is the capacity and may be
// longer than the length; reads, ReadByte and Seek stop at the length, so the stream never
// hands back bytes beyond what was written or set as its length.
class MemoryStream : public TObject {
  NY_CLASS(MemoryStream, TObject)
 public:
  // Capacity bytes of storage; position and length 0.
  explicit MemoryStream(Integer capacity);

  // Releases the storage; length and position stay. A later write allocates again.
  void Close();

  Integer GetLength() const { return streamLen_; }
  // When the capacity is below newLength, grows it to the larger of newLength and 1.5 times
  // the capacity; then the length is newLength (the position is not moved).
  void SetLength(Integer newLength);
  Integer GetPosition() const { return streamPos_; }
  // Moving beyond the length lengthens the stream to newPos.
  void SetPosition(Integer newPos);
  Integer Capacity() const { return static_cast<Integer>(chars_.size()); }

  // Copies up to count bytes from the position to buffer + offset, as many as lie before the
  // length; returns the number copied (0 for a negative position or count <= 0).
  Integer Read(TBytes& buffer, Integer offset, Integer count);
  Integer Read(void* buffer, Integer offset, Integer count);
  // The byte at the position (0 .. 255) and one step on; -1 at or beyond the length.
  Integer ReadByte();
  // Copies count bytes from buffer + offset to the position, lengthening the stream as needed;
  // nothing for a negative position or count <= 0.
  void Write(const TBytes& buffer, Integer offset, Integer count);
  void Write(const void* buffer, Integer offset, Integer count);
  void WriteByte(Byte b);
  // soBeginning: offset; soCurrent: position + offset; soEnd: length - offset (offset counts
  // back from the end). The result is clamped to 0 .. length and returned.
  Integer Seek(Integer offset, TSeekOrigin origin);

  // The storage itself (not a copy); its size is the capacity.
  TBytes& GetBuffer() { return chars_; }
  // A new array of the bytes before the position.
  TBytes ToArray() const;

 private:
  // Grows the storage to hold needed bytes (by the rule of SetLength) and returns the previous
  // storage, which the caller keeps alive while it may still copy from it; empty when the
  // storage was large enough.
  TBytes GrowTo(Int64 needed);

  TBytes chars_;  // Chars
  Integer streamPos_ = 0;
  Integer streamLen_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Raw memory

// Values to and from their bytes in machine order (little-endian). Readers trust their offsets
// and allow any alignment; signed 16-bit values are sign-extended.
class BitConverter {
 public:
  BitConverter() = delete;

  static constexpr bool IsLittleEndian = true;

  static TBytes GetBytes(Int16 value);
  static TBytes GetBytes(Int32 value);
  static TBytes GetBytes(Int64 value);
  static TBytes GetBytes(Double value);
  static TBytes GetBytes(Single value);

  static Int64 DoubleToInt64Bits(Double d) { return std::bit_cast<Int64>(d); }
  static Double Int64BitsToDouble(Int64 i) { return std::bit_cast<Double>(i); }

  // The value stored at byte offset startIndex of value.
  static Double ToDouble(const TBytes& value, Integer startIndex) {
    return At<Double>(value, startIndex);
  }
  static Single ToSingle(const TBytes& value, Integer startIndex) {
    return At<Single>(value, startIndex);
  }
  static Int16 ToInt16(const TBytes& value, Integer startIndex) {
    return At<Int16>(value, startIndex);
  }
  static UInt16 ToUInt16(const TBytes& value, Integer startIndex) {
    return At<UInt16>(value, startIndex);
  }
  static Int32 ToInt32(const TBytes& value, Integer startIndex) {
    return At<Int32>(value, startIndex);
  }
  static UInt32 ToUInt32(const TBytes& value, Integer startIndex) {
    return At<UInt32>(value, startIndex);
  }
  static Int64 ToInt64(const TBytes& value, Integer startIndex) {
    return At<Int64>(value, startIndex);
  }
  // The same at a raw address plus a byte offset.
  static Double ToDouble(const void* p, Integer offset) {
    return Load<Double>(PtrOffset(p, offset));
  }
  static UInt16 ToUInt16(const void* p, Integer offset) {
    return Load<UInt16>(PtrOffset(p, offset));
  }
  static Int32 ToInt32(const void* p, Integer offset) { return Load<Int32>(PtrOffset(p, offset)); }
  static Int64 ToInt64(const void* p, Integer offset) { return Load<Int64>(PtrOffset(p, offset)); }

 private:
  template <class T>
  static T At(const TBytes& value, Integer startIndex) {
    return Load<T>(value.data() + startIndex);
  }
};

// Heap blocks, typed reads and writes at an address (any alignment; offsets are signed byte
// offsets the caller keeps inside the block) and pointer-string conversions.
class Marshal {
 public:
  Marshal() = delete;

  // A block of size bytes from the C heap, not cleared; EOutOfMemory when none can be had
  // (also for a negative size). A size of 0 still gives a block that FreeHGlobal frees.
  static void* AllocHGlobal(NativeInt size);
  // Resizes p (null allocates), keeping its contents; on failure p is left as it was and
  // EOutOfMemory is raised.
  static void* ReAllocHGlobal(void* p, NativeInt size);
  // Frees p; nothing for null.
  static void FreeHGlobal(void* p);

#define NY_MARSHAL_ACCESS(Name, T)                          \
  static T Read##Name(const void* p) {                      \
    return Load<T>(p);                                      \
  }                                                         \
  static T Read##Name(const void* p, Int32 offset) {        \
    return Load<T>(PtrOffset(p, offset));                   \
  }                                                         \
  static void Write##Name(void* p, T value) {               \
    Store<T>(p, value);                                     \
  }                                                         \
  static void Write##Name(void* p, Int32 offset, T value) { \
    Store<T>(PtrOffset(p, offset), value);                  \
  }
  NY_MARSHAL_ACCESS(Int8, Int8)
  NY_MARSHAL_ACCESS(Byte, Byte)
  NY_MARSHAL_ACCESS(Int16, Int16)
  NY_MARSHAL_ACCESS(UInt16, UInt16)
  NY_MARSHAL_ACCESS(Int32, Int32)
  NY_MARSHAL_ACCESS(UInt32, UInt32)
  // The 64-bit kind, as a signed, an unsigned and a pointer value (NativeInt is Int64 here).
  NY_MARSHAL_ACCESS(Int64, Int64)
  NY_MARSHAL_ACCESS(UInt64, UInt64)
  NY_MARSHAL_ACCESS(IntPtr, void*)
  NY_MARSHAL_ACCESS(Double, Double)
#undef NY_MARSHAL_ACCESS

  // The 8-bit text up to the first zero byte; exactly len bytes (none for len <= 0). A null p
  // gives the empty text.
  static AnsiString PtrToStringAnsi(const void* p);
  static AnsiString PtrToStringAnsi(const void* p, Integer len);
  // The same for 16-bit units (p at any alignment).
  static WideString PtrToStringUni(const void* p);
  static WideString PtrToStringUni(const void* p, Integer len);

  // The string's own zero-terminated characters (not a copy), valid while s lives unchanged;
  // for an empty string a shared empty text. FreeStringBuffer, the matching release, does
  // nothing. A temporary string would not outlive the call, so it is refused.
  static const AnsiChar* StringToHGlobalAnsi(const AnsiString& s);
  static const AnsiChar* StringToHGlobalAnsi(AnsiString&&) = delete;
  static const WideChar* StringToHGlobalUni(const WideString& s);
  static const WideChar* StringToHGlobalUni(WideString&&) = delete;
  static void FreeStringBuffer(const void*) {}

  // length bytes from source[startIndex] to dest, and from source to dest[startIndex];
  // nothing for length <= 0.
  static void Copy(const TBytes& source, Integer startIndex, void* dest, Integer length);
  static void Copy(const void* source, TBytes& dest, Integer startIndex, Integer length);

  // A counted object's reference operations. GetIUnknownForObject answers obj with one reference
  // added, for the caller to let go with Release (nil for nil). AddRef and Release answer the
  // count they leave (Release 0 when it freed the object); they raise EArgumentNilException for
  // nil.
  static TCountedObject* GetIUnknownForObject(TCountedObject* obj);
  static Int32 AddRef(TCountedObject* intf);
  static Int32 Release(TCountedObject* intf);
};

// Block copies between byte arrays and raw addresses, correct for overlapping ranges; offsets
// and counts are trusted; nothing for count <= 0.
class Buffer {
 public:
  Buffer() = delete;

  static void BlockCopy(const TBytes& src, Integer srcOffset, TBytes& dst, Integer dstOffset,
                        Integer count) {
    Move(src.data() + srcOffset, dst.data() + dstOffset, count);
  }
  static void BlockCopy(const TBytes& src, Integer srcOffset, void* dst, Integer dstOffset,
                        Integer count) {
    Move(src.data() + srcOffset, PtrOffset(dst, dstOffset), count);
  }
  static void BlockCopy(const void* src, Integer srcOffset, TBytes& dst, Integer dstOffset,
                        Integer count) {
    Move(PtrOffset(src, srcOffset), dst.data() + dstOffset, count);
  }
  static void BlockCopy(const void* src, Integer srcOffset, void* dst, Integer dstOffset,
                        Integer count) {
    Move(PtrOffset(src, srcOffset), PtrOffset(dst, dstOffset), count);
  }

  static Byte GetByte(const TBytes& array, Integer index) { return array[index]; }
  static void SetByte(TBytes& array, Integer index, Byte value) { array[index] = value; }

 private:
  static void Move(const void* src, void* dst, Integer count) {
    if (count > 0) std::memmove(dst, src, static_cast<size_t>(count));
  }
};
