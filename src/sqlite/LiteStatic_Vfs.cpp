#include "sqlite/LiteStatic_Vfs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "crypto/NyCipher.h"
#include "crypto/NyCryptoUtils.h"
#include "sqlite/LiteEngine.h"

namespace {

constexpr Integer MinPageSize = 512;
constexpr Integer MaxPageSize = 65536;
constexpr Integer HeaderSize = 100;
constexpr Integer PlainPrefix = 16;  // plain in both layouts of page 1
constexpr sqlite3_int64 ChangeCounterOffset = 24;
constexpr int ChangeCounterSize = 16;
constexpr int TempKeySize = 32;
constexpr int TempBlock = 16;
constexpr int DefaultSectorSize = 4096;

// --- the file objects behind the engine's handles ---

class TVfsFile;

// The engine allocates szOsFile bytes per handle: this header, then the unix file.
struct TVfsHandle {
  sqlite3_file Base;
  TVfsFile* File;  // owned: made by xOpen, freed by xClose
};
constexpr size_t RealOffset = (sizeof(TVfsHandle) + 15) & ~size_t(15);

sqlite3_file* RealOf(sqlite3_file* handle) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(handle) + RealOffset);
}

sqlite3_vfs* UnixVfs();

// The unix file's own methods, or answers for a file that has none open.
int RealClose(sqlite3_file* f) {
  return f->pMethods ? f->pMethods->xClose(f) : SQLITE_OK;
}

int RealFileSize(sqlite3_file* f, sqlite3_int64& size) {
  return f->pMethods->xFileSize(f, &size);
}

// The base of our files: every method forwards to the unix file.
class TVfsFile {
 public:
  explicit TVfsFile(sqlite3_file* real) : real_(real) {}
  TVfsFile(const TVfsFile&) = delete;
  TVfsFile& operator=(const TVfsFile&) = delete;
  virtual ~TVfsFile() = default;

  virtual int Close() { return RealClose(real_); }
  virtual int Read(void* b, int n, sqlite3_int64 o) { return M()->xRead(real_, b, n, o); }
  virtual int Write(const void* b, int n, sqlite3_int64 o) { return M()->xWrite(real_, b, n, o); }
  virtual int Truncate(sqlite3_int64 size) { return M()->xTruncate(real_, size); }
  virtual int Sync(int flags) { return M()->xSync(real_, flags); }
  virtual int FileSize(sqlite3_int64* size) { return M()->xFileSize(real_, size); }
  virtual int Lock(int level) { return M()->xLock(real_, level); }
  virtual int Unlock(int level) { return M()->xUnlock(real_, level); }
  virtual int CheckReservedLock(int* out) { return M()->xCheckReservedLock(real_, out); }
  virtual int FileControl(int op, void* arg) { return M()->xFileControl(real_, op, arg); }
  virtual int SectorSize() { return M()->xSectorSize(real_); }
  virtual int DeviceCharacteristics() { return M()->xDeviceCharacteristics(real_); }
  virtual int ShmMap(int region, int size, int extend, void volatile** p) {
    return M()->iVersion >= 2 && M()->xShmMap ? M()->xShmMap(real_, region, size, extend, p)
                                              : SQLITE_IOERR_SHMMAP;
  }
  virtual int ShmLock(int offset, int n, int flags) {
    return M()->iVersion >= 2 && M()->xShmLock ? M()->xShmLock(real_, offset, n, flags)
                                               : SQLITE_IOERR_SHMLOCK;
  }
  virtual void ShmBarrier() {
    if (M()->iVersion >= 2 && M()->xShmBarrier) M()->xShmBarrier(real_);
  }
  virtual int ShmUnmap(int deleteFlag) {
    return M()->iVersion >= 2 && M()->xShmUnmap ? M()->xShmUnmap(real_, deleteFlag) : SQLITE_OK;
  }
  // Our files are never mapped unless a subclass lets the unix file map them.
  virtual int Fetch(sqlite3_int64, int, void** p) {
    *p = nullptr;
    return SQLITE_OK;
  }
  virtual int Unfetch(sqlite3_int64 o, void* p) {
    return M()->iVersion >= 3 && M()->xUnfetch ? M()->xUnfetch(real_, o, p) : SQLITE_OK;
  }

 protected:
  const sqlite3_io_methods* M() const { return real_->pMethods; }
  sqlite3_file* real_;
};

TVfsFile* FileOf(sqlite3_file* handle) {
  return reinterpret_cast<TVfsHandle*>(handle)->File;
}

// The C side of the io methods: nothing raised gets through to the engine.
template <class F>
int Guarded(F&& f, int failure) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return SQLITE_IOERR_NOMEM;
  } catch (...) {
    return failure;
  }
}

int XClose(sqlite3_file* h) {
  const std::unique_ptr<TVfsFile> file(FileOf(h));
  reinterpret_cast<TVfsHandle*>(h)->File = nullptr;
  h->pMethods = nullptr;
  return Guarded([&] { return file->Close(); }, SQLITE_IOERR_CLOSE);
}
int XRead(sqlite3_file* h, void* b, int n, sqlite3_int64 o) {
  return Guarded([&] { return FileOf(h)->Read(b, n, o); }, SQLITE_IOERR_READ);
}
int XWrite(sqlite3_file* h, const void* b, int n, sqlite3_int64 o) {
  return Guarded([&] { return FileOf(h)->Write(b, n, o); }, SQLITE_IOERR_WRITE);
}
int XTruncate(sqlite3_file* h, sqlite3_int64 size) {
  return Guarded([&] { return FileOf(h)->Truncate(size); }, SQLITE_IOERR_TRUNCATE);
}
int XSync(sqlite3_file* h, int flags) {
  return Guarded([&] { return FileOf(h)->Sync(flags); }, SQLITE_IOERR_FSYNC);
}
int XFileSize(sqlite3_file* h, sqlite3_int64* size) {
  return Guarded([&] { return FileOf(h)->FileSize(size); }, SQLITE_IOERR_FSTAT);
}
int XLock(sqlite3_file* h, int level) {
  return Guarded([&] { return FileOf(h)->Lock(level); }, SQLITE_IOERR_LOCK);
}
int XUnlock(sqlite3_file* h, int level) {
  return Guarded([&] { return FileOf(h)->Unlock(level); }, SQLITE_IOERR_UNLOCK);
}
int XCheckReservedLock(sqlite3_file* h, int* out) {
  return Guarded([&] { return FileOf(h)->CheckReservedLock(out); }, SQLITE_IOERR_CHECKRESERVEDLOCK);
}
int XFileControl(sqlite3_file* h, int op, void* arg) {
  return Guarded([&] { return FileOf(h)->FileControl(op, arg); }, SQLITE_ERROR);
}
int XSectorSize(sqlite3_file* h) {
  return Guarded([&] { return FileOf(h)->SectorSize(); }, DefaultSectorSize);
}
int XDeviceCharacteristics(sqlite3_file* h) {
  return Guarded([&] { return FileOf(h)->DeviceCharacteristics(); }, 0);
}
int XShmMap(sqlite3_file* h, int region, int size, int extend, void volatile** p) {
  return Guarded([&] { return FileOf(h)->ShmMap(region, size, extend, p); }, SQLITE_IOERR_SHMMAP);
}
int XShmLock(sqlite3_file* h, int offset, int n, int flags) {
  return Guarded([&] { return FileOf(h)->ShmLock(offset, n, flags); }, SQLITE_IOERR_SHMLOCK);
}
void XShmBarrier(sqlite3_file* h) {
  Guarded(
      [&] {
        FileOf(h)->ShmBarrier();
        return SQLITE_OK;
      },
      SQLITE_OK);
}
int XShmUnmap(sqlite3_file* h, int deleteFlag) {
  return Guarded([&] { return FileOf(h)->ShmUnmap(deleteFlag); }, SQLITE_IOERR_SHMMAP);
}
int XFetch(sqlite3_file* h, sqlite3_int64 o, int n, void** p) {
  *p = nullptr;
  return Guarded([&] { return FileOf(h)->Fetch(o, n, p); }, SQLITE_IOERR_MMAP);
}
int XUnfetch(sqlite3_file* h, sqlite3_int64 o, void* p) {
  return Guarded([&] { return FileOf(h)->Unfetch(o, p); }, SQLITE_IOERR_MMAP);
}

// The methods of one kind of file: the base entries, the shared memory of the log where it has
// one, the memory-mapped reads from version 3 on.
constexpr sqlite3_io_methods IoMethods(int Version, bool SharedMemory) {
  sqlite3_io_methods m{};
  m.iVersion = Version;
  m.xClose = XClose;
  m.xRead = XRead;
  m.xWrite = XWrite;
  m.xTruncate = XTruncate;
  m.xSync = XSync;
  m.xFileSize = XFileSize;
  m.xLock = XLock;
  m.xUnlock = XUnlock;
  m.xCheckReservedLock = XCheckReservedLock;
  m.xFileControl = XFileControl;
  m.xSectorSize = XSectorSize;
  m.xDeviceCharacteristics = XDeviceCharacteristics;
  if (SharedMemory) {
    m.xShmMap = XShmMap;
    m.xShmLock = XShmLock;
    m.xShmBarrier = XShmBarrier;
    m.xShmUnmap = XShmUnmap;
  }
  if (Version >= 3) {
    m.xFetch = XFetch;
    m.xUnfetch = XUnfetch;
  }
  return m;
}

// Main database files: everything, shared memory of the log included.
constexpr sqlite3_io_methods CodecMethods = IoMethods(3, true);
// Temporary files: no shared memory, never mapped.
constexpr sqlite3_io_methods TempMethods = IoMethods(3, false);
// Journals and logs.
constexpr sqlite3_io_methods SideMethods = IoMethods(1, false);

// --- the main database file's adapter ---

class TCodecVfsFile : public TVfsFile {
 public:
  TCodecVfsFile(sqlite3_file* real, const char* name)
      : TVfsFile(real), file(std::make_unique<TCodecFile>(real, name)) {}
  int Close() override {
    // The codec file leaves the registry and its side files first.
    file.reset();
    return RealClose(real_);
  }
  int Read(void* b, int n, sqlite3_int64 o) override { return file->Read(b, n, o); }
  int Write(const void* b, int n, sqlite3_int64 o) override { return file->Write(b, n, o); }
  int Truncate(sqlite3_int64 size) override { return file->Truncate(size); }
  int Lock(int level) override { return file->Lock(level); }
  int Unlock(int level) override { return file->Unlock(level); }
  int FileControl(int op, void* arg) override { return file->FileControl(op, arg); }
  int Fetch(sqlite3_int64 o, int n, void** p) override { return file->Fetch(o, n, p); }

  std::unique_ptr<TCodecFile> file;  // none once closed
};

// The open codec files of the process, for the deletions of journals and logs (which the engine
// asks of the VFS by name). Under RegistryLock(), which nothing else nests in.
std::vector<TCodecFile*>& Registry() {
  static TImmortal<std::vector<TCodecFile*>> files;
  return files.value;
}

std::mutex& RegistryLock() {
  // Never destroyed: an engine file may still be closed while the process exits.
  static TImmortal<std::mutex> lock;
  return lock.value;
}

// --- journals and logs ---

}  // namespace

// A rollback journal or a write-ahead log of a main database file. In the files of a main file
// with a key the page images go through the page transform: a journal's under the read key (the
// key the file's pages are in before the transaction), a log's under the write key on their way
// in and the read key on their way out. Everything else (headers, page numbers, frame headers,
// checksums, which the engine computes over the plaintext) is stored as written. Playback and
// checkpoints write the pages back through the database file, which encrypts them under its
// write key.
class TSideFile : public TVfsFile {
 public:
  TSideFile(sqlite3_file* real, TCodecFile* main, bool journal)
      : TVfsFile(real), main_(main), journal_(journal) {}
  ~TSideFile() override {
    WipeBytes(buffer_);
    WipeBytes(pending_);
  }

  int Close() override {
    if (main_) main_->DetachSide(this);
    main_ = nullptr;
    return RealClose(real_);
  }
  int Read(void* b, int n, sqlite3_int64 o) override {
    const auto guard = LockMain();
    int rc = CheckKey();
    if (rc != SQLITE_OK) return rc;
    rc = TVfsFile::Read(b, n, o);
    if (rc != SQLITE_OK) return rc;
    TSQLiteCodec* codec = KeyedCodec();
    if (!codec) return rc;
    if (!journal_) return ReadFrames(*codec, static_cast<Byte*>(b), n, o);
    UInt32 page = 0;
    const int found = ImagePage(n, o, page);
    if (found != SQLITE_OK || page == 0) return found;
    return codec->TransformImage(static_cast<Byte*>(b), n, page, CodecDecrypt) ? SQLITE_OK
                                                                               : SQLITE_IOERR_READ;
  }
  int Write(const void* b, int n, sqlite3_int64 o) override {
    const auto guard = LockMain();
    const int checked = CheckKey();
    if (checked != SQLITE_OK) return checked;
    if (o < HeaderSize()) imageSize_ = -1;
    TSQLiteCodec* codec = KeyedCodec();
    if (!codec) return TVfsFile::Write(b, n, o);
    if (!journal_) return WriteFrames(*codec, static_cast<const Byte*>(b), n, o);
    UInt32 page = 0;
    const int found = ImagePage(n, o, page);
    if (found != SQLITE_OK) return found;
    if (page == 0) return TVfsFile::Write(b, n, o);
    if (buffer_.size() != size_t(n)) buffer_.assign(size_t(n), 0);
    std::memcpy(buffer_.data(), b, size_t(n));
    if (!codec->TransformImage(buffer_.data(), n, page, CodecEncryptJournal)) {
      WipeBytes(buffer_);
      return SQLITE_IOERR_WRITE;
    }
    return TVfsFile::Write(buffer_.data(), n, o);
  }
  int Truncate(sqlite3_int64 size) override {
    {
      const auto guard = LockMain();
      const int checked = CheckKey();
      if (checked != SQLITE_OK) return checked;
      imageSize_ = -1;
      if (pendingAt_ >= size) DropPending();
    }
    return TVfsFile::Truncate(size);
  }

  bool IsJournal() const { return journal_; }

  // For a journal: the stored image of page 1 that playback would read first: the first
  // record of page 1 among those playback reads, as the engine walks them (every segment after
  // its header, the record count of a journal written without syncs from the file size).
  // For a log: the newest image of page 1 among the frames that recovery accepts under the read
  // key of Reader (stored as it is without one): those of the header's salt whose checksum
  // chain holds, up to the last commit frame; decrypted. Image stays empty when there is none.
  int FindPage1(TBytes& Image, TSQLiteCodec* Reader) {
    Image.clear();
    if (!journal_) return FindLogPage1(Image, Reader);
    sqlite3_int64 fileSize = 0;
    int rc = RealFileSize(real_, fileSize);
    if (rc != SQLITE_OK) return rc;
    Byte head[JournalHeaderSize];
    UInt32 sector = 0, pageSize = 0;
    for (sqlite3_int64 off = 0; off + JournalHeaderSize <= fileSize;) {
      rc = M()->xRead(real_, head, JournalHeaderSize, off);
      if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
      if (std::memcmp(head, JournalMagic, sizeof JournalMagic) != 0) return SQLITE_OK;
      if (off == 0) {
        // The first header's sizes hold for the whole journal.
        sector = GetUInt32BE(head, 20);
        pageSize = GetUInt32BE(head, 24);
        if (!IsPowerOfTwoIn(sector, 32, 65536) || !IsPowerOfTwoIn(pageSize, 512, 65536))
          return SQLITE_OK;
      }
      const sqlite3_int64 record = sqlite3_int64(pageSize) + 8, first = off + sector;
      sqlite3_int64 count = GetUInt32BE(head, 8);
      if (count == 0xFFFFFFFF) count = std::max<sqlite3_int64>(fileSize - first, 0) / record;
      for (sqlite3_int64 i = 0; i < count; ++i) {
        const sqlite3_int64 at = first + i * record;
        if (at + record > fileSize) return SQLITE_OK;
        Byte number[4];
        rc = M()->xRead(real_, number, 4, at);
        if (rc != SQLITE_OK) return rc;
        if (GetUInt32BE(number, 0) != 1) continue;
        Image.assign(pageSize, 0);
        rc = M()->xRead(real_, Image.data(), int(pageSize), at + 4);
        if (rc == SQLITE_OK && Reader &&
            !Reader->TransformImage(Image.data(), Integer(pageSize), 1, CodecDecrypt))
          rc = SQLITE_IOERR_READ;
        if (rc != SQLITE_OK) WipeBytes(Image);
        return rc;
      }
      const sqlite3_int64 end = first + count * record;
      off = (end + sector - 1) / sector * sector;
    }
    return SQLITE_OK;
  }

  // Its database closed first.
  void Orphan() { main_ = nullptr; }

 private:
  int FindLogPage1(TBytes& Image, TSQLiteCodec* reader) {
    sqlite3_int64 fileSize = 0;
    int rc = RealFileSize(real_, fileSize);
    if (rc != SQLITE_OK || fileSize < WalHeaderSize) return rc;
    Byte head[WalHeaderSize];
    rc = M()->xRead(real_, head, WalHeaderSize, 0);
    if (rc != SQLITE_OK) return rc;
    const UInt32 magic = GetUInt32BE(head, 0), size = GetUInt32BE(head, 8);
    if ((magic & 0xFFFFFFFE) != 0x377F0682 || GetUInt32BE(head, 4) != WalVersion ||
        !IsPowerOfTwoIn(size, 512, 65536))
      return SQLITE_OK;
    const bool bigEndian = magic & 1;
    UInt32 sum[2] = {0, 0};
    LogChecksum(bigEndian, head, WalHeaderSize - 8, sum);
    if (sum[0] != GetUInt32BE(head, 24) || sum[1] != GetUInt32BE(head, 28)) return SQLITE_OK;
    const sqlite3_int64 frame = sqlite3_int64(size) + FrameHeaderSize;
    TBytes buffer(size_t(frame), 0), newest;
    bool found = false;
    for (sqlite3_int64 at = WalHeaderSize; at + frame <= fileSize; at += frame) {
      rc = M()->xRead(real_, buffer.data(), int(frame), at);
      if (rc != SQLITE_OK) break;
      const Byte* header = buffer.data();
      Byte* data = buffer.data() + FrameHeaderSize;
      const UInt32 page = GetUInt32BE(header, 0);
      // Frames of an older generation of the log follow the current ones.
      if (page == 0 || std::memcmp(header + 8, head + 16, 8) != 0) break;
      if (reader && !reader->TransformImage(data, Integer(size), page, CodecDecrypt)) {
        rc = SQLITE_IOERR_READ;
        break;
      }
      LogChecksum(bigEndian, header, 8, sum);
      LogChecksum(bigEndian, data, size, sum);
      if (sum[0] != GetUInt32BE(header, 16) || sum[1] != GetUInt32BE(header, 20)) break;
      if (page == 1) {
        if (newest.empty()) newest.assign(size_t(size), 0);
        std::memcpy(newest.data(), data, size);
        found = true;
      }
      if (GetUInt32BE(header, 4) != 0 && found) {
        // A commit frame: what it commits is what recovery keeps.
        if (Image.size() != newest.size()) Image.assign(newest.size(), 0);
        std::memcpy(Image.data(), newest.data(), newest.size());
      }
    }
    WipeBytes(buffer);
    WipeBytes(newest);
    if (rc != SQLITE_OK) WipeBytes(Image);
    return rc;
  }

  // The log's checksum: 32-bit words in the byte order the magic names, two sums chained.
  static void LogChecksum(bool bigEndian, const Byte* p, UInt32 n, UInt32 sum[2]) {
    UInt32 s0 = sum[0], s1 = sum[1];
    for (UInt32 i = 0; i + 8 <= n; i += 8) {
      const UInt32 a = bigEndian ? GetUInt32BE(p, Integer(i)) : GetUInt32LE(p + i);
      const UInt32 b = bigEndian ? GetUInt32BE(p, Integer(i + 4)) : GetUInt32LE(p + i + 4);
      s0 += a + s1;
      s1 += b + s0;
    }
    sum[0] = s0;
    sum[1] = s1;
  }
  static UInt32 GetUInt32LE(const Byte* p) {
    return UInt32(p[0]) | UInt32(p[1]) << 8 | UInt32(p[2]) << 16 | UInt32(p[3]) << 24;
  }

  static constexpr UInt32 WalVersion = 3007000;

  static constexpr Integer JournalHeaderSize = 28;
  static constexpr Byte JournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

  static bool IsPowerOfTwoIn(UInt32 v, UInt32 low, UInt32 high) {
    return v >= low && v <= high && (v & (v - 1)) == 0;
  }

  static constexpr Integer WalHeaderSize = 32;
  static constexpr Integer FrameHeaderSize = 24;

  Integer HeaderSize() const { return journal_ ? JournalHeaderSize : WalHeaderSize; }

  // The lock of the main file's codec state, when there is a main file.
  std::unique_lock<TCriticalSection> LockMain() const {
    return main_ ? std::unique_lock<TCriticalSection>(main_->StateLock())
                 : std::unique_lock<TCriticalSection>();
  }

  // The main file's key check (its pages and these are under one key); under LockMain().
  int CheckKey() const { return main_ ? main_->CheckKeyOfSide() : SQLITE_OK; }

  // The codec of the main file when it has a key; none otherwise. Under LockMain().
  TSQLiteCodec* KeyedCodec() const {
    if (!main_ || !main_->Codec() || !main_->Codec()->HasKey()) return nullptr;
    return main_->Codec();
  }

  // The page size the log's header names; 0 when it names none.
  int LogPageSize(Integer& size) {
    if (imageSize_ < 0) {
      Byte head[WalHeaderSize];
      const int rc = M()->xRead(real_, head, WalHeaderSize, 0);
      if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
      const UInt32 v = rc == SQLITE_OK ? GetUInt32BE(head, 8) : 0;
      imageSize_ = IsPowerOfTwoIn(v, 512, 65536) ? Integer(v) : 0;
    }
    size = imageSize_;
    return SQLITE_OK;
  }

  // The page number in the header of the frame at Start: from the N bytes at O when they hold
  // it, else from the file.
  int FramePage(const Byte* b, int n, sqlite3_int64 o, sqlite3_int64 start, UInt32& page) {
    if (start >= o && start + 4 <= o + n) {
      page = GetUInt32BE(b, Integer(start - o));
      return SQLITE_OK;
    }
    Byte number[4];
    const int rc = M()->xRead(real_, number, 4, start);
    page = rc == SQLITE_OK ? GetUInt32BE(number, 0) : 0;
    return rc;
  }

  // Calls F (frame start, page data start, first and last byte of the access within the page
  // data) for every frame whose page data the access of N bytes at O touches. A read may take a
  // frame's header and page in one piece.
  template <class F>
  int ForEachFrame(Integer size, int n, sqlite3_int64 o, F&& f) {
    const sqlite3_int64 frame = sqlite3_int64(size) + FrameHeaderSize, end = o + n;
    for (sqlite3_int64 i = o < WalHeaderSize ? 0 : (o - WalHeaderSize) / frame;; ++i) {
      const sqlite3_int64 start = WalHeaderSize + i * frame, data = start + FrameHeaderSize;
      if (start >= end) return SQLITE_OK;
      const sqlite3_int64 lo = std::max(o, data), hi = std::min(end, data + size);
      if (lo >= hi) continue;
      const int rc = f(start, data, lo, hi);
      if (rc != SQLITE_OK) return rc;
    }
  }

  int ReadFrames(TSQLiteCodec& codec, Byte* b, int n, sqlite3_int64 o) {
    Integer size = 0;
    int rc = LogPageSize(size);
    if (rc != SQLITE_OK || size == 0) return rc;
    return ForEachFrame(
        size, n, o,
        [&](sqlite3_int64 start, sqlite3_int64 data, sqlite3_int64 lo, sqlite3_int64 hi) {
          UInt32 page = 0;
          int rc = FramePage(b, n, o, start, page);
          if (rc != SQLITE_OK || page == 0) return rc;
          if (lo == data && hi == data + size)
            return codec.TransformImage(b + (data - o), size, page, CodecDecrypt)
                       ? SQLITE_OK
                       : SQLITE_IOERR_READ;
          // Part of a page: the whole page decrypted, then the slice.
          TBytes whole(size_t(size), 0);
          rc = M()->xRead(real_, whole.data(), size, data);
          if (rc == SQLITE_OK && !codec.TransformImage(whole.data(), size, page, CodecDecrypt))
            rc = SQLITE_IOERR_READ;
          if (rc == SQLITE_OK)
            std::memcpy(b + (lo - o), whole.data() + (lo - data), size_t(hi - lo));
          WipeBytes(whole);
          return rc;
        });
  }

  // Page data written whole is encrypted on the way; the engine writes a page in two pieces
  // when it syncs the log at a sector boundary inside it, so a first piece waits here until
  // the page is whole.
  int WriteFrames(TSQLiteCodec& codec, const Byte* b, int n, sqlite3_int64 o) {
    if (o == 0 && n >= WalHeaderSize) {
      const UInt32 v = GetUInt32BE(b, 8);
      imageSize_ = IsPowerOfTwoIn(v, 512, 65536) ? Integer(v) : 0;
    }
    Integer size = 0;
    int rc = LogPageSize(size);
    if (rc != SQLITE_OK) return rc;
    if (size == 0) return TVfsFile::Write(b, n, o);
    if (buffer_.size() < size_t(n)) {
      WipeBytes(buffer_);
      buffer_.assign(size_t(n), 0);
    }
    std::memcpy(buffer_.data(), b, size_t(n));
    // The ranges of the access that are held back: at most a piece at each end.
    sqlite3_int64 keepFrom = o, keepTo = o + n;
    rc = ForEachFrame(
        size, n, o,
        [&](sqlite3_int64 start, sqlite3_int64 data, sqlite3_int64 lo, sqlite3_int64 hi) {
          UInt32 page = 0;
          int rc = FramePage(b, n, o, start, page);
          if (rc != SQLITE_OK) return rc;
          if (lo == data && hi == data + size) {
            if (pendingAt_ == data) DropPending();
            return codec.TransformImage(buffer_.data() + (data - o), size, page, CodecEncryptFile)
                       ? SQLITE_OK
                       : SQLITE_IOERR_WRITE;
          }
          if (lo == o) keepFrom = hi;
          if (hi == o + n) keepTo = lo;
          return AddPending(codec, b + (lo - o), data, lo, hi, size, page);
        });
    if (rc == SQLITE_OK && keepFrom < keepTo)
      rc = TVfsFile::Write(buffer_.data() + (keepFrom - o), int(keepTo - keepFrom), keepFrom);
    WipeBuffer(buffer_.data(), size_t(n));
    return rc;
  }

  int AddPending(TSQLiteCodec& codec, const Byte* piece, sqlite3_int64 data, sqlite3_int64 lo,
                 sqlite3_int64 hi, Integer size, UInt32 page) {
    if (lo == data) {
      DropPending();
      pending_.assign(size_t(size), 0);
      pendingAt_ = data;
    } else if (pendingAt_ != data || pendingHave_ != lo - data) {
      // Not the rest of the page that waits: it cannot be encrypted.
      return SQLITE_IOERR_WRITE;
    }
    std::memcpy(pending_.data() + (lo - data), piece, size_t(hi - lo));
    pendingHave_ = Integer(hi - data);
    if (pendingHave_ < size) return SQLITE_OK;
    int rc = codec.TransformImage(pending_.data(), size, page, CodecEncryptFile)
                 ? TVfsFile::Write(pending_.data(), size, data)
                 : SQLITE_IOERR_WRITE;
    DropPending();
    return rc;
  }

  void DropPending() {
    WipeBytes(pending_);
    pending_.clear();
    pendingAt_ = -1;
    pendingHave_ = 0;
  }

  // Page is the page number of the record whose image an access of N bytes at O is, or 0 for
  // anything else. An image has the journal's page size and sits 4 bytes after its page
  // number, while headers start at sector boundaries and the page numbers and checksums are
  // 4 bytes: so an image, and only an image, is a page-sized access at an offset that is 4
  // past a multiple of 8.
  int ImagePage(int n, sqlite3_int64 o, UInt32& page) {
    page = 0;
    if (o % 8 != 4 || !IsPowerOfTwoIn(UInt32(n), 512, 65536)) return SQLITE_OK;
    if (imageSize_ < 0) {
      // The magic is written only when the journal is synced; the page size comes first.
      Byte head[JournalHeaderSize];
      int rc = M()->xRead(real_, head, JournalHeaderSize, 0);
      if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
      imageSize_ = rc == SQLITE_OK ? Integer(GetUInt32BE(head, 24)) : 0;
    }
    if (n != imageSize_) return SQLITE_OK;
    Byte number[4];
    const int rc = M()->xRead(real_, number, 4, o - 4);
    if (rc != SQLITE_OK) return rc;
    page = GetUInt32BE(number, 0);
    return SQLITE_OK;
  }

  TCodecFile* main_;  // not owned; cleared when it closes first
  bool journal_;
  Integer imageSize_ = -1;  // the page size of the journal's or log's header; -1 until read
  TBytes buffer_;           // the encrypted copy of what is being written
  TBytes pending_;          // the first piece of a log page written in two
  sqlite3_int64 pendingAt_ = -1;
  Integer pendingHave_ = 0;
};

namespace {

// --- temporary files ---

// A temporary file encrypted with AES-256 in counter mode under a key drawn when it is opened:
// any offset and length can be read and written without touching their neighbours.
class TTempFile : public TVfsFile {
 public:
  explicit TTempFile(sqlite3_file* real) : TVfsFile(real) {
    TBytes key(TempKeySize);
    GetOSRandomBytes(key.data(), key.size());
    try {
      cipher_.SetKey(key);
    } catch (...) {
      WipeBytes(key);
      throw;
    }
    WipeBytes(key);
    cipher_.SetMode(cmCTR);
  }
  ~TTempFile() override { WipeBytes(buffer_); }

  int Read(void* b, int n, sqlite3_int64 o) override {
    int rc = TVfsFile::Read(b, n, o);
    sqlite3_int64 valid = n;
    if (rc == SQLITE_IOERR_SHORT_READ) {
      // The bytes past the end were zero-filled and read as zero.
      sqlite3_int64 size = 0;
      if (RealFileSize(real_, size) != SQLITE_OK) return SQLITE_IOERR_READ;
      valid = std::clamp<sqlite3_int64>(size - o, 0, n);
    } else if (rc != SQLITE_OK) {
      return rc;
    }
    Crypt(static_cast<Byte*>(b), valid, o);
    return rc;
  }
  int Write(const void* b, int n, sqlite3_int64 o) override {
    if (buffer_.size() < size_t(n)) {
      WipeBytes(buffer_);
      buffer_.assign(size_t(n), 0);
    }
    std::memcpy(buffer_.data(), b, size_t(n));
    Crypt(buffer_.data(), n, o);
    return TVfsFile::Write(buffer_.data(), n, o);
  }

 private:
  // XOR with the key stream from the file offset: block k of the file uses counter k.
  void Crypt(Byte* p, sqlite3_int64 n, sqlite3_int64 offset) {
    while (n > 0) {
      Byte counter[TempBlock] = {};
      PutUInt64BE(UInt64(offset / TempBlock), counter, 8);
      cipher_.SetIVRange(counter, 0, TempBlock);
      const Integer skip = Integer(offset % TempBlock);
      if (skip) {
        Byte block[TempBlock] = {};
        const Integer take = Integer(std::min<sqlite3_int64>(TempBlock - skip, n));
        std::memcpy(block + skip, p, size_t(take));
        cipher_.EncryptBuffer(block, TempBlock);
        std::memcpy(p, block + skip, size_t(take));
        WipeBuffer(block, sizeof block);
        p += take;
        n -= take;
        offset += take;
        continue;
      }
      const Integer chunk = Integer(std::min<sqlite3_int64>(n, 1 << 30));
      cipher_.EncryptBuffer(p, chunk);
      p += chunk;
      n -= chunk;
      offset += chunk;
    }
  }

  TCipher_Rijndael cipher_;
  TBytes buffer_;  // the encrypted copy of what is written
};

// --- the VFS ---

sqlite3_vfs* UnixVfs() {
  static sqlite3_vfs* base = sqlite3_vfs_find("unix");
  return base;
}

bool IsTempFile(int flags) {
  return flags & (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                  SQLITE_OPEN_TRANSIENT_DB);
}

int OpenReal(const char* name, sqlite3_file* real, int flags, int* outFlags) {
  real->pMethods = nullptr;
  return UnixVfs()->xOpen(UnixVfs(), name, real, flags, outFlags);
}

// The codec file of a journal or log name that the pager gave xOpen.
TCodecFile* MainOfSide(const char* name) {
  if (!name) return nullptr;
  return CodecFileOf(sqlite3_database_file_object(name));
}

int OpenFile(sqlite3_file* handle, const char* name, int flags, int* outFlags) {
  auto* h = reinterpret_cast<TVfsHandle*>(handle);
  h->Base.pMethods = nullptr;
  h->File = nullptr;
  sqlite3_file* real = RealOf(handle);

  if (flags & SQLITE_OPEN_MAIN_DB) {
    AnsiString key;
    TLiteEncryptionAlgorithm algorithm = leDefault;
    TWipeOnExit wipe(key);
    int rc = ResolveOpenKey(name, flags, key, algorithm);
    if (rc != SQLITE_OK) return rc;
    rc = OpenReal(name, real, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    try {
      auto file = std::make_unique<TCodecVfsFile>(real, name);
      rc = ApplyOpenKey(*file->file, key, algorithm);
      if (rc != SQLITE_OK) {
        file.reset();
        RealClose(real);
        return rc;
      }
      h->File = file.release();  // freed by XClose
    } catch (...) {
      RealClose(real);
      throw;
    }
    h->Base.pMethods = &CodecMethods;
    return SQLITE_OK;
  }

  if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) {
    const bool journal = flags & SQLITE_OPEN_MAIN_JOURNAL;
    TCodecFile* main = MainOfSide(name);
    std::unique_lock<TCriticalSection> guard;
    if (main) guard = std::unique_lock<TCriticalSection>(main->StateLock());
    int rc = OpenReal(name, real, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    std::unique_ptr<TSideFile> side;
    try {
      side = std::make_unique<TSideFile>(real, main, journal);
      if (main) main->AttachSide(side.get(), journal, name);
      if (main) rc = main->CheckSide(*side);
    } catch (...) {
      if (side && main) main->DetachSide(side.get());
      RealClose(real);
      throw;
    }
    if (rc != SQLITE_OK) {
      main->DetachSide(side.get());
      RealClose(real);
      return rc;
    }
    h->File = side.release();  // freed by XClose
    h->Base.pMethods = &SideMethods;
    return SQLITE_OK;
  }

  if (IsTempFile(flags)) {
    int rc = OpenReal(name, real, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    try {
      auto file = std::make_unique<TTempFile>(real);
      h->File = file.release();  // freed by XClose
    } catch (...) {
      RealClose(real);
      throw;
    }
    h->Base.pMethods = &TempMethods;
    return SQLITE_OK;
  }

  // Anything else (a super-journal holds file names only) is the unix file itself.
  return OpenReal(name, handle, flags, outFlags);
}

int XOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* handle, int flags, int* outFlags) {
  handle->pMethods = nullptr;
  const int rc = Guarded([&] { return OpenFile(handle, name, flags, outFlags); }, SQLITE_CANTOPEN);
  // The engine calls no method of a file that did not open.
  if (rc != SQLITE_OK) handle->pMethods = nullptr;
  return rc == SQLITE_IOERR_NOMEM ? SQLITE_NOMEM : rc;
}

int XDelete(sqlite3_vfs*, const char* name, int syncDir) {
  return Guarded(
      [&] {
        {
          std::lock_guard<std::mutex> guard(RegistryLock());
          int rc = SQLITE_OK;
          for (const TCodecFile* file : Registry())
            if (file->DeleteSide(name, rc)) return rc;
        }
        return UnixVfs()->xDelete(UnixVfs(), name, syncDir);
      },
      SQLITE_IOERR_DELETE);
}

int XAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return UnixVfs()->xAccess(UnixVfs(), name, flags, out);
}

}  // namespace

bool NyFileExists(const char* Name) {
  int exists = 0;
  return UnixVfs()->xAccess(UnixVfs(), Name, SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK &&
         exists != 0;
}

namespace {

int XFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return UnixVfs()->xFullPathname(UnixVfs(), name, n, out);
}
void* XDlOpen(sqlite3_vfs*, const char* name) {
  return UnixVfs()->xDlOpen(UnixVfs(), name);
}
void XDlError(sqlite3_vfs*, int n, char* out) {
  UnixVfs()->xDlError(UnixVfs(), n, out);
}
void (*XDlSym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return UnixVfs()->xDlSym(UnixVfs(), library, symbol);
}
void XDlClose(sqlite3_vfs*, void* library) {
  UnixVfs()->xDlClose(UnixVfs(), library);
}
int XRandomness(sqlite3_vfs*, int n, char* out) {
  return UnixVfs()->xRandomness(UnixVfs(), n, out);
}
int XSleep(sqlite3_vfs*, int microseconds) {
  return UnixVfs()->xSleep(UnixVfs(), microseconds);
}
int XCurrentTime(sqlite3_vfs*, double* out) {
  return UnixVfs()->xCurrentTime(UnixVfs(), out);
}
int XGetLastError(sqlite3_vfs*, int n, char* out) {
  return UnixVfs()->xGetLastError(UnixVfs(), n, out);
}
int XCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return UnixVfs()->xCurrentTimeInt64(UnixVfs(), out);
}
int XSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return UnixVfs()->xSetSystemCall(UnixVfs(), name, call);
}
sqlite3_syscall_ptr XGetSystemCall(sqlite3_vfs*, const char* name) {
  return UnixVfs()->xGetSystemCall(UnixVfs(), name);
}
const char* XNextSystemCall(sqlite3_vfs*, const char* name) {
  return UnixVfs()->xNextSystemCall(UnixVfs(), name);
}

// The engine keeps the pointer for the life of the process.
sqlite3_vfs& CodecVfs() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs* base = UnixVfs();
    if (!base) throw Exception("The engine has no unix VFS");
    sqlite3_vfs v{};
    v.iVersion = 3;
    v.szOsFile = int(RealOffset) + base->szOsFile;
    v.mxPathname = base->mxPathname;
    v.zName = CodecVfsName;
    v.xOpen = XOpen;
    v.xDelete = XDelete;
    v.xAccess = XAccess;
    v.xFullPathname = XFullPathname;
    v.xDlOpen = XDlOpen;
    v.xDlError = XDlError;
    v.xDlSym = XDlSym;
    v.xDlClose = XDlClose;
    v.xRandomness = XRandomness;
    v.xSleep = XSleep;
    v.xCurrentTime = XCurrentTime;
    v.xGetLastError = XGetLastError;
    v.xCurrentTimeInt64 = XCurrentTimeInt64;
    v.xSetSystemCall = XSetSystemCall;
    v.xGetSystemCall = XGetSystemCall;
    v.xNextSystemCall = XNextSystemCall;
    return v;
  }();
  return vfs;
}

// --- page layout helpers ---

UInt32 Get16(const Byte* p) {
  return UInt32(p[0]) << 8 | p[1];
}

bool IsPageSize(Integer size) {
  return size >= MinPageSize && size <= MaxPageSize && (size & (size - 1)) == 0;
}

// The page size that header bytes 16 and 17 give; 0 when they give none.
Integer PageSizeField(const Byte* p) {
  const UInt32 v = Get16(p);
  const Integer size = v == 1 ? MaxPageSize : Integer(v);
  return IsPageSize(size) ? size : 0;
}

// The first 16 bytes of every database file, plain in both layouts of page 1.
bool HasDatabaseMagic(const Byte* p) {
  static const char Magic[] = "SQLite format 3";
  static_assert(sizeof Magic == PlainPrefix);
  return std::memcmp(p, Magic, sizeof Magic) == 0;
}

// Page 1 as the engine writes it: the header's magic, and a table b-tree page at offset 100
// whose header fields fit the page.
bool LooksLikePage1(const Byte* p, Integer pageSize) {
  if (!HasDatabaseMagic(p)) return false;
  const Integer usable = pageSize - p[20];
  if (usable < 480) return false;
  const Byte type = p[HeaderSize];
  if (type != 0x0D && type != 0x05) return false;
  const Integer header = HeaderSize + (type == 0x05 ? 12 : 8);
  const Integer cells = Integer(Get16(p + HeaderSize + 3));
  Integer content = Integer(Get16(p + HeaderSize + 5));
  if (content == 0) content = 65536;
  if (header + 2 * cells > content || content > usable) return false;
  const Integer freeblock = Integer(Get16(p + HeaderSize + 1));
  if (freeblock != 0 && (freeblock < content || freeblock + 4 > usable)) return false;
  for (Integer i = 0; i < cells; ++i) {
    const Integer cell = Integer(Get16(p + header + 2 * i));
    if (cell < content || cell >= usable) return false;
  }
  if (type == 0x05 && GetUInt32BE(p, HeaderSize + 8) < 2) return false;
  return true;
}

}  // namespace

// --- registration ---

void CodecVfsInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    NyEngineSetMainFileMethods(&CodecMethods);
    const int rc = sqlite3_vfs_register(&CodecVfs(), 1);
    if (rc != SQLITE_OK) throw Exception("The engine refused the codec VFS");
  });
}

TCodecFile* CodecFileOf(sqlite3_file* File) {
  if (!File || File->pMethods != &CodecMethods) return nullptr;
  return static_cast<TCodecVfsFile*>(FileOf(File))->file.get();
}

// --- TCodecFile ---

TCodecFile::TCodecFile(sqlite3_file* Real, const char* Name) : real_(Real) {
  if (Name) name_ = Name;
  std::lock_guard<std::mutex> guard(RegistryLock());
  Registry().push_back(this);
}

TCodecFile::~TCodecFile() {
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& files = Registry();
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
  }
  std::lock_guard<TCriticalSection> guard(stateLock_);
  for (TSideFile* side : sides_) side->Orphan();
  WipeBytes(page_);
  WipeBytes(passedHeader_);
}

bool TCodecFile::HasCodec() const {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  return codec_ != nullptr;
}

bool TCodecFile::HasKey() const {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  return codec_ && codec_->HasKey();
}

TLiteEncryptionAlgorithm TCodecFile::Algorithm() const {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  return codec_ ? codec_->Algorithm() : leDefault;
}

AnsiString TCodecFile::CurrentReadKey() const {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  return codec_ ? codec_->ReadKey() : AnsiString();
}

void TCodecFile::ChooseAlgorithm(TLiteEncryptionAlgorithm Algorithm) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  if (codec_) {
    if (codec_->HasKey()) throw Exception(SEncryptionAlreadyKeyed);
    return;
  }
  codec_ = std::make_unique<TSQLiteCodec>(std::string_view(), std::string_view(), Algorithm);
  ++keyChanges_;
  check_ = kcUnchecked;
  geometryKnown_ = false;
  cacheStale_ = true;
}

void TCodecFile::SetKeys(std::string_view Key) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  codec_->SetReadKey(Key);
  codec_->SetWriteKey(Key);
  ++keyChanges_;
  check_ = kcUnchecked;
  geometryKnown_ = false;
  cacheStale_ = true;
}

int TCodecFile::GiveKeys(std::string_view Key, bool Writing) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  if (codec_->ReadKey() == Key && codec_->WriteKey() == Key) return SQLITE_OK;
  // Pages of the transaction may already be in the file, under the key in force.
  if (Writing) return SQLITE_MISUSE;
  if (lock_ == SQLITE_LOCK_NONE) {
    SetKeys(Key);
    return SQLITE_OK;
  }
  AnsiString oldRead = codec_->ReadKey(), oldWrite = codec_->WriteKey();
  TWipeOnExit wipeRead(oldRead), wipeWrite(oldWrite);
  const TKeyCheck oldCheck = check_;
  const bool oldGeometry = geometryKnown_, oldLayout = oldLayout_, oldStale = cacheStale_;
  const Integer oldPageSize = codec_->PageSize();
  SetKeys(Key);
  TSideFile* log = nullptr;
  for (TSideFile* side : sides_)
    if (!side->IsJournal()) log = side;
  const int rc = log ? CheckWithLog(*log) : CheckKey();
  if (rc == SQLITE_OK) return SQLITE_OK;
  codec_->SetReadKey(oldRead);
  codec_->SetWriteKey(oldWrite);
  codec_->SetPageSize(oldPageSize);
  if (page_.size() != size_t(oldPageSize)) page_.assign(size_t(oldPageSize), 0);
  check_ = oldCheck;
  geometryKnown_ = oldGeometry;
  oldLayout_ = oldLayout;
  cacheStale_ = oldStale;
  return rc;
}

sqlite3_file* TCodecFile::Handle() const {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(real_) - RealOffset);
}

void TCodecFile::SetWriteKey(std::string_view Key) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  if (codec_) codec_->SetWriteKey(Key);
  ++keyChanges_;
}

void TCodecFile::SetReadKey(std::string_view Key) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  if (codec_) codec_->SetReadKey(Key);
  ++keyChanges_;
}

void TCodecFile::DropCodec() {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  codec_.reset();
  ++keyChanges_;
  check_ = kcUnchecked;
  geometryKnown_ = false;
}

void TCodecFile::AttachSide(TSideFile* Side, bool IsJournal, const char* SideName) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  sides_.push_back(Side);
  (IsJournal ? journalName_ : walName_) = SideName;
}

void TCodecFile::DetachSide(TSideFile* Side) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  sides_.erase(std::remove(sides_.begin(), sides_.end(), Side), sides_.end());
}

bool TCodecFile::DeleteSide(const char* Name, int& Result) const {
  if (!Name || (Name != journalName_ && Name != walName_)) return false;
  if (check_ == kcFailed) {
    Result = SQLITE_NOTADB;
    return true;
  }
  return false;
}

int TCodecFile::CheckSide(TSideFile& Side) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  if (check_ == kcFailed) return SQLITE_NOTADB;
  if (!Side.IsJournal()) return CheckWithLog(Side);
  const bool keyed = codec_ && !codec_->ReadKey().empty();
  TBytes image;
  const int rc = Side.FindPage1(image, keyed ? codec_.get() : nullptr);
  if (rc != SQLITE_OK) return rc;
  // A journal without page 1: the file's own page 1 answers at its first read.
  if (image.empty()) return SQLITE_OK;
  return CheckImage(image);
}

int TCodecFile::CheckWithLog(TSideFile& Log) {
  const bool keyed = codec_ && !codec_->ReadKey().empty();
  sqlite3_int64 fileSize = 0;
  int rc = RealFileSize(real_, fileSize);
  if (rc != SQLITE_OK) return rc;
  if (fileSize > 0) {
    // A log and its file are always under one key (a re-key in WAL mode removes the log
    // first): the file's page 1, when it is sane, shows the key right for both.
    rc = keyed ? CheckKey() : CheckStoredPage1();
    if (rc != SQLITE_NOTADB) return rc;
  }
  TBytes image;
  rc = Log.FindPage1(image, keyed ? codec_.get() : nullptr);
  if (rc != SQLITE_OK) return rc;
  if (image.empty()) {
    // Nothing of the log that recovery would keep holds page 1, and the file's page 1 is
    // not sane (or, new, has none).
    if (fileSize == 0) return SQLITE_OK;
    if (codec_) SetCheck(kcFailed);
    return SQLITE_NOTADB;
  }
  return CheckImage(image);
}

int TCodecFile::CheckImage(TBytes& Image) {
  const Integer size = Integer(Image.size());
  const bool sane = LooksLikePage1(Image.data(), size);
  WipeBytes(Image);
  if (!codec_) return sane ? SQLITE_OK : SQLITE_NOTADB;
  SetCheck(sane ? kcPassed : kcFailed);
  if (!sane) return SQLITE_NOTADB;
  // Page 1 of the file itself may be half written, or not yet written at all: the page size of
  // the journal or log holds until recovery has put it there.
  const int rc = LearnGeometry();
  if (rc != SQLITE_OK) return rc;
  if (!geometryKnown_) {
    codec_->SetPageSize(size);
    page_.assign(size_t(size), 0);
    oldLayout_ = false;
    geometryKnown_ = true;
  }
  return SQLITE_OK;
}

int TCodecFile::CheckKeyOfSide() {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  return codec_ ? CheckKey() : SQLITE_OK;
}

int TCodecFile::CheckStoredPage1() {
  // The file's page 1 as stored: SQLITE_OK when it is a sane page 1, or there is no whole one to
  // look at; SQLITE_NOTADB when it is whole and not one (encrypted, or half written).
  Byte head[HeaderSize];
  int rc = RealRead(head, sizeof head, 0);
  if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  const Integer size = PageSizeField(head + 16);
  if (size == 0) return SQLITE_NOTADB;
  TBytes page(size_t(size), 0);
  rc = RealRead(page.data(), size, 0);
  if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  return LooksLikePage1(page.data(), size) ? SQLITE_OK : SQLITE_NOTADB;
}

int TCodecFile::RealRead(void* Buffer, int Amount, sqlite3_int64 Offset) {
  return real_->pMethods->xRead(real_, Buffer, Amount, Offset);
}

int TCodecFile::RealWrite(const void* Buffer, int Amount, sqlite3_int64 Offset) {
  return real_->pMethods->xWrite(real_, Buffer, Amount, Offset);
}

int TCodecFile::LearnGeometry() {
  if (geometryKnown_) return SQLITE_OK;
  Byte head[MinPageSize];
  int rc = RealRead(head, sizeof head, 0);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    rc = RealFileSize(real_, size);
    if (rc != SQLITE_OK) return rc;
    if (size < HeaderSize) return SQLITE_OK;
  } else if (rc != SQLITE_OK) {
    return rc;
  }
  Integer size = 0;
  bool old = false;
  if (HasPlainPayloadFractions(head)) {
    size = PageSizeField(head + 16);
  } else if (!codec_->ReadKey().empty()) {
    // The older layout: CBC blocks decrypt without their successors, so the first 512 bytes
    // give the header whatever the page size is.
    if (codec_->DecryptRegion(head + PlainPrefix, UInt32(sizeof head - PlainPrefix)) &&
        HasPlainPayloadFractions(head)) {
      size = PageSizeField(head + 16);
      old = true;
    }
  }
  WipeBuffer(head, sizeof head);
  if (size == 0) return SQLITE_OK;
  codec_->SetPageSize(size);
  if (page_.size() != size_t(size)) page_.assign(size_t(size), 0);
  oldLayout_ = old;
  geometryKnown_ = true;
  return SQLITE_OK;
}

int TCodecFile::StoredPageSize(Integer& Size) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  Size = 0;
  Byte head[HeaderSize];
  const int rc = RealRead(head, sizeof head, 0);
  if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  if (HasPlainPayloadFractions(head)) {
    Size = PageSizeField(head + 16);
    return SQLITE_OK;
  }
  if (!codec_) return SQLITE_OK;
  const int learnt = LearnGeometry();
  if (learnt == SQLITE_OK && geometryKnown_) Size = codec_->PageSize();
  return learnt;
}

int TCodecFile::CheckKey(const Byte** Header) {
  if (check_ == kcPassed) return SQLITE_OK;
  if (check_ == kcFailed) return SQLITE_NOTADB;
  if (check_ == kcRecheck) {
    // Page 1 as stored, byte for byte what passed under the keys in force: decrypted, it would
    // pass again with the same page size and layout. A re-key, a file replaced under another
    // key or without one, and a commit of a rollback journal all rewrite it.
    int rc = SQLITE_IOERR_SHORT_READ;
    if (passedKeys_ == keyChanges_ && !passed_.empty()) {
      stored_.resize(passed_.size());
      rc = RealRead(stored_.data(), Integer(stored_.size()), 0);
      if (rc == SQLITE_OK && stored_ == passed_) {
        codec_->SetPageSize(Integer(passed_.size()));
        if (page_.size() != passed_.size()) page_.assign(passed_.size(), 0);
        oldLayout_ = !passedHeader_.empty();
        geometryKnown_ = true;
        SetCheck(kcPassed);
        if (Header) *Header = oldLayout_ ? passedHeader_.data() : passed_.data();
        return SQLITE_OK;
      }
    }
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    SetCheck(kcUnchecked);
    geometryKnown_ = false;
  }
  sqlite3_int64 size = 0;
  int rc = RealFileSize(real_, size);
  if (rc != SQLITE_OK) return rc;
  // A new database: its first page will be written under this key. It is checked again once
  // the file has content.
  if (size == 0) return SQLITE_OK;
  // No database header yet (a new database whose first transaction wrote pages out of the cache
  // before page 1, or was cut short there): nothing in the file is under any key, and the
  // engine itself refuses a file without one once its journal, if any, is played back.
  Byte magic[PlainPrefix];
  rc = RealRead(magic, sizeof magic, 0);
  if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  if (!HasDatabaseMagic(magic)) return SQLITE_OK;
  rc = LearnGeometry();
  if (rc != SQLITE_OK) return rc;
  if (!geometryKnown_ || size < codec_->PageSize()) {
    SetCheck(kcFailed);
    return SQLITE_NOTADB;
  }
  const Integer pageSize = codec_->PageSize();
  stored_.resize(size_t(pageSize));
  rc = RealRead(stored_.data(), pageSize, 0);
  if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_NOTADB : rc;
  std::memcpy(page_.data(), stored_.data(), size_t(pageSize));
  if (!CodecTransform(codec_.get(), page_.data(), 1, CodecDecrypt)) {
    WipeBytes(page_);
    return SQLITE_IOERR_READ;
  }
  const bool sane = LooksLikePage1(page_.data(), pageSize);
  passed_.clear();
  WipeBytes(passedHeader_);
  passedHeader_.clear();
  if (sane && oldLayout_) passedHeader_.assign(page_.begin(), page_.begin() + HeaderSize);
  WipeBytes(page_);
  SetCheck(sane ? kcPassed : kcFailed);
  if (!sane) return SQLITE_NOTADB;
  // What passed, for the checks of the read transactions to come (see above).
  passed_.swap(stored_);
  passedKeys_ = keyChanges_;
  if (Header) *Header = oldLayout_ ? passedHeader_.data() : passed_.data();
  return SQLITE_OK;
}

void TCodecFile::SetCheck(TKeyCheck Check) {
  check_ = Check;
}

void TCodecFile::ReportStaleCache(void* Buffer, int Amount, sqlite3_int64 Offset) {
  if (!cacheStale_ || Offset != ChangeCounterOffset || Amount != ChangeCounterSize) return;
  static_cast<Byte*>(Buffer)[0] ^= 0xFF;
  cacheStale_ = false;
}

int TCodecFile::ReadPage(Byte* Into, UInt32 Page) {
  const Integer pageSize = codec_->PageSize();
  const sqlite3_int64 start = sqlite3_int64(Page - 1) * pageSize;
  int rc = RealRead(Into, pageSize, start);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // Past the end of the file a page reads as zeros; a page the file ends inside is damaged:
    // what there is of it cannot be decrypted.
    sqlite3_int64 size = 0;
    rc = RealFileSize(real_, size);
    if (rc != SQLITE_OK) return rc;
    return size > start ? SQLITE_CORRUPT : SQLITE_IOERR_SHORT_READ;
  }
  if (rc != SQLITE_OK) return rc;
  return CodecTransform(codec_.get(), Into, Page, CodecDecrypt) ? SQLITE_OK : SQLITE_IOERR_READ;
}

int TCodecFile::ReadPages(Byte* Buffer, int Amount, sqlite3_int64 Offset) {
  const Integer pageSize = codec_->PageSize();
  const sqlite3_int64 end = Offset + Amount;
  bool shortRead = false;
  for (sqlite3_int64 pos = Offset; pos < end;) {
    const UInt32 page = UInt32(pos / pageSize + 1);
    const sqlite3_int64 within = pos - sqlite3_int64(page - 1) * pageSize;
    const Integer n = Integer(std::min<sqlite3_int64>(end - pos, pageSize - within));
    Byte* dest = Buffer + (pos - Offset);
    int rc;
    if (within == 0 && n == pageSize) {
      rc = ReadPage(dest, page);
    } else {
      rc = ReadPage(page_.data(), page);
      std::memcpy(dest, page_.data() + within, size_t(n));
    }
    if (rc == SQLITE_IOERR_SHORT_READ)
      shortRead = true;
    else if (rc != SQLITE_OK)
      return rc;
    pos += n;
  }
  return shortRead ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int TCodecFile::Read(void* Buffer, int Amount, sqlite3_int64 Offset) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  if (!codec_ || Offset + Amount <= PlainPrefix) return RealRead(Buffer, Amount, Offset);
  // The header read of an open comes before any lock, while another connection may be writing
  // page 1: the key is checked once the file is locked.
  const bool unlockedHeader = lock_ == SQLITE_LOCK_NONE && Offset + Amount <= HeaderSize;
  const Byte* header = nullptr;
  int rc = unlockedHeader ? SQLITE_OK : CheckKey(&header);
  if (rc == SQLITE_OK) rc = LearnGeometry();
  if (rc != SQLITE_OK) return rc;
  const bool inHeader = Offset + Amount <= HeaderSize;
  if (header && inHeader)
    // The engine's look at the file-change counter as a read transaction starts: page 1 as the
    // key check has just read it holds the answer.
    std::memcpy(Buffer, header + Offset, size_t(Amount));
  else if (codec_->ReadKey().empty() || !geometryKnown_ || (inHeader && !oldLayout_))
    rc = RealRead(Buffer, Amount, Offset);
  else
    rc = ReadPages(static_cast<Byte*>(Buffer), Amount, Offset);
  if (rc == SQLITE_OK) ReportStaleCache(Buffer, Amount, Offset);
  return rc;
}

int TCodecFile::WritePages(const Byte* Buffer, int Amount, sqlite3_int64 Offset) {
  const Integer pageSize = codec_->PageSize();
  const sqlite3_int64 end = Offset + Amount;
  for (sqlite3_int64 pos = Offset; pos < end;) {
    const UInt32 page = UInt32(pos / pageSize + 1);
    const sqlite3_int64 start = sqlite3_int64(page - 1) * pageSize;
    const sqlite3_int64 within = pos - start;
    const Integer n = Integer(std::min<sqlite3_int64>(end - pos, pageSize - within));
    const Byte* source = Buffer + (pos - Offset);
    if (within != 0 || n != pageSize) {
      // Part of a page: the rest of it as it stands (nothing past the end of the file).
      int rc = ReadPage(page_.data(), page);
      if (rc == SQLITE_IOERR_SHORT_READ)
        std::memset(page_.data(), 0, page_.size());
      else if (rc != SQLITE_OK)
        return rc;
      std::memcpy(page_.data() + within, source, size_t(n));
      source = page_.data();
    }
    const void* image =
        CodecTransform(codec_.get(), const_cast<Byte*>(source), page, CodecEncryptFile);
    if (!image) return SQLITE_IOERR_WRITE;
    int rc = RealWrite(image, pageSize, start);
    if (rc != SQLITE_OK) return rc;
    if (page == 1) oldLayout_ = false;
    // Page 1 under the write key, or a page of a file that held no database (the key check
    // passed or found nothing to check): the file is under this key.
    SetCheck(kcPassed);
    pos += n;
  }
  return SQLITE_OK;
}

int TCodecFile::Write(const void* Buffer, int Amount, sqlite3_int64 Offset) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  if (!codec_) return RealWrite(Buffer, Amount, Offset);
  int rc = CheckKey();
  if (rc != SQLITE_OK) return rc;
  if (codec_->WriteKey().empty()) return RealWrite(Buffer, Amount, Offset);
  const Byte* data = static_cast<const Byte*>(Buffer);
  if (Offset == 0 && Amount >= 18) {
    // The header being written names the page size.
    const Integer size = PageSizeField(data + 16);
    if (size) {
      codec_->SetPageSize(size);
      if (page_.size() != size_t(size)) page_.assign(size_t(size), 0);
      geometryKnown_ = true;
    }
  }
  if (!geometryKnown_) {
    rc = LearnGeometry();
    if (rc != SQLITE_OK) return rc;
  }
  if (!geometryKnown_) {
    // No header names the page size yet: a new database whose first transaction outgrows the
    // cache writes pages before page 1. The engine writes its database file in whole pages.
    if (!IsPageSize(Amount) || Offset % Amount != 0) return SQLITE_IOERR_WRITE;
    codec_->SetPageSize(Amount);
    page_.assign(size_t(Amount), 0);
    oldLayout_ = false;
    geometryKnown_ = true;
  }
  return WritePages(data, Amount, Offset);
}

int TCodecFile::Truncate(sqlite3_int64 Size) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  if (codec_) {
    int rc = CheckKey();
    if (rc != SQLITE_OK) return rc;
  }
  return real_->pMethods->xTruncate(real_, Size);
}

int TCodecFile::Lock(int Level) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  int rc = real_->pMethods->xLock(real_, Level);
  if (rc != SQLITE_OK) return rc;
  if (codec_ && lock_ == SQLITE_LOCK_NONE && Level >= SQLITE_LOCK_SHARED) {
    // Another connection may have changed the file while we held no lock: the key is checked
    // again at the first access.
    geometryKnown_ = false;
    if (check_ == kcPassed) SetCheck(kcRecheck);
  }
  lock_ = Level;
  return SQLITE_OK;
}

int TCodecFile::Unlock(int Level) {
  std::lock_guard<TCriticalSection> guard(stateLock_);
  int rc = real_->pMethods->xUnlock(real_, Level);
  if (rc == SQLITE_OK) lock_ = Level;
  return rc;
}

int TCodecFile::FileControl(int Op, void* Arg) {
  if (Op == SQLITE_FCNTL_PRAGMA) {
    int rc = CodecPragmaHook(*this, static_cast<char**>(Arg));
    if (rc != SQLITE_NOTFOUND) return rc;
  }
  return real_->pMethods->xFileControl(real_, Op, Arg);
}

int TCodecFile::Fetch(sqlite3_int64 Offset, int Amount, void** Pointer) {
  // A mapped page would bypass decryption.
  if (HasKey()) {
    *Pointer = nullptr;
    return SQLITE_OK;
  }
  const sqlite3_io_methods* m = real_->pMethods;
  if (m->iVersion < 3 || !m->xFetch) {
    *Pointer = nullptr;
    return SQLITE_OK;
  }
  return m->xFetch(real_, Offset, Amount, Pointer);
}
