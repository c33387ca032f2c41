#pragma once
// The page codec of the linked engine: database pages are encrypted on their way to the file and
// decrypted on their way back, by the value encryptor in its header-less page form.
//
// Stored page format (every encrypted database depends on it, so it never changes):
// - page 1: bytes 0 to 99 (the database header) plain, bytes 100 to the end encrypted;
// - every other page: encrypted whole;
// - the encrypted region has the length of the plain one, no byte of the page is reserved;
// - each region is CBC under an all-zero IV with the encryptor's tail rule, RC4 keyed anew per
//   page; the cipher key comes from the key text as the encryptor's password;
// - read only: an older page 1 whose bytes 16 to the end are encrypted, recognised by bytes 21
//   to 23 (64, 32, 32 in every database header) not being plain. Page 1 is always written in the
//   current layout.
//
// The engine has no codec interface of its own, so the codec reaches the pages through a VFS
// (LiteStatic_Vfs.h): the object of each main database file owns its TSQLiteCodec, the pragmas
// reach it as SQLITE_FCNTL_PRAGMA, and the key entry points find it through
// SQLITE_FCNTL_FILE_POINTER. The codec state of each file has a lock of its own
// (TCodecFile::StateLock), so that connections on different threads transform their pages at
// the same time.

#include <memory>
#include <string_view>

#include <sqlite3.h>

#include "crypto/NyEncryption.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "sqlite/LiteConsts.h"

// What CodecTransform does with a page.
inline constexpr Integer CodecDecrypt = 3;         // read from the database file or the log
inline constexpr Integer CodecEncryptFile = 6;     // on its way to the database file or the log
inline constexpr Integer CodecEncryptJournal = 7;  // on its way to a rollback or statement journal

// The codec state of one schema: the algorithm, the two keys (the key the file's pages are in,
// and the key pages are written with, which differ only while a re-key runs), the two
// encryptors (made on first use, kept with their key schedule) and two page buffers. An empty
// key passes pages through unchanged. Keys, buffers and encryptors are wiped when replaced and
// when the codec is destroyed. It has no lock: it is used under the lock of the file that owns
// it.
class TSQLiteCodec : public TObject {
  NY_CLASS(TSQLiteCodec, TObject)
 public:
  TSQLiteCodec(std::string_view ReadKey, std::string_view WriteKey,
               TLiteEncryptionAlgorithm Algorithm);
  TSQLiteCodec(const TSQLiteCodec&) = delete;
  TSQLiteCodec& operator=(const TSQLiteCodec&) = delete;
  ~TSQLiteCodec() override;

  // Nothing when unchanged; otherwise both buffers take the new size.
  void SetPageSize(Integer Size);
  void SetReadKey(std::string_view Key);
  void SetWriteKey(std::string_view Key);

  Integer PageSize() const { return pageSize_; }
  const AnsiString& ReadKey() const { return readKey_; }
  const AnsiString& WriteKey() const { return writeKey_; }
  TLiteEncryptionAlgorithm Algorithm() const { return algorithm_; }
  bool HasKey() const { return !readKey_.empty() || !writeKey_.empty(); }

  // Decrypts Length bytes at Data in place under the read key; false when
  // there is no read key or the encryptor rejects the data. Any length: the codec uses it for
  // page regions and for the page-size probe of an older page 1.
  bool DecryptRegion(Byte* Data, UInt32 Length);
  // A page image of Size bytes (the page size a journal or log names, which may differ from
  // the file's while the page size changes) transformed in place as CodecTransform would
  // (Operation picks the direction and the key), page 1 from byte 100. False when the cipher
  // fails; true and nothing done without that key.
  bool TransformImage(Byte* Data, Integer Size, UInt32 Page, Integer Operation);

 private:
  friend void* CodecTransform(TSQLiteCodec* Codec, void* Data, UInt32 Page, Integer Operation);

  // The encryptor of one side, made with the codec's algorithm in the page form.
  TNyEncryptor& Encryptor(std::unique_ptr<TNyEncryptor>& Side);
  // The encryptor of an encrypting Operation with its key set: the write side for the file, the
  // read side for a journal; nil when that side has no key (the page stays plain).
  TNyEncryptor* EncryptingSide(Integer Operation);
  // Length bytes at Data encrypted by Side into Out, which may be Data; false when the cipher
  // answers another length.
  static bool EncryptRegion(TNyEncryptor& Side, const Byte* Data, UInt32 Length, Byte* Out);

  Integer pageSize_ = 0;
  TBytes readBuffer_;   // page 1 while it is decrypted (the older layout needs the original)
  TBytes writeBuffer_;  // the encrypted image of the page being written
  std::unique_ptr<TNyEncryptor> readEncryptor_;
  std::unique_ptr<TNyEncryptor> writeEncryptor_;
  AnsiString readKey_;
  AnsiString writeKey_;
  TLiteEncryptionAlgorithm algorithm_;
};

// The page transform. CodecDecrypt decrypts the page in place under the read
// key and answers Data; CodecEncryptFile encrypts it under the write key, CodecEncryptJournal
// under the read key (a journal keeps the pages in the key the file had before the transaction),
// into the codec's write buffer, which it answers; the page itself stays plain. Without that
// key the page is answered unchanged. Answers nullptr when the cipher fails (or PageSize is 0).
void* CodecTransform(TSQLiteCodec* Codec, void* Data, UInt32 Page, Integer Operation);

// Bytes 21 to 23 of every database header, the payload fractions, are fixed at 64, 32, 32: so
// they show whether page 1 is stored in the older layout.
inline bool HasPlainPayloadFractions(const Byte* Page) {
  return Page[21] == 64 && Page[22] == 32 && Page[23] == 32;
}

// The algorithm that the value of "PRAGMA encryption" names, compared upper-cased; leDefault for
// any other text and for none.
TLiteEncryptionAlgorithm AlgorithmFromName(const char* Value);

// The bytes of a hex key text, two digits per byte, the first 80 digits (40 bytes) of a longer
// one. False, with Key empty, for a text that is not an even number of hex digits.
bool DecodeHexKey(std::string_view Text, AnsiString& Key);

// The key entries of the entry table in Direct mode, with the signatures of the engine functions
// they stand for. The schema name "main", an empty name and none mean the main database; a name
// that is not open answers SQLITE_ERROR with nothing done. A negative length runs to the
// terminating zero. A key is bytes, any bytes (a BLOB key): the key derivation reads its UTF-8
// as UTF-16, each byte that is no part of a UTF-8 character as a character of its own. A
// non-empty key for a schema whose algorithm was not chosen ("PRAGMA encryption=") raises
// "Encryption algorithm not specified"; for a database without a file of the codec, what it is
// (SEncryptionWithoutFile, SEncryptionOtherVfs). The key is set at once, and whether it is the
// right one shows at the first read; where the engine holds the file already it is checked at
// once (TCodecFile::GiveKeys): one that does not open the file answers SQLITE_NOTADB, another
// than the one in force inside a write transaction SQLITE_MISUSE, nothing changed, the
// connection's error saying why.
int LiteCodecKey(sqlite3* Db, const void* Key, int KeyLength);
int LiteCodecKeyV2(sqlite3* Db, const char* DbName, const void* Key, int KeyLength);
// Re-keying: every page of the schema is rewritten under the new key in one write transaction
// (LiteEngine.h), after the current key was checked (SQLITE_NOTADB when it is wrong, nothing
// written); a failure keeps the old key for reading and writing. An empty key leaves the file
// plain; a plain schema takes a key once its algorithm is chosen, else a non-empty key raises
// "Encryption algorithm not specified". Refused keys raise as for the key entries; the result
// is the engine's code, with the connection's error saying why (SQLITE_MISUSE while a statement
// runs or a transaction is open, which goes on as it was). In WAL
// mode the log is checkpointed and removed first and the pages are rewritten through a rollback
// journal, so that a crash at any point leaves the file and its journal or log under one key:
// SQLITE_BUSY, nothing changed, while another connection has the file open.
int LiteCodecRekey(sqlite3* Db, const void* Key, int KeyLength);
int LiteCodecRekeyV2(sqlite3* Db, const char* DbName, const void* Key, int KeyLength);

// The algorithm of the codec of schema DbName of Db (names as for the key entries), or
// leDefault when the schema has none or is not open.
TLiteEncryptionAlgorithm LiteCodecSchemaAlgorithm(sqlite3* Db, const char* DbName);

// For a prepared VACUUM ... INTO: IsVacuumInto, and the algorithm and key of the schema it
// copies (leDefault and no key for a plain one). For any other statement leDefault.
TLiteEncryptionAlgorithm LiteCodecVacuumIntoKey(sqlite3* Db, sqlite3_stmt* Statement,
                                                AnsiString& Key, bool& IsVacuumInto);

// What the next main database file that this thread opens takes, while the scope lives: the
// engine opens the file and reads its schema in one call (a connection's open, an ATTACH), so
// the key must be there before. With KeyGiven (the KEY of an ATTACH), the file takes Key under
// Algorithm; without, the key of its URI parameters "hexkey" (when not empty), "key" or
// "textkey", if any, under Algorithm. An empty key leaves the file plain. A key that cannot be
// applied (no algorithm: leDefault, a "hexkey" that is not an even
// number of hex digits) fails the open, rather than the file being written plain, and Refusal
// tells why; a refused file that did not exist is not created. Only engine calls may run inside a
// scope (the URI parameters are read from the name the engine hands the VFS); outside any scope
// they are not read. Scopes nest, the innermost one applies, to one file.
class TCodecOpenScope {
 public:
  TCodecOpenScope(TLiteEncryptionAlgorithm Algorithm, std::string_view Key, bool KeyGiven);
  TCodecOpenScope(const TCodecOpenScope&) = delete;
  TCodecOpenScope& operator=(const TCodecOpenScope&) = delete;
  ~TCodecOpenScope();

  // Without KeyGiven: a file whose URI names no key parameter takes Key (a copy that VACUUM
  // INTO writes keeps the key of what it copies).
  void InheritKey(std::string_view Key);
  // A file that does not exist yet and would be created without a key is refused
  // (SEncryptionKeyEmptyForNewDatabase) before anything is created: the caller named an
  // algorithm, so a plain file would not be what it asked for.
  void RefusePlainCreate() { refusePlainCreate_ = true; }

  // The message of a refused key (SEncryptionAlgorithmNotSpecified, SInvalidKeyValue,
  // SEncryptionKeyEmptyForNewDatabase), or nullptr.
  const char* Refusal() const { return refusal_; }
  // Whether a file took what the scope holds.
  bool Used() const { return used_; }

  // The codec VFS: the scope of this thread that a main database file being opened takes,
  // marked used; nullptr when there is none, or it was used.
  static TCodecOpenScope* Take();
  TLiteEncryptionAlgorithm Algorithm() const { return algorithm_; }
  bool KeyGiven() const { return keyGiven_; }
  const AnsiString& Key() const { return key_; }
  bool HasInheritedKey() const { return hasInheritedKey_; }
  const AnsiString& InheritedKey() const { return inheritedKey_; }
  bool RefusesPlainCreate() const { return refusePlainCreate_; }
  void Refuse(const char* Message) { refusal_ = Message; }

 private:
  TLiteEncryptionAlgorithm algorithm_;
  AnsiString key_;
  AnsiString inheritedKey_;
  bool keyGiven_;
  bool hasInheritedKey_ = false;
  bool refusePlainCreate_ = false;
  bool used_ = false;
  const char* refusal_ = nullptr;
  TCodecOpenScope* outer_;
};

// The backup step of the entry table in Direct mode: a step whose source and destination page
// sizes differ fails with SQLITE_READONLY when the destination has a codec (its pages would be
// written under a layout the codec does not hold); otherwise the engine's step.
int LiteCodecBackupStep(sqlite3_backup* Backup, int Pages);
