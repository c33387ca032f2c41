#include "memdata/MemData_Blob.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/CLRClasses.h"
#include "memdata/MemData_Types.h"
#include "rtl/Ownership.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TNyBlobData, TSharedObject)
NY_CLASS_IMPL(TBlob, TSharedObject)
NY_CLASS_IMPL(TCompressedBlob, TBlob)

namespace {

constexpr Int32 HeaderSize = Int32(sizeof(TPieceHeader));
// The largest data area one piece can have.
constexpr UInt64 MaxPieceData = UInt64(INT32_MAX) - HeaderSize;
constexpr int CR = 0x0D;
constexpr int LF = 0x0A;

// A read position in the content of a chain, seen as one run of bytes across the pieces.
class TByteCursor {
 public:
  explicit TByteCursor(PPieceHeader first) : piece_(first) { Normalize(); }

  bool AtEnd() const { return piece_ == nullptr; }
  // The byte k places ahead (k >= 0), or -1 past the end of the content.
  int Peek(Int32 k) const {
    if (piece_ && idx_ + k < piece_->Used) return TNyBlobData::PieceData(piece_)[idx_ + k];
    PPieceHeader p = piece_;
    Int64 i = Int64(idx_) + k;
    while (p && i >= p->Used) {
      i -= p->Used;
      p = p->Next;
    }
    return p ? TNyBlobData::PieceData(p)[i] : -1;
  }
  void Advance(Int32 n) {
    idx_ += n;
    Normalize();
  }

 private:
  void Normalize() {
    while (piece_ && idx_ >= piece_->Used) {
      idx_ -= piece_->Used;
      piece_ = piece_->Next;
    }
  }

  PPieceHeader piece_;
  Int32 idx_ = 0;
};

// One character of UTF-8 content as the platform conversion reads it: a valid sequence, or a
// malformed one (its maximal subpart, at least one byte), which becomes one "?".
struct TUtf8Step {
  Int32 bytes;
  Int32 units;  // UTF-16 units it converts to
};

TUtf8Step Utf8Step(const TByteCursor& c) {
  int b0 = c.Peek(0);
  if (b0 < 0x80) return {1, 1};
  int len;
  int lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, 1};
  }
  for (int j = 1; j < len; ++j) {
    int b = c.Peek(j);
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) return {j, 1};
  }
  return {len, len == 4 ? 2 : 1};
}

// One character of UTF-16 content: a unit, a surrogate pair, or a last half unit (read with a
// zero high byte). An unpaired surrogate converts to nothing.
struct TUtf16Step {
  Int32 bytes;
  Int32 ansi;  // UTF-8 bytes it converts to
};

Int32 Utf8Length(unsigned unit) {
  if (IsSurrogate(unit)) return 0;
  return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

TUtf16Step Utf16Step(const TByteCursor& c) {
  int b0 = c.Peek(0), b1 = c.Peek(1);
  if (b1 < 0) return {1, Utf8Length(static_cast<unsigned>(b0))};
  unsigned u = static_cast<unsigned>(b0 | b1 << 8);
  if (IsHighSurrogate(u)) {
    int b2 = c.Peek(2), b3 = c.Peek(3);
    if (b3 >= 0) {
      unsigned u2 = static_cast<unsigned>(b2 | b3 << 8);
      if (IsLowSurrogate(u2)) return {4, 4};
    }
  }
  return {2, Utf8Length(u)};
}

// The head of a CreateWithContent block: [head][blob][content object][inline piece]. Each of
// the two objects gives its part back when it goes; the last one frees the block.
struct TBlobBlock {
  Int32 Parts;
  Int32 InlineCapacity;  // the inline piece's room
};
static_assert(sizeof(TBlobBlock) == 8);  // keeps the objects behind it 8-byte aligned

constexpr size_t RoundUp8(size_t n) {
  return (n + 7) & ~size_t(7);
}

void ReleaseBlockPart(TBlobBlock* block) {
  if (--block->Parts == 0) Marshal::FreeHGlobal(block);
}

[[noreturn]] void RaiseInvalidPosition() {
  throw Exception(SInvalidBlobPosition);
}

// Builds a detached chain of new pieces for the line-break conversions; frees what it holds
// unless the chain was taken.
class TPieceWriter {
 public:
  explicit TPieceWriter(Int64 owner) : owner_(owner) {}
  TPieceWriter(const TPieceWriter&) = delete;
  TPieceWriter& operator=(const TPieceWriter&) = delete;
  ~TPieceWriter() {
    while (head_) {
      PPieceHeader next = head_->Next;
      Marshal::FreeHGlobal(head_);
      head_ = next;
    }
  }

  // Appends a byte; capacity is the size of a piece opened for it.
  void Put(Byte b, Int32 capacity) {
    if (!tail_ || tail_->Used == tail_->Size) {
      PPieceHeader p;
      TNyBlobData::AllocPiece(p, capacity > 0 ? capacity : 1);
      p->Owner = owner_;
      p->Prev = tail_;
      if (tail_)
        tail_->Next = p;
      else
        head_ = p;
      tail_ = p;
    }
    TNyBlobData::PieceData(tail_)[tail_->Used++] = b;
  }

  PPieceHeader Take() {
    PPieceHeader h = head_;
    head_ = tail_ = nullptr;
    return h;
  }

 private:
  Int64 owner_;
  PPieceHeader head_ = nullptr;
  PPieceHeader tail_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNyBlobData: the piece chain

TNyBlobData::~TNyBlobData() {
  FreeChain(firstPiece_);
  firstPiece_ = nullptr;
}

void TNyBlobData::FreeInstance() {
  if (blockOffset_ == 0) {
    TSharedObject::FreeInstance();
    return;
  }
  auto* block = reinterpret_cast<TBlobBlock*>(reinterpret_cast<Byte*>(this) - blockOffset_);
  this->~TNyBlobData();
  ReleaseBlockPart(block);
}

void TNyBlobData::ReleasePiece(PPieceHeader piece) {
  if (!IsInlinePiece(piece)) Marshal::FreeHGlobal(piece);
}

void TNyBlobData::FreeChain(PPieceHeader first) {
  while (first) {
    PPieceHeader next = first->Next;
    ReleasePiece(first);
    first = next;
  }
}

PPieceHeader TNyBlobData::MoveInlinePiece(Int32 newSize) {
  PPieceHeader from = InlinePiece();
  const Int32 keep = std::min(from->Used, newSize);
  auto* p = static_cast<PPieceHeader>(Marshal::AllocHGlobal(NativeInt(newSize) + HeaderSize));
  std::memcpy(p, from, sizeof(TPieceHeader));
  std::memcpy(PieceData(p), PieceData(from), static_cast<size_t>(keep));
  p->Size = newSize;
  p->Used = keep;
  if (p->Owner != 0) {
    if (p->Prev)
      p->Prev->Next = p;
    else
      firstPiece_ = p;
    if (p->Next) p->Next->Prev = p;
  }
  from->Owner = 0;
  from->Prev = nullptr;
  from->Next = nullptr;
  return p;
}

void TNyBlobData::AllocPiece(PPieceHeader& piece, Int32 size) {
  NY_ASSERT(size > 0, "MemData");
  piece = static_cast<PPieceHeader>(Marshal::AllocHGlobal(NativeInt(size) + HeaderSize));
  piece->Owner = 0;
  piece->Size = size;
  piece->Used = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
}

void TNyBlobData::AppendPiece(PPieceHeader piece) {
  piece->Owner = Identity();
  PPieceHeader last = firstPiece_;
  while (last && last->Next) last = last->Next;
  piece->Prev = last;
  piece->Next = nullptr;
  if (last)
    last->Next = piece;
  else
    firstPiece_ = piece;
}

void TNyBlobData::UnlinkPiece(PPieceHeader piece) {
  // The inline piece cannot be handed to another chain or freed on its own.
  NY_ASSERT(!IsInlinePiece(piece), "MemData");
  Unlink(piece);
}

void TNyBlobData::Unlink(PPieceHeader piece) {
  NY_ASSERT(piece->Owner == Identity(), "MemData");
  if (piece->Prev)
    piece->Prev->Next = piece->Next;
  else
    firstPiece_ = piece->Next;
  if (piece->Next) piece->Next->Prev = piece->Prev;
  piece->Owner = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
}

void TNyBlobData::FreePiece(PPieceHeader piece) {
  if (!piece) return;
  if (piece->Owner != 0) Unlink(piece);
  ReleasePiece(piece);
}

void TNyBlobData::ReallocPiece(PPieceHeader& piece, Int32 newSize) {
  if (newSize == 0) {
    FreePiece(piece);
    piece = nullptr;
    return;
  }
  if (newSize == piece->Size) return;
  NY_ASSERT(newSize > 0, "MemData");
  bool linked = piece->Owner != 0;
  if (linked) NY_ASSERT(piece->Owner == Identity(), "MemData");
  if (IsInlinePiece(piece)) {
    // Within its room it stays in place; beyond it, the content moves out.
    const auto* block =
        reinterpret_cast<const TBlobBlock*>(reinterpret_cast<Byte*>(this) - blockOffset_);
    if (newSize <= block->InlineCapacity) {
      piece->Size = newSize;
      if (piece->Used > newSize) piece->Used = newSize;
    } else {
      piece = MoveInlinePiece(newSize);
    }
    return;
  }
  auto* p =
      static_cast<PPieceHeader>(Marshal::ReAllocHGlobal(piece, NativeInt(newSize) + HeaderSize));
  p->Size = newSize;
  if (p->Used > newSize) p->Used = newSize;
  if (linked) {
    if (p->Prev)
      p->Prev->Next = p;
    else
      firstPiece_ = p;
    if (p->Next) p->Next->Prev = p;
  }
  piece = p;
}

void TNyBlobData::ShrinkPiece(PPieceHeader& piece) {
  if (piece->Used < piece->Size) ReallocPiece(piece, piece->Used);
}

void TNyBlobData::Pack() {
  PPieceHeader piece = firstPiece_;
  while (piece) {
    PPieceHeader next = piece->Next;
    ShrinkPiece(piece);
    piece = next;
  }
}

// ---------------------------------------------------------------------------------------------
// TNyBlobData: content

UInt32 TNyBlobData::GetSize() const {
  UInt64 size = 0;
  for (PPieceHeader p = firstPiece_; p; p = p->Next) size += UInt64(p->Used);
  return static_cast<UInt32>(size);
}

void TNyBlobData::SetSize(UInt32 size) {
  UInt32 current = GetSize();
  if (size < current) {
    Truncate(size);
    return;
  }
  UInt64 missing = size - current;
  while (missing > 0) {
    auto n = static_cast<Int32>(std::min(missing, MaxPieceData));
    PPieceHeader p;
    AllocPiece(p, n);
    std::memset(PieceData(p), 0, static_cast<size_t>(n));
    p->Used = n;
    AppendPiece(p);
    missing -= UInt64(n);
  }
}

void TNyBlobData::Clear() {
  Truncate(0);
  IsNull = true;
}

void TNyBlobData::Truncate(UInt32 size) {
  if (size == 0) {
    FreeChain(firstPiece_);
    firstPiece_ = nullptr;
    return;
  }
  UInt64 left = size;
  for (PPieceHeader p = firstPiece_; p; p = p->Next) {
    if (UInt64(p->Used) > left) p->Used = static_cast<Int32>(left);
    left -= UInt64(p->Used);
  }
}

UInt32 TNyBlobData::Read(UInt32 position, UInt32 count, void* dest) const {
  if (!firstPiece_) return 0;
  UInt64 size = GetSize();
  if (position >= size) return 0;
  UInt64 n = size - position;
  if (count != 0 && count < n) n = count;
  Byte* out = static_cast<Byte*>(dest);
  UInt64 offset = 0, copied = 0;
  for (PPieceHeader p = firstPiece_; p && copied < n; p = p->Next) {
    UInt64 used = UInt64(p->Used);
    if (offset + used > position + copied) {
      UInt64 start = position + copied - offset;
      UInt64 len = std::min(used - start, n - copied);
      std::memcpy(out + copied, PieceData(p) + start, static_cast<size_t>(len));
      copied += len;
    }
    offset += used;
  }
  return static_cast<UInt32>(copied);
}

void TNyBlobData::Write(UInt32 position, UInt32 count, const void* source) {
  IsNull = false;
  UInt64 size = GetSize();
  UInt64 pos = std::min<UInt64>(position, size);
  UInt64 end = pos + count;
  const Byte* in = static_cast<const Byte*>(source);

  // Only the last piece holding content and the pieces behind it may grow: a piece with spare
  // room in front of more content is only overwritten, so the content behind it keeps its place.
  PPieceHeader lastContent = nullptr;
  for (PPieceHeader p = firstPiece_; p; p = p->Next)
    if (p->Used > 0) lastContent = p;
  bool mayGrow = lastContent == nullptr;

  UInt64 offset = 0, copied = 0;
  PPieceHeader piece = firstPiece_;
  while (end > offset) {
    if (!piece) {
      Int32 capacity = GetMaxPieceSize();
      if (count < UInt32(capacity)) capacity = static_cast<Int32>(count);
      AllocPiece(piece, capacity);
      AppendPiece(piece);
    }
    if (piece == lastContent) mayGrow = true;
    UInt64 room = UInt64(mayGrow ? piece->Size : piece->Used);
    if (room + offset > pos) {
      UInt64 start = offset < pos ? pos - offset : 0;
      NY_ASSERT(start <= UInt64(piece->Used), "MemData");
      UInt64 len = room + offset >= end ? end - offset - start : room - start;
      std::memcpy(PieceData(piece) + start, in + copied, static_cast<size_t>(len));
      copied += len;
      if (start + len > UInt64(piece->Used)) piece->Used = static_cast<Int32>(start + len);
    }
    offset += UInt64(piece->Used);
    piece = piece->Next;
  }
}

void TNyBlobData::CopyTo(TNyBlobData& target) {
  if (&target == this) return;
  target.FreeChain(target.firstPiece_);
  target.firstPiece_ = nullptr;
  target.IsNull = IsNull;
  UInt64 size = GetSize();
  if (size == 0) return;
  if (blockOffset_ != 0 && firstPiece_ == InlinePiece()) {
    if (!firstPiece_->Next && UInt64(firstPiece_->Used) == size) {
      // The inline piece cannot move: the copy goes to the target instead, and this object
      // still continues on one piece holding the content.
      PPieceHeader p;
      AllocPiece(p, static_cast<Int32>(size));
      std::memcpy(PieceData(p), PieceData(firstPiece_), static_cast<size_t>(size));
      p->Used = static_cast<Int32>(size);
      target.AppendPiece(p);
      return;
    }
    MoveInlinePiece(firstPiece_->Size);
  }

  // The fresh copy is complete before anything moves, so a failure leaves this chain as it was.
  PPieceHeader head = nullptr;
  PPieceHeader prev = nullptr;
  try {
    for (UInt64 done = 0; done < size;) {
      auto n = static_cast<Int32>(std::min(size - done, MaxPieceData));
      PPieceHeader p;
      AllocPiece(p, n);
      p->Owner = Identity();
      p->Prev = prev;
      if (prev)
        prev->Next = p;
      else
        head = p;
      prev = p;
      Read(static_cast<UInt32>(done), static_cast<UInt32>(n), PieceData(p));
      p->Used = n;
      done += UInt64(n);
    }
  } catch (...) {
    FreeChain(head);
    throw;
  }

  target.firstPiece_ = firstPiece_;
  for (PPieceHeader p = target.firstPiece_; p; p = p->Next) p->Owner = target.Identity();
  firstPiece_ = head;
}

void TNyBlobData::Defrag(UInt32 size) {
  if (!firstPiece_) return;
  UInt64 total = GetSize();
  UInt64 want = size == 0 || size > total ? total : size;

  // Leading pieces that are big enough, or hold all the rest, stay; empty ones go.
  PPieceHeader piece = firstPiece_;
  UInt64 passed = 0;
  while (piece) {
    PPieceHeader next = piece->Next;
    if (piece->Used == 0) {
      FreePiece(piece);
    } else if (UInt64(piece->Used) >= want || passed + UInt64(piece->Used) == total) {
      passed += UInt64(piece->Used);
    } else {
      break;
    }
    piece = next;
  }
  if (!piece) return;

  auto wantSize = static_cast<Int32>(std::min(want, MaxPieceData));
  PPieceHeader target = piece;
  Int32 fill = target->Used;
  ReallocPiece(target, wantSize);
  PPieceHeader src = target->Next;
  Int32 srcPos = 0;
  for (;;) {
    while (src && srcPos >= src->Used) {
      src = src->Next;
      srcPos = 0;
    }
    if (!src) {
      target->Used = fill;
      while (target->Next) FreePiece(target->Next);
      return;
    }
    if (fill == target->Size) {
      target->Used = fill;
      PPieceHeader next = target->Next;
      NY_ASSERT(next, "MemData");
      if (next == src) {
        // Target and source at once: its remaining content moves to its start.
        Int32 rest = src->Used - srcPos;
        std::memmove(PieceData(next), PieceData(next) + srcPos, static_cast<size_t>(rest));
        fill = rest;
        src = next->Next;
        srcPos = 0;
      } else {
        fill = 0;  // a source already emptied
      }
      target = next;
      if (target->Size < wantSize) ReallocPiece(target, wantSize);
      continue;
    }
    Int32 n = std::min(target->Size - fill, src->Used - srcPos);
    std::memcpy(PieceData(target) + fill, PieceData(src) + srcPos, static_cast<size_t>(n));
    fill += n;
    srcPos += n;
  }
}

// ---------------------------------------------------------------------------------------------
// TNyBlobData: line breaks

namespace {

// Reads the unit at the cursor: one byte, or two (low byte first) with unicode; -1 when a
// UTF-16 content ends in half a unit.
int PeekUnit(const TByteCursor& c, bool unicode, Int32 ahead) {
  if (!unicode) return c.Peek(ahead);
  int lo = c.Peek(2 * ahead), hi = c.Peek(2 * ahead + 1);
  return lo < 0 || hi < 0 ? -1 : lo | hi << 8;
}

void PutUnit(TPieceWriter& out, int unit, bool unicode, Int32 capacity) {
  out.Put(static_cast<Byte>(unit), capacity);
  if (unicode) out.Put(static_cast<Byte>(unit >> 8), capacity);
}

}  // namespace

void TNyBlobData::AddCarriageReturns(bool unicode) {
  UInt64 total = GetSize();
  if (total == 0) return;
  const Int32 width = unicode ? 2 : 1;
  TPieceWriter out(Identity());
  TByteCursor in(firstPiece_);
  UInt64 consumed = 0;
  int prev = -1;
  while (!in.AtEnd()) {
    UInt64 rest = total - consumed;
    // A piece for the rest: PieceSize, or twice the rest when that is small.
    UInt64 cap = rest < UInt64(PieceSize / 2) ? 2 * rest : UInt64(PieceSize);
    auto capacity = static_cast<Int32>(std::min(cap, MaxPieceData));
    int unit = PeekUnit(in, unicode, 0);
    if (unit < 0) {  // the half unit at the end of UTF-16 content stays as it is
      out.Put(static_cast<Byte>(in.Peek(0)), capacity);
      break;
    }
    if (unit == LF && prev != CR) PutUnit(out, CR, unicode, capacity);
    PutUnit(out, unit, unicode, capacity);
    prev = unit;
    in.Advance(width);
    consumed += UInt64(width);
  }
  PPieceHeader old = firstPiece_;
  firstPiece_ = out.Take();
  FreeChain(old);
}

void TNyBlobData::RemoveCarriageReturns(bool unicode) {
  UInt64 total = GetSize();
  if (total == 0) return;
  const Int32 width = unicode ? 2 : 1;
  TPieceWriter out(Identity());
  TByteCursor in(firstPiece_);
  UInt64 consumed = 0;
  while (!in.AtEnd()) {
    UInt64 rest = total - consumed;
    auto capacity = static_cast<Int32>(std::min({rest, UInt64(PieceSize), MaxPieceData}));
    int unit = PeekUnit(in, unicode, 0);
    if (unit < 0) {
      out.Put(static_cast<Byte>(in.Peek(0)), capacity);
      break;
    }
    // The line feed may start the next piece.
    if (!(unit == CR && PeekUnit(in, unicode, 1) == LF)) PutUnit(out, unit, unicode, capacity);
    in.Advance(width);
    consumed += UInt64(width);
  }
  PPieceHeader old = firstPiece_;
  firstPiece_ = out.Take();
  FreeChain(old);
}

// ---------------------------------------------------------------------------------------------
// TNyBlobData: measures in the other encoding

UInt32 TNyBlobData::GetSizeAnsi() const {
  UInt64 n = 0;
  for (TByteCursor c(firstPiece_); !c.AtEnd();) {
    TUtf16Step s = Utf16Step(c);
    n += UInt64(s.ansi);
    c.Advance(s.bytes);
  }
  return static_cast<UInt32>(n);
}

UInt32 TNyBlobData::GetSizeUnicode() const {
  UInt64 n = 0;
  for (TByteCursor c(firstPiece_); !c.AtEnd();) {
    TUtf8Step s = Utf8Step(c);
    n += 2 * UInt64(s.units);
    c.Advance(s.bytes);
  }
  return static_cast<UInt32>(n);
}

UInt32 TNyBlobData::TranslatePositionToUnicode(UInt32 pos) const {
  if (pos == 0) return 0;
  UInt64 ansi = 0, bytes = 0;
  TByteCursor c(firstPiece_);
  for (;;) {
    if (ansi == pos) return static_cast<UInt32>(bytes);
    if (c.AtEnd()) RaiseInvalidPosition();
    TUtf16Step s = Utf16Step(c);
    ansi += UInt64(s.ansi);
    bytes += UInt64(s.bytes);
    c.Advance(s.bytes);
    if (ansi > pos) RaiseInvalidPosition();
  }
}

UInt32 TNyBlobData::TranslatePositionToAnsi(UInt32 pos) const {
  if (pos == 0) return 0;
  UInt64 ansi = 0, wide = 0;
  TByteCursor c(firstPiece_);
  for (;;) {
    if (wide == pos) return static_cast<UInt32>(ansi);
    if (c.AtEnd()) RaiseInvalidPosition();
    TUtf8Step s = Utf8Step(c);
    ansi += UInt64(s.bytes);
    wide += 2 * UInt64(s.units);
    c.Advance(s.bytes);
    if (wide > pos) RaiseInvalidPosition();
  }
}

// ---------------------------------------------------------------------------------------------
// TBlob

TBlob::TBlob(bool isUnicode) : isUnicode_(isUnicode) {
  data_ = TRef<TNyBlobData>::Adopt(CreateBlobData());
}

void* TBlob::AllocWithContent(size_t blobSize, Int32 capacity, TNyBlobData*& data) {
  NY_ASSERT(capacity > 0, "MemData");
  const size_t dataAt = sizeof(TBlobBlock) + RoundUp8(blobSize);
  const size_t pieceAt = dataAt + RoundUp8(sizeof(TNyBlobData));
  NY_ASSERT(dataAt <= 0xFFFF && UInt64(capacity) <= MaxPieceData, "MemData");
  void* mem = Marshal::AllocHGlobal(NativeInt(pieceAt + sizeof(TPieceHeader)) + capacity);
  auto* block = static_cast<TBlobBlock*>(mem);
  block->Parts = 2;
  block->InlineCapacity = capacity;
  data = new (static_cast<Byte*>(mem) + dataAt) TNyBlobData;
  data->blockOffset_ = static_cast<Word>(dataAt);
  static_assert(sizeof(TNyBlobData) % 8 == 0);  // the inline piece follows it directly
  PPieceHeader piece = data->InlinePiece();
  piece->Owner = 0;
  piece->Size = capacity;
  piece->Used = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
  piece->Reserved = 0;
  data->AppendPiece(piece);
  return static_cast<Byte*>(mem) + sizeof(TBlobBlock);
}

void TBlob::FreeInstance() {
  if (!inBlock_) {
    TSharedObject::FreeInstance();
    return;
  }
  void* mem = this;
  this->~TBlob();
  ReleaseBlobPart(mem);
}

void TBlob::ReleaseBlobPart(void* blobMem) {
  ReleaseBlockPart(reinterpret_cast<TBlobBlock*>(static_cast<Byte*>(blobMem) - sizeof(TBlobBlock)));
}

TBlob::~TBlob() {
  SetUseRollback(false);
  checkByte_ = 0;
}

void TBlob::CheckValid() const {
  if (checkByte_ != AliveMark) throw Exception(SInvalidBlob);
}

TBlob* TBlob::CreateBlob() const {
  return new TBlob(isUnicode_);
}

TNyBlobData* TBlob::CreateBlobData() const {
  return new TNyBlobData;
}

void TBlob::CheckCached() const {
  if (!cached_) throw Exception(SBlobMustBeInCachedMode);
}

void TBlob::EnableRollback() {
  CheckCached();
  auto rollback = TRef<TNyBlobData>::Adopt(CreateBlobData());
  data_->CopyTo(*rollback);
  rollback_ = std::move(rollback);
}

void TBlob::PrepareChange() {
  if (cached_ && !rollback_) EnableRollback();
}

TBlob* TBlob::CloneBlob(bool fromRollback, bool withData) const {
  TBlob* blob = CreateBlob();
  TNyBlobData* current = savedData_ ? savedData_.Get() : data_.Get();
  TNyBlobData* shared = fromRollback ? (rollback_ ? rollback_.Get() : current)
                        : withData   ? current
                                     : nullptr;
  if (shared) blob->SetData(shared);
  return blob;
}

void TBlob::SetData(TNyBlobData* d) {
  if (d == data_.Get()) return;
  NY_ASSERT(!savedData_, "MemData");
  NY_ASSERT(d, "MemData");
  data_ = TRef<TNyBlobData>::Share(d);
}

void TBlob::Commit() {
  SetUseRollback(false);
  rollback_.Reset();
}

void TBlob::Cancel() {
  SetUseRollback(false);
  if (!rollback_) return;
  data_ = std::move(rollback_);
}

void TBlob::SetUseRollback(bool on) {
  if (on) {
    if (!savedData_ && rollback_) {
      // The view holds a reference of its own to the rollback copy until it is switched off.
      savedData_ = std::move(data_);
      data_ = rollback_;
    }
  } else if (savedData_) {
    data_ = std::move(savedData_);
  }
}

void TBlob::SetIsUnicode(bool value) {
  if (value == isUnicode_) return;
  if (GetSize() == 0) {
    isUnicode_ = value;
    return;
  }
  AnsiString text = GetAsAnsiString();
  isUnicode_ = value;
  SetAsAnsiString(text);
}

void TBlob::CheckUnicode(bool expected) const {
  NY_ASSERT(isUnicode_ == expected, "MemData");
}

UInt32 TBlob::GetSizeAnsi() const {
  CheckUnicode(true);
  return data_->GetSizeAnsi();
}

UInt32 TBlob::GetSizeUnicode() const {
  CheckUnicode(false);
  return data_->GetSizeUnicode();
}

UInt32 TBlob::TranslatePositionToUnicode(UInt32 pos) const {
  CheckUnicode(true);
  return data_->TranslatePositionToUnicode(pos);
}

UInt32 TBlob::TranslatePositionToAnsi(UInt32 pos) const {
  CheckUnicode(false);
  return data_->TranslatePositionToAnsi(pos);
}

UInt32 TBlob::Read(UInt32 position, UInt32 count, void* dest) const {
  CheckValid();
  BeforeAccess();
  return data_->Read(position, count, dest);
}

void TBlob::Write(UInt32 position, UInt32 count, const void* source) {
  CheckValid();
  PrepareChange();
  data_->Write(position, count, source);
}

void TBlob::Clear() {
  if (IsNull()) {
    data_->Clear();
    return;
  }
  PrepareChange();
  data_->Clear();
}

void TBlob::Truncate(UInt32 size) {
  PrepareChange();
  data_->Truncate(size);
}

bool TBlob::IsEmpty() const {
  BeforeAccess();
  return data_->IsEmpty();
}

bool TBlob::IsNull() const {
  BeforeAccess();
  return data_->IsNullValue();
}

void TBlob::AddCarriageReturns() {
  CheckValid();
  BeforeAccess();
  PrepareChange();
  data_->AddCarriageReturns(isUnicode_);
}

void TBlob::RemoveCarriageReturns() {
  CheckValid();
  BeforeAccess();
  PrepareChange();
  data_->RemoveCarriageReturns(isUnicode_);
}

// ---- Streams and files ----

void TBlob::LoadFromStream(TStream& stream) {
  Clear();
  Int64 size = stream.GetSize();
  if (size == 0) return;
  stream.SetPosition(0);
  Int64 chunk = std::max<Int32>(GetPieceSize(), 1);
  std::vector<Byte> buf(static_cast<size_t>(std::min(chunk, size)));
  UInt32 position = 0;
  for (Int64 left = size; left > 0;) {
    Int64 n = stream.Read(buf.data(), std::min<Int64>(left, static_cast<Int64>(buf.size())));
    if (n <= 0) break;
    Write(position, static_cast<UInt32>(n), buf.data());
    position += static_cast<UInt32>(n);
    left -= n;
  }
}

void TBlob::SaveToStream(TStream& stream) const {
  stream.SetSize(0);
  UInt32 chunk = static_cast<UInt32>(std::max<Int32>(GetPieceSize(), 1));
  UInt32 size = GetSize();
  std::vector<Byte> buf(std::min(chunk, size));
  for (UInt32 position = 0; position < size;) {
    UInt32 n = Read(position, std::min(chunk, size - position), buf.data());
    if (n == 0) break;
    stream.WriteBuffer(buf.data(), n);
    position += n;
  }
}

void TBlob::LoadFromFile(std::string_view fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TBlob::SaveToFile(std::string_view fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

void TBlob::Assign(const TBlob& source) {
  if (&source == this) return;
  Clear();
  SetIsUnicode(source.IsUnicode());
  constexpr UInt32 chunk = 65536;
  std::vector<Byte> buf(chunk);
  for (UInt32 position = 0;;) {
    UInt32 n = source.Read(position, chunk, buf.data());
    if (n == 0) break;
    Write(position, n, buf.data());
    position += n;
  }
}

// ---- Text and bytes ----

AnsiString TBlob::GetAsAnsiString() const {
  if (isUnicode_) {
    WideString w = GetAsWideString();
    size_t n = UnicodeToUtf8(nullptr, 0, w.data(), w.size());
    AnsiString s(n - 1, '\0');
    UnicodeToUtf8(s.data(), n, w.data(), w.size());
    return s;
  }
  AnsiString s(GetSize(), '\0');
  Read(0, static_cast<UInt32>(s.size()), s.data());
  return s;
}

void TBlob::SetAsAnsiString(std::string_view s) {
  if (isUnicode_) {
    size_t n = Utf8ToUnicode(nullptr, 0, s.data(), s.size());
    WideString w(n - 1, u'\0');
    Utf8ToUnicode(w.data(), n, s.data(), s.size());
    SetAsWideString(w);
    return;
  }
  Clear();
  Write(0, static_cast<UInt32>(s.size()), s.data());
}

WideString TBlob::GetAsWideString() const {
  UInt32 size = GetSize();
  if (isUnicode_) {
    // An odd last byte becomes a unit whose high byte is zero.
    WideString w((size + 1) / 2, u'\0');
    Read(0, size, w.data());
    return w;
  }
  AnsiString bytes(size, '\0');
  Read(0, size, bytes.data());
  size_t n = Utf8ToUnicode(nullptr, 0, bytes.data(), bytes.size());
  WideString w(n - 1, u'\0');
  Utf8ToUnicode(w.data(), n, bytes.data(), bytes.size());
  return w;
}

void TBlob::SetAsWideString(std::u16string_view w) {
  if (isUnicode_) {
    Clear();
    Write(0, static_cast<UInt32>(w.size() * 2), w.data());
    return;
  }
  SetAsBytes(Encoding::UTF8()->GetBytes(w));
}

TBytes TBlob::GetAsBytes() const {
  TBytes b(GetSize());
  Read(0, static_cast<UInt32>(b.size()), b.data());
  return b;
}

void TBlob::SetAsBytes(const TBytes& b) {
  Clear();
  Write(0, static_cast<UInt32>(b.size()), b.data());
}

// ---------------------------------------------------------------------------------------------
// THeapBlob

TBlob* THeapBlob::MadeBlob(const Byte* buffer) {
  if ((Flags(buffer) & FlagMade) == 0) return nullptr;
  return static_cast<TBlob*>(Load<void*>(buffer + HeaderSize));
}

void* THeapBlob::Alloc(TStringHeap& heap, UInt32 size, Byte flags) {
  NY_ASSERT(size <= UInt32(MaxContent), "MemData");
  const UInt32 room = std::max<UInt32>(size, sizeof(void*));  // the made blob's place
  auto* buffer = static_cast<Byte*>(heap.Alloc(HeaderSize + static_cast<Int32>(room)));
  Store<Word>(buffer, static_cast<Word>(size));
  buffer[2] = static_cast<Byte>(flags & ~FlagMade);
  return Handle(buffer);
}

bool THeapBlob::View(const void* handle, const Byte*& data, UInt32& size) {
  if (!IsHeapHandle(handle)) return false;
  Byte* buffer = Buffer(handle);
  if (MadeBlob(buffer)) return false;
  data = Content(buffer);
  size = Size(buffer);
  return true;
}

TBlob* THeapBlob::Blob(void* handle) {
  Byte* buffer = Buffer(handle);
  if (TBlob* made = MadeBlob(buffer)) return made;
  const UInt32 size = Size(buffer);
  const bool unicode = (Flags(buffer) & FlagUnicode) != 0;
  TBlob* blob = size > 0 ? TBlob::CreateWithContent<TCompressedBlob>(unicode, Int32(size))
                         : new TCompressedBlob(unicode);
  blob->EnableCache();
  if (size > 0) {
    PPieceHeader piece = blob->FirstPiece();
    std::memcpy(TBlob::PieceData(piece), Content(buffer), size);
    piece->Used = Int32(size);
    blob->GetData()->IsNull = false;
  } else if ((Flags(buffer) & FlagNull) == 0) {
    // Empty and not null.
    blob->GetData()->IsNull = false;
  }
  // The buffer holds the blob's first reference, in the content's place.
  Store<void*>(buffer + HeaderSize, blob);
  buffer[2] = static_cast<Byte>(Flags(buffer) | FlagMade);
  return blob;
}

bool THeapBlob::Release(TStringHeap& heap, void* handle) {
  if (heap.Empty()) return false;
  Byte* buffer = Buffer(handle);
  const bool last = TStringHeap::BufUseCount(buffer) == StringHeapFreeCount + 1;
  if (last) {
    if (TBlob* made = MadeBlob(buffer)) {
      buffer[2] = static_cast<Byte>(Flags(buffer) & ~FlagMade);
      TRef<TBlob>::Adopt(made).Reset();  // the buffer's reference
    }
  }
  heap.DisposeBuf(buffer);
  return last;
}

TSharedObject* TSharedObject::HeapValueObject(void* handle) {
  return THeapBlob::Blob(handle);
}
