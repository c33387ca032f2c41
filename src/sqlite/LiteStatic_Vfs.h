#pragma once
// The codec VFS: a layer over the engine's default unix VFS, registered as the default VFS of
// the linked engine, through which every database of our connections is opened.
//
// - A main database file (of the main schema or an attached one) gets a TCodecFile, which owns
//   the schema's codec once an algorithm is chosen and maps every read and write onto whole
//   pages of the file's own page size: a read that covers part of a page (a header read, an
//   overflow read straight from a page start) decrypts the whole page and copies the slice; a
//   write of part of a page is a read-modify-write. A file with a key is never memory-mapped.
// - The key is checked on first access after it was given, and again at the start of every
//   read transaction: page 1 is decrypted and its b-tree header must be sane (a file without a
//   database header yet, a new one, has nothing to check). Page 1 as stored, the same byte for
//   byte as when it last passed under the same keys, passes without being decrypted again. A
//   key given while the engine holds the file (WAL mode, exclusive locking, a transaction),
//   which would not look at it again, is checked at once and refused when it does not open the
//   file. A file that fails answers "file is not a database" and refuses every read and write
//   of its pages, its journal's and its log's, every truncation and the deletion of its journal
//   or log until another key is given, so a wrong key never damages the database.
// - The rollback journal and the write-ahead log of a file with a key hold their page images
//   encrypted (see TSideFile); before the engine recovers from either, page 1's image in it must
//   show the key right (CheckSide). The log's shared-memory index holds no page data and stays
//   plain.
// - Temporary files (temporary databases and their journals, statement journals, sorter and
//   transient files) are encrypted with a key of their own, drawn at random when the file is
//   opened and kept only in memory, and are never memory-mapped: they may hold pages of an
//   encrypted database.
//
// The file objects belong to the engine's file handles: made by xOpen, freed by xClose. The
// engine calls a file from one thread at a time (its connection's, or under the engine's lock
// of a shared cache), but the key entry points of connections that share a cache reach it from
// theirs: each main file's codec state, and its journal's and log's use of it, is under the
// file's own lock (StateLock), held for one I/O call or one key change at a time and never
// across a call into the engine. The only process-wide lock is that of the list of open files,
// taken when a file opens or closes and when the engine deletes a file by name.

#include <atomic>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "rtl/System.h"
#include "sqlite/LiteStatic.h"

inline constexpr const char* CodecVfsName = "lite-codec";

// Registers the codec VFS as the engine's default, once in the process (later calls do
// nothing). Raises when the engine refuses it.
void CodecVfsInit();

class TSideFile;

// The main database file of one schema as the codec VFS opened it.
class TCodecFile {
 public:
  TCodecFile(sqlite3_file* Real, const char* Name);
  TCodecFile(const TCodecFile&) = delete;
  TCodecFile& operator=(const TCodecFile&) = delete;
  ~TCodecFile();

  // The lock of the codec state (re-entrant); the methods below take it themselves.
  TCriticalSection& StateLock() const { return stateLock_; }
  // The schema's codec; none until an algorithm is chosen. Under StateLock(): a re-key to no
  // key frees it.
  TSQLiteCodec* Codec() const { return codec_.get(); }
  bool HasCodec() const;
  bool HasKey() const;
  // The codec's algorithm, leDefault without one.
  TLiteEncryptionAlgorithm Algorithm() const;
  // A copy of the read key (empty without a codec); the caller wipes it.
  AnsiString CurrentReadKey() const;
  // Goes up with every change of the algorithm or of either key: a connection pool tells by it
  // that a connection's keys are no longer those it connected with. Any thread.
  UInt32 KeyChanges() const { return keyChanges_.load(); }

  // "PRAGMA encryption=": attaches a codec with empty keys. A codec without keys keeps its
  // algorithm. A schema with a key raises SEncryptionAlreadyKeyed and keeps everything.
  void ChooseAlgorithm(TLiteEncryptionAlgorithm Algorithm);
  // Both keys; the file is checked again at its next access and the engine's cached pages are
  // reported stale at the next read transaction. Needs a codec. For a file that is opening.
  void SetKeys(std::string_view Key);
  // Both keys, given to an open connection: nothing when they are the keys in force. While the
  // engine holds a lock on the file (WAL mode, exclusive locking, an open transaction) it trusts
  // what it cached and would not look at the file again before it writes, so the key is checked
  // against the file (or its log) at once, and one that does not open it answers SQLITE_NOTADB
  // with everything left as it was; without a lock, as SetKeys (checked at the next access).
  // Writing (a transaction writes to the file) refuses another key: SQLITE_MISUSE. Needs a
  // codec.
  int GiveKeys(std::string_view Key, bool Writing);
  // One side of a re-key: the write key while the pages are rewritten (or restored when that
  // failed), the read key once they are; the engine's cache stays valid. Nothing without a
  // codec.
  void SetWriteKey(std::string_view Key);
  void SetReadKey(std::string_view Key);
  // A re-key to no key: the file is plain from then on.
  void DropCodec();
  // The page size that the file's stored header names (an older page 1 read through the
  // codec); 0 for a file without one.
  int StoredPageSize(Integer& Size);

  // The io methods, each answering an engine result code (never raising SQLite's way: the
  // callers catch).
  int Read(void* Buffer, int Amount, sqlite3_int64 Offset);
  int Write(const void* Buffer, int Amount, sqlite3_int64 Offset);
  int Truncate(sqlite3_int64 Size);
  int Lock(int Level);
  int Unlock(int Level);
  int FileControl(int Op, void* Arg);
  int Fetch(sqlite3_int64 Offset, int Amount, void** Pointer);

  sqlite3_file* Real() const { return real_; }
  // The engine's handle of the file.
  sqlite3_file* Handle() const;
  const AnsiString& Name() const { return name_; }

  // The side files of this file's pager.
  void AttachSide(TSideFile* Side, bool IsJournal, const char* SideName);
  void DetachSide(TSideFile* Side);
  // The fence before the engine recovers from a journal or a log, when it opens one. A
  // journal: the image of page 1 in it (the file's own page 1 may be half written) must decrypt
  // under the read key to a sane page 1, or, for a file without a key, be one as stored (the
  // checksums of journals and logs cover the plaintext: recovery without the right key would
  // cut a journal short). A log: the file's page 1 must be sane under the read key (as stored
  // without one), or else the newest page 1 among the log's frames that recovery keeps under
  // that key (the checksum chain holds, up to the last commit frame); a log and its file are
  // always under one key, since a re-key in WAL mode removes the log first. A wrong key would
  // otherwise index an empty log, and the connection's close would delete it. A key that fails
  // fails the file's key check as well. SQLITE_NOTADB when it does not hold, nothing changed.
  int CheckSide(TSideFile& Side);
  // The key check, for the journal and the log before they read or write pages.
  int CheckKeyOfSide();
  // Answers true with Result set when the deletion of Name concerns this file's journal or log.
  // Any thread, without the file's lock: another connection's deletion of its own files looks
  // at every open file.
  bool DeleteSide(const char* Name, int& Result) const;

 private:
  // kcRecheck: passed, and to be checked again (the file may have changed since).
  enum TKeyCheck : Byte { kcUnchecked, kcPassed, kcFailed, kcRecheck };

  int RealRead(void* Buffer, int Amount, sqlite3_int64 Offset);
  int RealWrite(const void* Buffer, int Amount, sqlite3_int64 Offset);
  // Page size and layout of page 1 from the stored header (decrypting an older page 1); leaves
  // them unknown for a file without a valid header.
  int LearnGeometry();
  // The key check of the file (see above); SQLITE_NOTADB once it failed. The one fence: every
  // access to the file's pages, its journal's and its log's passes it first. Checked again, a
  // file whose stored page 1 is the one that passed under the keys in force passes at the cost
  // of reading it. Header, when given, is set to the database header of page 1 (decrypted in
  // the older layout) as the check has just read it.
  int CheckKey(const Byte** Header = nullptr);
  // The key check of a file with a log: its page 1, or else the newest one the log keeps.
  int CheckWithLog(TSideFile& Log);
  // The check of the image of page 1 that a journal or log holds, decrypted.
  int CheckImage(TBytes& Image);
  // The file's page 1 as stored, for a file without a key: SQLITE_NOTADB when it is whole and
  // not a sane page 1.
  int CheckStoredPage1();
  void SetCheck(TKeyCheck Check);
  // Page Page into Into, decrypted; SQLITE_IOERR_SHORT_READ for a page not wholly in the file,
  // which is left as read.
  int ReadPage(Byte* Into, UInt32 Page);
  int ReadPages(Byte* Buffer, int Amount, sqlite3_int64 Offset);
  int WritePages(const Byte* Buffer, int Amount, sqlite3_int64 Offset);
  // The first read of the file-change counter after a key change answers it altered, so that
  // the engine drops the pages it cached under the old key.
  void ReportStaleCache(void* Buffer, int Amount, sqlite3_int64 Offset);

  sqlite3_file* real_;  // the unix file, in the same allocation as the engine's handle
  AnsiString name_;
  mutable TCriticalSection stateLock_;
  std::unique_ptr<TSQLiteCodec> codec_;
  int lock_ = SQLITE_LOCK_NONE;
  bool geometryKnown_ = false;
  bool oldLayout_ = false;                     // page 1 stored encrypted from byte 16
  std::atomic<TKeyCheck> check_{kcUnchecked};  // written under stateLock_
  bool cacheStale_ = false;
  TBytes page_;  // one page for partial reads and writes and for the key check
  // Page 1 as stored when the key check last passed, with the count of key changes then and,
  // for the older layout, its database header decrypted; and the page as the check reads it
  // again.
  TBytes passed_;
  UInt32 passedKeys_ = 0;
  TBytes passedHeader_;
  TBytes stored_;
  // The pager's name buffers of the journal and the log, as xOpen received them: the engine
  // deletes them by the same pointers.
  std::atomic<const char*> journalName_{nullptr};
  std::atomic<const char*> walName_{nullptr};
  std::vector<TSideFile*> sides_;  // open journals and logs; not owned
  std::atomic<UInt32> keyChanges_{0};
};

// The main database file of File when it is one of ours, else nullptr.
TCodecFile* CodecFileOf(sqlite3_file* File);

// The pragma hook of a main database file: "encryption" and the key and re-key pragmas.
// SQLITE_NOTFOUND for every pragma it leaves to the engine;
// otherwise the result code, with Args[0] set (sqlite3_mprintf) to the single result row or the
// error message.
int CodecPragmaHook(TCodecFile& File, char** Args);

// What a main database file named Name takes when it is opened with Flags (see
// TCodecOpenScope): the scope's key, or its URI's, or the one the scope hands on, with the
// scope's algorithm; found before the file is opened, so that a refusal creates nothing.
// SQLITE_CANTOPEN when the key was refused.
int ResolveOpenKey(const char* Name, int Flags, AnsiString& Key,
                   TLiteEncryptionAlgorithm& Algorithm);
// The file takes Key under Algorithm; nothing for an empty key.
int ApplyOpenKey(TCodecFile& File, std::string_view Key, TLiteEncryptionAlgorithm Algorithm);
// Whether the engine's default unix VFS finds a file named Name.
bool NyFileExists(const char* Name);
