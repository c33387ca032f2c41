#pragma once
// BLOB values. A TBlob is the shared object a BLOB field's slot references; its content lives in
// a TNyBlobData, a chain of memory pieces (a 34-byte TPieceHeader followed by the data) that the
// encryption layer and the SQLite provider walk and build directly. The content is the first
// Used bytes of each piece in chain order; pieces with Used 0 may stay in the chain.
//
// 8-bit content is UTF-8 text or bytes; IsUnicode content is UTF-16 (little-endian). The
// conversions between the two are the platform's: malformed UTF-8 becomes "?", an unpaired
// surrogate is dropped; an odd last byte of UTF-16 content is read as a unit with a zero high
// byte. Measures and position translations walk the content as one text across the pieces, so
// a character split between two pieces counts once.
//
// In cached mode (every BLOB a record holds) the first change moves the current pieces into the
// rollback copy and continues on a contiguous copy; Commit drops the rollback copy, Cancel brings
// it back. Positions, counts and sizes are 32-bit unsigned.
//
// A blob made by CreateWithContent takes one allocation: the blob object, its content object and
// the content's first piece share one block, which goes when both objects have gone. That piece
// (the inline piece) cannot leave its chain: resizing it past its room moves its content to a
// piece of its own, and freeing it only unlinks it.

#include <cstddef>
#include <new>
#include <string_view>

#include "memdata/MemData_Shared.h"
#include "memdata/MemData_StringHeap.h"
#include "rtl/Memory.h"
#include "rtl/Ownership.h"
#include "rtl/Streams.h"
#include "rtl/System.h"

#pragma pack(push, 1)
struct TPieceHeader {
  Int64 Owner;  // identity of the TNyBlobData holding it (its address); 0 while unlinked
  Int32 Size;   // capacity of the data area
  Int32 Used;   // content bytes from the start of the data area
  TPieceHeader* Prev;
  TPieceHeader* Next;
  Word Reserved;  // neither read nor written here
};
#pragma pack(pop)
using PPieceHeader = TPieceHeader*;

static_assert(sizeof(TPieceHeader) == 34);
static_assert(offsetof(TPieceHeader, Size) == 8);
static_assert(offsetof(TPieceHeader, Used) == 12);
static_assert(offsetof(TPieceHeader, Prev) == 16);
static_assert(offsetof(TPieceHeader, Next) == 24);
static_assert(offsetof(TPieceHeader, Reserved) == 32);

// Header and data make 64 KiB and 1 MiB + 64 KiB.
inline constexpr Int32 DefaultPieceSize = 65536 - Int32(sizeof(TPieceHeader));
inline constexpr Int32 DefaultLargePieceSize = 1114112 - Int32(sizeof(TPieceHeader));

// The content of a BLOB: a chain of pieces. Pieces are taken and resized with Marshal's heap
// routines; the chain owns its linked pieces.
class TNyBlobData : public TSharedObject {
  NY_CLASS(TNyBlobData, TSharedObject)
 public:
  TNyBlobData() = default;

  // ---- Piece chain ----

  // A new unlinked piece of capacity size (> 0, else an assertion fails): Owner 0, Used 0.
  static void AllocPiece(PPieceHeader& piece, Int32 size);
  // Links an unlinked piece behind the last one.
  void AppendPiece(PPieceHeader piece);
  // Unlinks a piece of this chain (another chain's piece, or the inline piece, fails an
  // assertion); Owner becomes 0.
  void UnlinkPiece(PPieceHeader piece);
  // Unlinks the piece when linked, then frees it.
  void FreePiece(PPieceHeader piece);
  // Resizes a piece to newSize data bytes (0 frees it and piece becomes nil); Used is cut to the
  // new size and a linked piece's neighbours follow its new address.
  void ReallocPiece(PPieceHeader& piece, Int32 newSize);
  // ReallocPiece to Used when Used is less than Size.
  void ShrinkPiece(PPieceHeader& piece);
  // ShrinkPiece on every piece: no spare capacity and no empty piece remains.
  void Pack();

  PPieceHeader FirstPiece() const { return firstPiece_; }
  static Byte* PieceData(PPieceHeader piece) {
    return piece ? reinterpret_cast<Byte*>(piece) + sizeof(TPieceHeader) : nullptr;
  }
  static PPieceHeader NextPiece(PPieceHeader piece) { return piece ? piece->Next : nullptr; }
  // The address of a piece's Used field (12 bytes in); nil for nil.
  static void* PieceUsedPtr(PPieceHeader piece) {
    return piece ? reinterpret_cast<Byte*>(piece) + offsetof(TPieceHeader, Used) : nullptr;
  }
  Int32 GetMaxPieceSize() const { return PieceSize > LargePieceSize ? PieceSize : LargePieceSize; }

  // ---- Content ----

  // The sum of Used over the chain.
  virtual UInt32 GetSize() const;
  // Truncates, or appends one zero-filled piece of exactly the missing bytes.
  virtual void SetSize(UInt32 size);
  // Truncate(0), then null.
  virtual void Clear();
  // 0 frees every piece; otherwise pieces keep their memory and Used is cut so that the content
  // ends at size (later pieces keep Used 0).
  virtual void Truncate(UInt32 size);
  // Copies up to count bytes from position (count 0: to the end); answers the bytes copied, 0
  // at or past the end.
  virtual UInt32 Read(UInt32 position, UInt32 count, void* dest) const;
  // Writes count bytes at position (cut to the size, so no gap arises), overwriting content and
  // then filling the spare room of the last piece before new pieces are taken. Not null after.
  virtual void Write(UInt32 position, UInt32 count, const void* source);

  bool IsEmpty() const { return !firstPiece_ || firstPiece_->Used == 0; }
  bool IsNullValue() const { return IsNull && IsEmpty(); }

  // Makes target the rollback copy: target's pieces are freed and it takes this chain and the
  // null flag, while this object continues on one new piece holding a copy of the content.
  void CopyTo(TNyBlobData& target);
  // Compacts the chain so that, from the first piece holding fewer than size bytes (0 or more
  // than the content: the whole content) with more content behind it, every piece but the last
  // is full, the first of them holding exactly size bytes; empty pieces disappear.
  void Defrag(UInt32 size = 0);

  // Line breaks on bytes or, with unicode, on 16-bit units: AddCarriageReturns writes CR LF for
  // every LF not preceded by CR; RemoveCarriageReturns writes LF for every CR LF. The content
  // is rewritten into new pieces; on failure it is left as it was.
  void AddCarriageReturns(bool unicode);
  void RemoveCarriageReturns(bool unicode);

  // Measures of the content in the other encoding: GetSizeAnsi of UTF-16 content (its UTF-8
  // length), GetSizeUnicode of 8-bit content (its UTF-16 length in bytes).
  UInt32 GetSizeAnsi() const;
  UInt32 GetSizeUnicode() const;
  // UTF-16 content: the byte position of the 8-bit position pos. 8-bit content: the byte
  // position of the UTF-16 byte position pos. A position inside a character or past the end
  // raises "Invalid BLOB position".
  UInt32 TranslatePositionToUnicode(UInt32 pos) const;
  UInt32 TranslatePositionToAnsi(UInt32 pos) const;

  // True for the piece that lives in this object's own block.
  bool IsInlinePiece(PPieceHeader piece) const {
    return blockOffset_ != 0 && piece == InlinePiece();
  }

  Int32 PieceSize = DefaultPieceSize;  // stream chunks and line-break pieces
  Int32 LargePieceSize = DefaultLargePieceSize;
  bool IsNull = true;  // true at creation and after Clear, false after a Write

 protected:
  // Frees every piece.
  ~TNyBlobData() override;
  void FreeInstance() override;

 private:
  friend class TBlob;  // places the content object of CreateWithContent

  Int64 Identity() const { return static_cast<Int64>(reinterpret_cast<intptr_t>(this)); }
  PPieceHeader InlinePiece() const {
    return reinterpret_cast<PPieceHeader>(const_cast<TNyBlobData*>(this) + 1);
  }
  void Unlink(PPieceHeader piece);
  // Frees a piece's memory; the inline piece stays where it is.
  void ReleasePiece(PPieceHeader piece);
  void FreeChain(PPieceHeader first);
  // Moves the inline piece's header and content to a piece of newSize bytes of its own (linked
  // where it was) and answers it.
  PPieceHeader MoveInlinePiece(Int32 newSize);

  // Bytes back from this object to the start of the block it shares with its blob; 0 when it
  // has an allocation of its own. Kept beside IsNull so the object does not grow.
  Word blockOffset_ = 0;
  PPieceHeader firstPiece_ = nullptr;
};

// A BLOB value. Holds one reference to Data and one to Rollback.
class TBlob : public TSharedObject {
  NY_CLASS(TBlob, TSharedObject)
 public:
  // Null, empty and not cached. The content object comes from TBlob's own CreateBlobData (a
  // constructor cannot reach a descendant's override).
  explicit TBlob(bool isUnicode = false);
  // Null, empty and not cached, on the given content object (taking over its one reference).
  TBlob(bool isUnicode, TNyBlobData* data) noexcept
      : data_(TRef<TNyBlobData>::Adopt(data)), isUnicode_(isUnicode) {}

  // A new blob of class T (TBlob or a descendant with the constructor above) whose content object
  // holds one empty piece of capacity bytes (> 0), all in one allocation. The caller holds its
  // reference and fills the piece in place.
  template <class T>
  static T* CreateWithContent(bool isUnicode, Int32 capacity) {
    TNyBlobData* data = nullptr;
    void* mem = AllocWithContent(sizeof(T), capacity, data);
    T* blob = nullptr;
    try {
      blob = new (mem) T(isUnicode, data);
    } catch (...) {
      // The TBlob part, once built, released the content object as it was undone.
      ReleaseBlobPart(mem);
      throw;
    }
    static_cast<TBlob*>(blob)->inBlock_ = true;
    return blob;
  }

  // Raises "Invalid BLOB" unless the object is alive.
  void CheckValid() const;

  // A new blob of class TBlob with the same IsUnicode (the caller holds its reference).
  virtual TBlob* CreateBlob() const;
  virtual TNyBlobData* CreateBlobData() const;
  // Called before the content is read; empty here.
  virtual void BeforeAccess() const {}
  // Raises "Blob must be in cached mode" unless cached; then the current pieces become the
  // rollback copy.
  virtual void EnableRollback();

  // A new blob (CreateBlob) sharing this one's content: with fromRollback the content before
  // the pending change (the current one when there is none), else with withData the current
  // content, else none.
  TBlob* CloneBlob(bool fromRollback, bool withData) const;
  // Makes d the content (adding a reference): nothing when d is already Data; nil or the
  // rollback view on fail an assertion.
  void SetData(TNyBlobData* d);
  TNyBlobData* GetData() const { return data_.Get(); }

  void EnableCache() { cached_ = true; }
  bool Cached() const { return cached_; }
  void CheckCached() const;
  bool CanRollback() const { return static_cast<bool>(rollback_); }
  TNyBlobData* GetRollback() const { return rollback_.Get(); }
  // Drops the rollback copy: the changes stay.
  virtual void Commit();
  // Brings the rollback copy back: the changes are lost.
  virtual void Cancel();
  // While on, Data is the rollback copy (when there is one) so that readers see the content as
  // it was; callers switch it off before they return, also when they raise.
  void SetUseRollback(bool on);
  bool HasSavedData() const { return static_cast<bool>(savedData_); }

  bool IsUnicode() const { return isUnicode_; }
  // Switching with content converts it (read under the old setting, stored under the new).
  virtual void SetIsUnicode(bool value);

  virtual UInt32 GetSize() const { return data_->GetSize(); }
  // Keeps no rollback copy.
  virtual void SetSize(UInt32 size) { data_->SetSize(size); }
  // Only for UTF-16 content (GetSizeAnsi) or 8-bit content (GetSizeUnicode); the other kind
  // fails an assertion.
  virtual UInt32 GetSizeAnsi() const;
  virtual UInt32 GetSizeUnicode() const;
  UInt32 TranslatePositionToUnicode(UInt32 pos) const;
  UInt32 TranslatePositionToAnsi(UInt32 pos) const;

  virtual UInt32 Read(UInt32 position, UInt32 count, void* dest) const;
  // In cached mode the first change makes the rollback copy first.
  virtual void Write(UInt32 position, UInt32 count, const void* source);
  // A null value only loses its pieces (no rollback copy).
  virtual void Clear();
  virtual void Truncate(UInt32 size);
  virtual void Defrag(UInt32 size = 0) { data_->Defrag(size); }
  void Pack() { data_->Pack(); }
  bool IsEmpty() const;
  // The null flag together with an empty content.
  bool IsNull() const;

  void AddCarriageReturns();
  void RemoveCarriageReturns();

  Int32 GetPieceSize() const { return data_->PieceSize; }
  void SetPieceSize(Int32 value) { data_->PieceSize = value; }
  void SetLargePieceSize(Int32 value) { data_->LargePieceSize = value; }
  Int32 GetMaxPieceSize() const { return data_->GetMaxPieceSize(); }

  // The piece chain of Data, for code that walks or builds it directly.
  static void AllocPiece(PPieceHeader& piece, Int32 size) { TNyBlobData::AllocPiece(piece, size); }
  void AppendPiece(PPieceHeader piece) { data_->AppendPiece(piece); }
  void UnlinkPiece(PPieceHeader piece) { data_->UnlinkPiece(piece); }
  void FreePiece(PPieceHeader piece) { data_->FreePiece(piece); }
  void ReallocPiece(PPieceHeader& piece, Int32 newSize) { data_->ReallocPiece(piece, newSize); }
  void ShrinkPiece(PPieceHeader& piece) { data_->ShrinkPiece(piece); }
  PPieceHeader FirstPiece() const { return data_->FirstPiece(); }
  static Byte* PieceData(PPieceHeader piece) { return TNyBlobData::PieceData(piece); }
  static PPieceHeader NextPiece(PPieceHeader piece) { return TNyBlobData::NextPiece(piece); }
  static void* PieceUsedPtr(PPieceHeader piece) { return TNyBlobData::PieceUsedPtr(piece); }

  // Stream chunks are PieceSize bytes. LoadFromStream clears first and reads the stream from
  // its start; SaveToStream empties the stream first. Stream errors propagate (a partly loaded
  // blob keeps what was written).
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  void LoadFromFile(std::string_view fileName);
  void SaveToFile(std::string_view fileName) const;
  // Clear, take source's IsUnicode, then copy its content in 64 KiB chunks.
  void Assign(const TBlob& source);

  // Text and bytes. 8-bit forms of UTF-16 content and UTF-16 forms of 8-bit content go through
  // the platform conversion; SetAsWideString of 8-bit content stores the UTF-8 bytes.
  AnsiString GetAsString() const { return GetAsAnsiString(); }
  void SetAsString(std::string_view s) { SetAsAnsiString(s); }
  AnsiString GetAsAnsiString() const;
  void SetAsAnsiString(std::string_view s);
  WideString GetAsWideString() const;
  void SetAsWideString(std::u16string_view w);
  TBytes GetAsBytes() const;
  void SetAsBytes(const TBytes& b);

 protected:
  // Releases Data and Rollback (the rollback view, if left on, is switched off first).
  ~TBlob() override;
  void FreeInstance() override;

 private:
  static constexpr Byte AliveMark = 0xDD;

  // The block of CreateWithContent: room for a blob of blobSize bytes, and data constructed in
  // it with its inline piece linked.
  static void* AllocWithContent(size_t blobSize, Int32 capacity, TNyBlobData*& data);
  // Gives back the blob's part of such a block (its memory).
  static void ReleaseBlobPart(void* blobMem);

  void CheckUnicode(bool expected) const;
  // In cached mode without a rollback copy: EnableRollback.
  void PrepareChange();

  TRef<TNyBlobData> data_;
  TRef<TNyBlobData> rollback_;
  TRef<TNyBlobData> savedData_;  // while the rollback view is on: the current Data
  bool isUnicode_;
  bool cached_ = false;
  bool inBlock_ = false;  // made by CreateWithContent
  Byte checkByte_ = AliveMark;
};

// A small BLOB value held in a buffer of its container's string heap instead of a blob object of
// its own, so that a fetched row costs no allocation per BLOB. The record slot holds the buffer's
// address with the low bit set (heap buffers sit at even addresses, objects at 8-byte ones).
// Buffer: the content size (16-bit), a flag byte (FlagUnicode: UTF-16 content, FlagNull: a null
// value, FlagMade: the blob exists), then the content, with room for at least 8 bytes. The blob
// made from the value on first use takes the content's place (its address in the first 8 bytes):
// the buffer holds its one reference, and every later reader sees that blob, edits included. The
// heap buffer's use counter counts the slots holding the value; a slot that gains a reference of
// its own (TData::AddRefComplexFields) takes the made blob instead.
class THeapBlob {
 public:
  static constexpr Int32 HeaderSize = 3;
  // The largest content kept this way: the buffer stays within the heap's blocks.
  static constexpr Int32 MaxContent = 2000 - HeaderSize;
  static constexpr Byte FlagUnicode = 1;
  static constexpr Byte FlagNull = 2;
  static constexpr Byte FlagMade = 4;

  static bool IsHeapHandle(const void* handle) {
    return (reinterpret_cast<uintptr_t>(handle) & 1) != 0;
  }
  static Byte* Buffer(const void* handle) {
    return reinterpret_cast<Byte*>(reinterpret_cast<uintptr_t>(handle) & ~uintptr_t(1));
  }
  static void* Handle(void* buffer) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(buffer) | 1);
  }
  // The made blob, nil before it is made.
  static TBlob* MadeBlob(const Byte* buffer);
  static UInt32 Size(const Byte* buffer) { return Load<Word>(buffer); }
  static Byte Flags(const Byte* buffer) { return buffer[2]; }
  static Byte* Content(Byte* buffer) { return buffer + HeaderSize; }

  // A buffer for size content bytes (at most MaxContent) from heap, with no blob made; answers
  // the slot's handle. The caller fills Content.
  static void* Alloc(TStringHeap& heap, UInt32 size, Byte flags);
  // The content of a value whose blob was not made yet: true with data and size; false when
  // handle is no heap value or its blob exists (read the blob then).
  static bool View(const void* handle, const Byte*& data, UInt32& size);
  // The value's blob, made now when needed (a cached TCompressedBlob holding the content).
  static TBlob* Blob(void* handle);
  // Gives one slot's use back; the last use releases the made blob and frees the buffer.
  // Answers whether that was the last use. Nothing when the heap was cleared.
  static bool Release(TStringHeap& heap, void* handle);
};

// The class of the BLOB values the record container creates; adds nothing.
class TCompressedBlob : public TBlob {
  NY_CLASS(TCompressedBlob, TBlob)
 public:
  using TBlob::TBlob;

 protected:
  ~TCompressedBlob() override = default;
};
