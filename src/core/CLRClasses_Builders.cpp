#include "core/CLRClasses_Builders.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include "rtl/Ownership.h"

NY_CLASS_IMPL(AnsiStringBuilder, TObject)
NY_CLASS_IMPL(WideStringBuilder, TObject)
NY_CLASS_IMPL(MemoryStream, TObject)

namespace {

constexpr const char* SOutOfMemory = "Out of memory";
constexpr const char* SUnit = "CLRClasses";

[[noreturn]] void OutOfMemory() {
  throw EOutOfMemory(SOutOfMemory);
}

// Runs an allocation, turning the standard library's failure into the platform's.
template <class F>
decltype(auto) Allocating(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
}

constexpr AnsiChar EmptyAnsi[1] = {0};
constexpr WideChar EmptyWide[1] = {0};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStringBuilderBuffer

template <class Char>
TStringBuilderBuffer<Char>::TStringBuilderBuffer(Integer capacity) {
  NY_ASSERT(capacity >= 0, SUnit);
  if (capacity > 0) {
    chars_ = Allocating([&] { return std::make_unique<Char[]>(static_cast<size_t>(capacity)); });
    capacity_ = capacity;
  }
}

template <class Char>
std::unique_ptr<Char[]> TStringBuilderBuffer<Char>::Grow(size_t need) {
  if (need > static_cast<size_t>(INT32_MAX - length_)) OutOfMemory();
  const Int64 wanted = static_cast<Int64>(need) + length_ + capacity_ / 2;
  const Integer newCapacity = static_cast<Integer>(std::min<Int64>(wanted, INT32_MAX));
  std::unique_ptr<Char[]> grown = Allocating(
      [&] { return std::make_unique_for_overwrite<Char[]>(static_cast<size_t>(newCapacity)); });
  if (capacity_ > 0)
    std::memcpy(grown.get(), chars_.get(), static_cast<size_t>(capacity_) * sizeof(Char));
  std::fill(grown.get() + capacity_, grown.get() + newCapacity, Char(0));
  chars_.swap(grown);
  capacity_ = newCapacity;
  return grown;
}

template <class Char>
void TStringBuilderBuffer<Char>::AppendGrowing(View s) {
  // The previous array stays alive until s is copied: s may be this builder's own text.
  std::unique_ptr<Char[]> previous = Grow(s.size());
  std::memcpy(chars_.get() + length_, s.data(), s.size() * sizeof(Char));
  length_ += static_cast<Integer>(s.size());
}

template <class Char>
bool TStringBuilderBuffer<Char>::Overlaps(View s) const {
  if (!chars_ || s.empty()) return false;
  const std::less<const Char*> before;
  return before(s.data(), chars_.get() + capacity_) && before(chars_.get(), s.data() + s.size());
}

template <class Char>
void TStringBuilderBuffer<Char>::SetLength(Integer newLength) {
  NY_ASSERT(newLength >= 0, SUnit);
  if (capacity_ - length_ < newLength) Grow(static_cast<size_t>(newLength));
  length_ = newLength;
}

template <class Char>
void TStringBuilderBuffer<Char>::Append(Char c, Integer repeatCount) {
  if (repeatCount <= 0) return;
  if (capacity_ - length_ < repeatCount) Grow(static_cast<size_t>(repeatCount));
  std::fill_n(chars_.get() + length_, repeatCount, c);
  length_ += repeatCount;
}

template <class Char>
void TStringBuilderBuffer<Char>::Insert(Integer index, View s) {
  if (s.empty()) return;
  String copy;
  if (Overlaps(s)) s = copy.assign(s);
  if (s.size() > static_cast<size_t>(capacity_ - length_)) Grow(s.size());
  Char* at = chars_.get() + index;
  std::memmove(at + s.size(), at, static_cast<size_t>(length_ - index) * sizeof(Char));
  std::memcpy(at, s.data(), s.size() * sizeof(Char));
  length_ += static_cast<Integer>(s.size());
}

template <class Char>
void TStringBuilderBuffer<Char>::Replace(View oldValue, View newValue) {
  if (oldValue.empty() || length_ == 0) return;
  String oldCopy, newCopy;
  if (Overlaps(oldValue)) oldValue = oldCopy.assign(oldValue);
  if (Overlaps(newValue)) newValue = newCopy.assign(newValue);
  const size_t lo = oldValue.size(), ln = newValue.size();
  const View text(chars_.get(), static_cast<size_t>(length_));
  size_t match = text.find(oldValue);
  if (match == View::npos) return;

  Char* const chars = chars_.get();
  if (ln <= lo) {
    // One pass from the left: the text only shrinks, so the write position never passes the
    // read position and the part still to be searched is untouched.
    size_t write = match, read = match;
    while (match != View::npos) {
      std::memcpy(chars + write, newValue.data(), ln * sizeof(Char));
      write += ln;
      read = match + lo;
      match = text.find(oldValue, read);
      const size_t end = match == View::npos ? text.size() : match;
      std::memmove(chars + write, chars + read, (end - read) * sizeof(Char));
      write += end - read;
    }
    length_ = static_cast<Integer>(write);
    return;
  }

  // Growing: find every match first (each search goes on after the replaced text), grow once,
  // then move the pieces into place from the right.
  std::vector<size_t> matches;
  for (; match != View::npos; match = text.find(oldValue, match + lo)) matches.push_back(match);
  const size_t extra = (ln - lo) * matches.size();
  if (extra / matches.size() != ln - lo || extra > static_cast<size_t>(INT32_MAX - length_))
    OutOfMemory();
  if (extra > static_cast<size_t>(capacity_ - length_)) Grow(extra);
  Char* const grown = chars_.get();
  size_t sourceEnd = static_cast<size_t>(length_), targetEnd = sourceEnd + extra;
  for (size_t i = matches.size(); i-- > 0;) {
    const size_t tailStart = matches[i] + lo, tailLength = sourceEnd - tailStart;
    targetEnd -= tailLength;
    std::memmove(grown + targetEnd, grown + tailStart, tailLength * sizeof(Char));
    targetEnd -= ln;
    std::memcpy(grown + targetEnd, newValue.data(), ln * sizeof(Char));
    sourceEnd = matches[i];
  }
  length_ += static_cast<Integer>(extra);
}

template class TStringBuilderBuffer<AnsiChar>;
template class TStringBuilderBuffer<WideChar>;

// ---------------------------------------------------------------------------------------------
// AnsiStringBuilder, WideStringBuilder

void AnsiStringBuilder::Append(std::string_view value, Integer startIndex, Integer count) {
  if (count <= 0) return;
  buf_.Append(std::string_view(value.data() + startIndex, static_cast<size_t>(count)));
}

void AnsiStringBuilder::Append(std::span<const Byte> value, Integer startIndex, Integer count) {
  if (count <= 0) return;
  buf_.Append(std::string_view(reinterpret_cast<const AnsiChar*>(value.data()) + startIndex,
                               static_cast<size_t>(count)));
}

void AnsiStringBuilder::Append(const AnsiStringBuilder* other) {
  if (!other || other->Length() == 0) return;
  buf_.Append(std::string_view(other->buf_.Data(), static_cast<size_t>(other->Length())));
}

void WideStringBuilder::Append(std::u16string_view value, Integer startIndex, Integer count) {
  if (count <= 0) return;
  buf_.Append(std::u16string_view(value.data() + startIndex, static_cast<size_t>(count)));
}

void WideStringBuilder::Append(const WideStringBuilder* other) {
  if (!other || other->Length() == 0) return;
  buf_.Append(std::u16string_view(other->buf_.Data(), static_cast<size_t>(other->Length())));
}

// ---------------------------------------------------------------------------------------------
// MemoryStream

MemoryStream::MemoryStream(Integer capacity) {
  NY_ASSERT(capacity >= 0, SUnit);
  chars_ = Allocating([&] { return TBytes(static_cast<size_t>(capacity)); });
}

void MemoryStream::Close() {
  TBytes().swap(chars_);
}

TBytes MemoryStream::GrowTo(Int64 needed) {
  TBytes previous;
  const Int64 capacity = Capacity();
  if (needed <= capacity) return previous;
  if (needed > INT32_MAX) OutOfMemory();
  const Int64 newCapacity = std::min<Int64>(std::max(needed, capacity + capacity / 2), INT32_MAX);
  Allocating([&] {
    TBytes grown;
    grown.reserve(static_cast<size_t>(newCapacity));
    grown.assign(chars_.begin(), chars_.end());
    grown.resize(static_cast<size_t>(newCapacity));
    previous.swap(chars_);
    chars_.swap(grown);
  });
  return previous;
}

void MemoryStream::SetLength(Integer newLength) {
  NY_ASSERT(newLength >= 0, SUnit);
  GrowTo(newLength);
  streamLen_ = newLength;
}

void MemoryStream::SetPosition(Integer newPos) {
  if (streamLen_ < newPos) SetLength(newPos);
  streamPos_ = newPos;
}

Integer MemoryStream::Read(TBytes& buffer, Integer offset, Integer count) {
  return Read(static_cast<void*>(buffer.data()), offset, count);
}

Integer MemoryStream::Read(void* buffer, Integer offset, Integer count) {
  if (streamPos_ < 0 || count <= 0) return 0;
  // The storage is shorter than the length only after Close.
  const Integer available = std::min(streamLen_, Capacity()) - streamPos_;
  if (available <= 0) return 0;
  const Integer n = std::min(count, available);
  std::memmove(PtrOffset(buffer, offset), chars_.data() + streamPos_, static_cast<size_t>(n));
  streamPos_ += n;
  return n;
}

Integer MemoryStream::ReadByte() {
  if (streamPos_ < 0 || streamPos_ >= std::min(streamLen_, Capacity())) return -1;
  return chars_[static_cast<size_t>(streamPos_++)];
}

void MemoryStream::Write(const TBytes& buffer, Integer offset, Integer count) {
  Write(static_cast<const void*>(buffer.data()), offset, count);
}

void MemoryStream::Write(const void* buffer, Integer offset, Integer count) {
  if (streamPos_ < 0 || count <= 0) return;
  const Int64 end = static_cast<Int64>(streamPos_) + count;
  // The previous storage stays alive until the copy: buffer may be this stream's own.
  const TBytes previous = GrowTo(end);
  if (end > streamLen_) streamLen_ = static_cast<Integer>(end);
  std::memmove(chars_.data() + streamPos_, PtrOffset(buffer, offset), static_cast<size_t>(count));
  streamPos_ = static_cast<Integer>(end);
}

void MemoryStream::WriteByte(Byte b) {
  Write(&b, 0, 1);
}

Integer MemoryStream::Seek(Integer offset, TSeekOrigin origin) {
  Int64 pos = streamPos_;
  switch (origin) {
    case soBeginning:
      pos = offset;
      break;
    case soCurrent:
      pos += offset;
      break;
    case soEnd:
      pos = static_cast<Int64>(streamLen_) - offset;
      break;
  }
  streamPos_ = static_cast<Integer>(std::clamp<Int64>(pos, 0, std::max(streamLen_, 0)));
  return streamPos_;
}

TBytes MemoryStream::ToArray() const {
  const Integer n = std::clamp(streamPos_, 0, Capacity());
  return Allocating([&] { return TBytes(chars_.begin(), chars_.begin() + n); });
}

// ---------------------------------------------------------------------------------------------
// BitConverter

namespace {
template <class T>
TBytes BytesOf(T value) {
  TBytes bytes(sizeof(T));
  Store<T>(bytes.data(), value);
  return bytes;
}
}  // namespace

TBytes BitConverter::GetBytes(Int16 value) {
  return BytesOf(value);
}
TBytes BitConverter::GetBytes(Int32 value) {
  return BytesOf(value);
}
TBytes BitConverter::GetBytes(Int64 value) {
  return BytesOf(value);
}
TBytes BitConverter::GetBytes(Double value) {
  return BytesOf(value);
}
TBytes BitConverter::GetBytes(Single value) {
  return BytesOf(value);
}

// ---------------------------------------------------------------------------------------------
// Marshal

void* Marshal::AllocHGlobal(NativeInt size) {
  if (size < 0) OutOfMemory();
  void* p = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
  if (!p) OutOfMemory();
  return p;
}

void* Marshal::ReAllocHGlobal(void* p, NativeInt size) {
  if (size < 0) OutOfMemory();
  // Never 0 bytes: realloc would free the block and answer null.
  void* q = std::realloc(p, size > 0 ? static_cast<size_t>(size) : 1);
  if (!q) OutOfMemory();
  return q;
}

void Marshal::FreeHGlobal(void* p) {
  std::free(p);
}

AnsiString Marshal::PtrToStringAnsi(const void* p) {
  return p ? AnsiString(static_cast<const AnsiChar*>(p)) : AnsiString();
}

AnsiString Marshal::PtrToStringAnsi(const void* p, Integer len) {
  if (!p || len <= 0) return AnsiString();
  return AnsiString(static_cast<const AnsiChar*>(p), static_cast<size_t>(len));
}

WideString Marshal::PtrToStringUni(const void* p) {
  if (!p) return WideString();
  size_t len = 0;
  while (Load<WideChar>(PtrOffset(p, static_cast<NativeInt>(len * sizeof(WideChar)))) != 0) ++len;
  return PtrToStringUni(p, static_cast<Integer>(len));
}

WideString Marshal::PtrToStringUni(const void* p, Integer len) {
  if (!p || len <= 0) return WideString();
  WideString w(static_cast<size_t>(len), WideChar(0));
  std::memcpy(w.data(), p, w.size() * sizeof(WideChar));
  return w;
}

const AnsiChar* Marshal::StringToHGlobalAnsi(const AnsiString& s) {
  return s.empty() ? EmptyAnsi : s.c_str();
}

const WideChar* Marshal::StringToHGlobalUni(const WideString& s) {
  return s.empty() ? EmptyWide : s.c_str();
}

void Marshal::Copy(const TBytes& source, Integer startIndex, void* dest, Integer length) {
  if (length > 0) std::memmove(dest, source.data() + startIndex, static_cast<size_t>(length));
}

void Marshal::Copy(const void* source, TBytes& dest, Integer startIndex, Integer length) {
  if (length > 0) std::memmove(dest.data() + startIndex, source, static_cast<size_t>(length));
}

TCountedObject* Marshal::GetIUnknownForObject(TCountedObject* obj) {
  if (obj) obj->AddRef();
  return obj;
}

Int32 Marshal::AddRef(TCountedObject* intf) {
  if (!intf) throw EArgumentNilException("Marshal.AddRef: the interface is nil");
  return intf->AddRef();
}

Int32 Marshal::Release(TCountedObject* intf) {
  if (!intf) throw EArgumentNilException("Marshal.Release: the interface is nil");
  return intf->Release();
}
