#include "sqlite/LiteStatic.h"

#include <cstring>
#include <mutex>
#include <new>

#include "access/MqConsts.h"
#include "crypto/NyCryptoUtils.h"
#include "memdata/MemData_Types.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteEngine.h"
#include "sqlite/LiteStatic_Vfs.h"

NY_CLASS_IMPL(TSQLiteCodec, TObject)

namespace {

constexpr Integer Page1Offset = 100;    // page 1 is encrypted from here
constexpr Integer OldPage1Offset = 16;  // and was, in the older layout, from here

void WipeString(AnsiString& s) {
  if (!s.empty()) WipeBuffer(s.data(), s.size());
  s.clear();
}

void Assign(AnsiString& target, std::string_view value) {
  WipeString(target);
  target.assign(value);
}

// The encryptor of the page form. A key is bytes (a BLOB key may hold any); its UTF-8 text is
// what the key derivation reads as UTF-16. A byte that is no part of a UTF-8 character counts as
// a character of its own, U+DC00 plus the byte (a lone surrogate, which no UTF-8 text decodes
// to), so that no two keys fold into one.
class TCodecEncryptor : public TNyEncryptor {
 protected:
  TBytes PasswordBytes() const override {
    const AnsiString& key = Password();
    TBytes out;
    out.reserve(key.size() * 2);
    auto unit = [&out](UInt32 u) {
      out.push_back(Byte(u & 0xFF));
      out.push_back(Byte(u >> 8));
    };
    for (size_t i = 0; i < key.size();) {
      const size_t start = i;
      const Int32 cp = RtlDecodeUtf8(key.data(), key.size(), i);
      if (cp < 0) {
        for (size_t k = start; k < i; ++k) unit(0xDC00 | Byte(key[k]));
      } else if (cp >= 0x10000) {
        unit(0xD800 | UInt32(cp - 0x10000) >> 10);
        unit(0xDC00 | (UInt32(cp - 0x10000) & 0x3FF));
      } else {
        unit(UInt32(cp));
      }
    }
    return out;
  }
};

// Names of pragmas and algorithms, which the engine hands over as it got them (or as none).
bool SameName(const char* a, std::string_view b) {
  return a && SameText(a, b);
}

// The key text of an entry point's arguments; a negative length runs to the zero.
AnsiString KeyText(const void* key, int length) {
  if (!key) return {};
  const char* p = static_cast<const char*>(key);
  return length < 0 ? AnsiString(p) : AnsiString(p, size_t(length));
}

// A key for a schema whose main file the codec does not hold: say why it cannot take one.
[[noreturn]] void RefuseKeyWithoutCodecFile(sqlite3* db, const char* schema) {
  const char* name = db && schema ? sqlite3_db_filename(db, schema) : nullptr;
  throw Exception(!name || !*name ? SEncryptionWithoutFile : SEncryptionOtherVfs);
}

// The message of a key step's result code.
const char* KeyRefusal(sqlite3* db, int rc) {
  switch (rc) {
    case SQLITE_NOTADB:
      return SKeyDoesNotOpenDatabase;
    case SQLITE_MISUSE:
      return db && !sqlite3_get_autocommit(db) ? SKeyChangeInTransaction : SKeyChangeWhileReading;
    default:
      return sqlite3_errstr(rc);
  }
}

// The codec's key step of one schema (index Index of Db): both keys, checked at once when the
// engine holds the file (TCodecFile::GiveKeys). See LiteCodecKeyV2 for what raises; a key
// refused for its result code answers that code.
int CodecKey(sqlite3* db, int index, TCodecFile* file, std::string_view key) {
  if (!file) {
    if (key.empty()) return SQLITE_OK;
    RefuseKeyWithoutCodecFile(db, index >= 0 ? sqlite3_db_name(db, index) : nullptr);
  }
  std::lock_guard<TCriticalSection> guard(file->StateLock());
  // No key: a codec passes pages through again; a schema without one has nothing to change.
  if (key.empty() && !file->Codec()) return SQLITE_OK;
  if (!file->Codec()) throw Exception(SEncryptionAlgorithmNotSpecified);
  return file->GiveKeys(key, db && index >= 0 && NyEngineSchemaWriting(db, index));
}

// The read side of a re-key, once its commit has put every page under the new key: run by the
// engine before it lets a connection that shares the cache read again, so that none reads a
// page of the new key under the old one.
struct TRekeyCommit {
  TCodecFile* File;
  std::string_view Key;
  bool Committed = false;

  void Apply() {
    if (Key.empty())
      File->DropCodec();
    else
      File->SetReadKey(Key);
  }
  static int Run(void* arg) noexcept {
    auto& c = *static_cast<TRekeyCommit*>(arg);
    c.Committed = true;
    try {
      c.Apply();
      return SQLITE_OK;
    } catch (...) {
      return SQLITE_NOMEM;
    }
  }
};

// The re-key of one schema: the current key is checked first (the transaction reads page 1
// under it), every page is rewritten under the new key in one write transaction, and a failure
// puts the write key back before the rollback, so that the file never mixes keys. In WAL mode
// the log is emptied and removed first and the pages go through a rollback journal: the log and
// the file are then always under one key, which is what the fence of a log (CheckSide) relies
// on. The file's lock is taken for each key change only, never across the engine's calls: a
// connection that shares the file's cache holds the engine's lock of it while it reads.
int CodecRekey(sqlite3* db, int index, TCodecFile* file, std::string_view key) {
  if (!file || !file->HasCodec()) {
    // A plain schema is encrypted by choosing the algorithm first.
    if (key.empty()) return SQLITE_OK;
    if (!file) RefuseKeyWithoutCodecFile(db, index >= 0 ? sqlite3_db_name(db, index) : nullptr);
    throw Exception(SEncryptionAlgorithmNotSpecified);
  }
  if (!db || index < 0) return SQLITE_ERROR;
  unsigned char spill = 0;
  int leftWal = 0;
  int rc = NyEngineBeginRewrite(db, index, &spill, &leftWal);
  // Refused inside a transaction: that transaction is the caller's, and goes on.
  if (rc == SQLITE_MISUSE) return rc;
  if (rc != SQLITE_OK) {
    NyEngineEndRewrite(db, index, 0, spill, leftWal, nullptr, nullptr);
    return rc;
  }
  AnsiString old = file->CurrentReadKey();
  TWipeOnExit wipeOld(old);
  TRekeyCommit commit{file, key};
  try {
    file->SetWriteKey(key);
    rc = NyEngineRewritePages(db, index);
    if (rc == SQLITE_OK)
      rc = NyEngineEndRewrite(db, index, 1, spill, leftWal, TRekeyCommit::Run, &commit);
    if (rc != SQLITE_OK && !commit.Committed) {
      file->SetWriteKey(old);
      NyEngineEndRewrite(db, index, 0, spill, leftWal, nullptr, nullptr);
    }
  } catch (...) {
    file->SetWriteKey(old);
    NyEngineEndRewrite(db, index, 0, spill, leftWal, nullptr, nullptr);
    throw;
  }
  if (!commit.Committed) return rc;
  // The pages are under the new key: a read side that could not follow at once follows now.
  if (rc != SQLITE_OK) commit.Apply();
  return SQLITE_OK;
}

// The codec file of a schema of Db by the entry points' naming rules; found is false when the
// schema is not open.
TCodecFile* SchemaFile(sqlite3* db, const char* dbName, const char*& schema, bool& found) {
  schema = !dbName || !*dbName || SameName(dbName, "MAIN") ? "main" : dbName;
  sqlite3_file* file = nullptr;
  found = sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
          file != nullptr;
  return found ? CodecFileOf(file) : nullptr;
}

// A result row or an error message of a pragma, as the engine frees it.
int PragmaAnswer(char** args, int rc, const char* text) {
  args[0] = sqlite3_mprintf("%s", text);
  if (!args[0]) return SQLITE_NOMEM;
  return rc;
}

enum TKeyPragma : Byte { kpNone, kpKey, kpHexKey, kpTextKey, kpRekey, kpHexRekey };

TKeyPragma KeyPragmaOf(const char* name) {
  if (SameName(name, "KEY")) return kpKey;
  if (SameName(name, "HEXKEY")) return kpHexKey;
  if (SameName(name, "TEXTKEY")) return kpTextKey;
  if (SameName(name, "REKEY") || SameName(name, "TEXTREKEY")) return kpRekey;
  if (SameName(name, "HEXREKEY")) return kpHexRekey;
  return kpNone;
}

}  // namespace

// --- TSQLiteCodec ---

TSQLiteCodec::TSQLiteCodec(std::string_view ReadKey, std::string_view WriteKey,
                           TLiteEncryptionAlgorithm Algorithm)
    : algorithm_(Algorithm) {
  SetReadKey(ReadKey);
  SetWriteKey(WriteKey);
}

TSQLiteCodec::~TSQLiteCodec() {
  WipeString(readKey_);
  WipeString(writeKey_);
  WipeBytes(readBuffer_);
  WipeBytes(writeBuffer_);
}

void TSQLiteCodec::SetPageSize(Integer Size) {
  if (Size == pageSize_) return;
  pageSize_ = Size;
  WipeBytes(readBuffer_);
  WipeBytes(writeBuffer_);
  readBuffer_.assign(size_t(Size), 0);
  writeBuffer_.assign(size_t(Size), 0);
}

TNyEncryptor& TSQLiteCodec::Encryptor(std::unique_ptr<TNyEncryptor>& Side) {
  if (!Side) {
    auto e = std::make_unique<TCodecEncryptor>();
    e->SetDataHeader(ehNone);
    e->SetEncryptionAlgorithm(TNyEncryptionAlgorithm(algorithm_));
    Side = std::move(e);
  }
  return *Side;
}

void TSQLiteCodec::SetReadKey(std::string_view Key) {
  Encryptor(readEncryptor_);
  Assign(readKey_, Key);
}

void TSQLiteCodec::SetWriteKey(std::string_view Key) {
  Encryptor(writeEncryptor_);
  Assign(writeKey_, Key);
}

bool TSQLiteCodec::DecryptRegion(Byte* Data, UInt32 Length) {
  if (readKey_.empty() || !readEncryptor_) return false;
  readEncryptor_->SetPassword(readKey_);
  TNyDecryptedDataType status = ddtDecrypted;
  readEncryptor_->DecryptValue(Data, dtBytes, Length, status);
  return status != ddtError;
}

bool TSQLiteCodec::TransformImage(Byte* Data, Integer Size, UInt32 Page, Integer Operation) {
  const Integer offset = Page == 1 ? Page1Offset : 0;
  if (Size <= offset) return false;
  const UInt32 length = UInt32(Size - offset);
  if (Operation == CodecDecrypt) return readKey_.empty() || DecryptRegion(Data + offset, length);
  try {
    TNyEncryptor* side = EncryptingSide(Operation);
    return !side || EncryptRegion(*side, Data + offset, length, Data + offset);
  } catch (...) {
    return false;
  }
}

TNyEncryptor* TSQLiteCodec::EncryptingSide(Integer Operation) {
  const bool fileSide = Operation == CodecEncryptFile;
  std::unique_ptr<TNyEncryptor>& side = fileSide ? writeEncryptor_ : readEncryptor_;
  const AnsiString& key = fileSide ? writeKey_ : readKey_;
  if (!side || key.empty()) return nullptr;
  side->SetPassword(key);
  return side.get();
}

bool TSQLiteCodec::EncryptRegion(TNyEncryptor& Side, const Byte* Data, UInt32 Length, Byte* Out) {
  UInt32 n = Length;
  TBytes encrypted = Side.Encrypt(Data, n);
  if (encrypted.size() != Length) return false;
  std::memcpy(Out, encrypted.data(), Length);
  return true;
}

void* CodecTransform(TSQLiteCodec* Codec, void* Data, UInt32 Page, Integer Operation) {
  try {
    const Integer size = Codec->pageSize_;
    if (size <= Page1Offset) return nullptr;
    const Integer offset = Page == 1 ? Page1Offset : 0;
    const UInt32 length = UInt32(size - offset);
    Byte* page = static_cast<Byte*>(Data);
    switch (Operation) {
      case CodecDecrypt: {
        if (!Codec->readEncryptor_ || Codec->readKey_.empty()) return Data;
        if (Page != 1) return Codec->DecryptRegion(page, length) ? Data : nullptr;
        Byte* work = Codec->readBuffer_.data();
        std::memcpy(work, page, size_t(size));
        if (!Codec->DecryptRegion(work + offset, length)) return nullptr;
        if (!HasPlainPayloadFractions(work)) {
          std::memcpy(work, page, size_t(size));
          if (!Codec->DecryptRegion(work + OldPage1Offset, UInt32(size - OldPage1Offset)))
            return nullptr;
        }
        std::memcpy(page, work, size_t(size));
        return Data;
      }
      case CodecEncryptFile:
      case CodecEncryptJournal: {
        TNyEncryptor* side = Codec->EncryptingSide(Operation);
        if (!side) return Data;
        Byte* out = Codec->writeBuffer_.data();
        if (!TSQLiteCodec::EncryptRegion(*side, page + offset, length, out + offset))
          return nullptr;
        std::memcpy(out, page, size_t(offset));
        return out;
      }
      default:
        return Data;
    }
  } catch (...) {
    return nullptr;
  }
}

TLiteEncryptionAlgorithm AlgorithmFromName(const char* Value) {
  // "Default" is a name of the list and means no algorithm, as any other text does.
  for (int a = leTripleDES; a < leDefault; ++a)
    if (SameName(Value, AlgorithmNames[a])) return TLiteEncryptionAlgorithm(a);
  return leDefault;
}

bool DecodeHexKey(std::string_view Text, AnsiString& Key) {
  constexpr size_t MaxDigits = 80;
  WipeString(Key);
  if (Text.size() % 2 != 0) return false;
  for (size_t i = 0; i < Text.size(); i += 2) {
    const int high = HexDigitValue(Text[i]), low = HexDigitValue(Text[i + 1]);
    if (high < 0 || low < 0) {
      WipeString(Key);
      return false;
    }
    if (i < MaxDigits) Key += char(high << 4 | low);
  }
  return true;
}

// --- key entries ---

namespace {

// Pages the engine cached under the old key go once a key is given (a schema inside a
// transaction keeps them: the file's stale-cache report covers it in rollback modes, and the key
// in force is the only one such a schema takes).
void DropCachedPages(sqlite3* db, const char* schema) {
  if (db && schema) sqlite3_file_control(db, schema, SQLITE_FCNTL_RESET_CACHE, nullptr);
}

// Runs Action(file, schema, key) for the schema DbName names, with a copy of the key that is
// wiped however the call ends.
template <class F>
int WithSchemaKey(sqlite3* Db, const char* DbName, const void* Key, int KeyLength, F&& Action) {
  if (!Db) return SQLITE_MISUSE;
  const char* schema = nullptr;
  bool found = false;
  TCodecFile* file = SchemaFile(Db, DbName, schema, found);
  if (!found) return SQLITE_ERROR;
  AnsiString key = KeyText(Key, KeyLength);
  TWipeOnExit wipe(key);
  return Action(file, schema, key);
}

}  // namespace

int LiteCodecKey(sqlite3* Db, const void* Key, int KeyLength) {
  return LiteCodecKeyV2(Db, "main", Key, KeyLength);
}

int LiteCodecKeyV2(sqlite3* Db, const char* DbName, const void* Key, int KeyLength) {
  return WithSchemaKey(Db, DbName, Key, KeyLength,
                       [Db](TCodecFile* file, const char* schema, const AnsiString& key) {
                         const int rc = CodecKey(Db, NyEngineSchemaIndex(Db, schema), file, key);
                         if (rc != SQLITE_OK) return NyEngineSetError(Db, rc, KeyRefusal(Db, rc));
                         DropCachedPages(Db, schema);
                         return SQLITE_OK;
                       });
}

int LiteCodecRekey(sqlite3* Db, const void* Key, int KeyLength) {
  return LiteCodecRekeyV2(Db, "main", Key, KeyLength);
}

int LiteCodecRekeyV2(sqlite3* Db, const char* DbName, const void* Key, int KeyLength) {
  return WithSchemaKey(Db, DbName, Key, KeyLength,
                       [Db](TCodecFile* file, const char* schema, const AnsiString& key) {
                         const int rc = CodecRekey(Db, NyEngineSchemaIndex(Db, schema), file, key);
                         return rc == SQLITE_OK ? rc : NyEngineSetError(Db, rc, KeyRefusal(Db, rc));
                       });
}

// --- the pragma hook ---

int CodecPragmaHook(TCodecFile& File, char** Args) {
  const char* name = Args[1];
  const char* value = Args[2];
  try {
    if (SameName(name, "ENCRYPTION")) {
      const TLiteEncryptionAlgorithm algorithm = AlgorithmFromName(value);
      if (algorithm != leDefault) File.ChooseAlgorithm(algorithm);
      return SQLITE_OK;
    }
    if (SameName(name, "PAGE_SIZE")) {
      // A VACUUM would rewrite a keyed file at another page size while its pages are still
      // read and journaled in the old layout (a crash then loses the database): the change is
      // dropped, as the engine drops it in WAL mode. A new file still takes any page size.
      Integer stored = 0;
      if (value && File.HasKey() && File.StoredPageSize(stored) == SQLITE_OK && stored != 0)
        return SQLITE_OK;
      return SQLITE_NOTFOUND;
    }
    const TKeyPragma pragma = KeyPragmaOf(name);
    if (pragma == kpNone) return SQLITE_NOTFOUND;
    if (!value) return SQLITE_OK;
    const bool hex = pragma == kpHexKey || pragma == kpHexRekey;
    AnsiString key;
    TWipeOnExit wipe(key);
    if (!hex)
      key = value;
    else if (!DecodeHexKey(value, key))
      // A mistyped hex key must not read as no key (a re-key would decrypt the file).
      throw Exception(SInvalidKeyValue);
    sqlite3* db = nullptr;
    const int index = NyEngineFileSchema(File.Handle(), &db);
    if (pragma == kpRekey || pragma == kpHexRekey) {
      const int rc = CodecRekey(db, index, &File, key);
      if (rc != SQLITE_OK) return PragmaAnswer(Args, rc, KeyRefusal(db, rc));
    } else {
      const int rc = CodecKey(db, index, &File, key);
      if (rc != SQLITE_OK) return PragmaAnswer(Args, rc, KeyRefusal(db, rc));
      if (db && index >= 0) DropCachedPages(db, sqlite3_db_name(db, index));
    }
    return key.empty() ? SQLITE_OK : PragmaAnswer(Args, SQLITE_OK, "ok");
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const Exception& e) {
    return PragmaAnswer(Args, SQLITE_ERROR, e.Message.c_str());
  } catch (...) {
    return SQLITE_ERROR;
  }
}

// --- keys that a file takes when it is opened ---

namespace {

thread_local TCodecOpenScope* openScope = nullptr;

}  // namespace

TCodecOpenScope::TCodecOpenScope(TLiteEncryptionAlgorithm Algorithm, std::string_view Key,
                                 bool KeyGiven)
    : algorithm_(Algorithm), key_(Key), keyGiven_(KeyGiven), outer_(openScope) {
  openScope = this;
}

TCodecOpenScope::~TCodecOpenScope() {
  openScope = outer_;
  WipeString(key_);
  WipeString(inheritedKey_);
}

void TCodecOpenScope::InheritKey(std::string_view Key) {
  Assign(inheritedKey_, Key);
  hasInheritedKey_ = true;
}

TCodecOpenScope* TCodecOpenScope::Take() {
  TCodecOpenScope* scope = openScope;
  if (!scope || scope->used_) return nullptr;
  scope->used_ = true;
  return scope;
}

TLiteEncryptionAlgorithm LiteCodecSchemaAlgorithm(sqlite3* Db, const char* DbName) {
  if (!Db) return leDefault;
  const char* schema = nullptr;
  bool found = false;
  TCodecFile* file = SchemaFile(Db, DbName, schema, found);
  return file ? file->Algorithm() : leDefault;
}

TLiteEncryptionAlgorithm LiteCodecVacuumIntoKey(sqlite3* Db, sqlite3_stmt* Statement,
                                                AnsiString& Key, bool& IsVacuumInto) {
  WipeString(Key);
  IsVacuumInto = false;
  if (!Db || !Statement) return leDefault;
  const int index = NyEngineVacuumInto(Statement);
  const char* name = index >= 0 ? sqlite3_db_name(Db, index) : nullptr;
  if (!name) return leDefault;
  IsVacuumInto = true;
  const char* schema = nullptr;
  bool found = false;
  TCodecFile* file = SchemaFile(Db, name, schema, found);
  if (!file) return leDefault;
  std::lock_guard<TCriticalSection> guard(file->StateLock());
  if (!file->Codec()) return leDefault;
  Key = file->Codec()->ReadKey();
  return file->Codec()->Algorithm();
}

int ResolveOpenKey(const char* Name, int Flags, AnsiString& Key,
                   TLiteEncryptionAlgorithm& Algorithm) {
  WipeString(Key);
  Algorithm = leDefault;
  TCodecOpenScope* scope = TCodecOpenScope::Take();
  // Outside a scope the name need not be one the engine made, whose parameters can be read.
  if (!scope) return SQLITE_OK;
  const char* refusal = nullptr;
  bool fromUri = false;
  if (scope->KeyGiven()) {
    Key = scope->Key();
  } else if (Name) {
    // The URI parameters, in this order; an empty hex key gives way to the others.
    const char* hex = sqlite3_uri_parameter(Name, "hexkey");
    const char* text = sqlite3_uri_parameter(Name, "key");
    if (!text) text = sqlite3_uri_parameter(Name, "textkey");
    if (hex && *hex) {
      fromUri = true;
      if (!DecodeHexKey(hex, Key)) refusal = SInvalidKeyValue;
    } else if (text) {
      fromUri = true;
      Key = text;
    }
  }
  if (!refusal && !fromUri && !scope->KeyGiven() && scope->HasInheritedKey())
    Key = scope->InheritedKey();
  if (!refusal && !Key.empty() && scope->Algorithm() == leDefault)
    refusal = SEncryptionAlgorithmNotSpecified;
  if (!refusal && Key.empty() && scope->RefusesPlainCreate() && Name &&
      (Flags & SQLITE_OPEN_CREATE) && !NyFileExists(Name))
    refusal = SEncryptionKeyEmptyForNewDatabase;
  if (refusal) {
    WipeString(Key);
    scope->Refuse(refusal);
    return SQLITE_CANTOPEN;
  }
  Algorithm = scope->Algorithm();
  return SQLITE_OK;
}

int ApplyOpenKey(TCodecFile& File, std::string_view Key, TLiteEncryptionAlgorithm Algorithm) {
  if (Key.empty()) return SQLITE_OK;
  File.ChooseAlgorithm(Algorithm);
  File.SetKeys(Key);
  return SQLITE_OK;
}

// --- backup ---

int LiteCodecBackupStep(sqlite3_backup* Backup, int Pages) {
  int sourcePageSize = 0;
  sqlite3_file* destination = nullptr;
  if (NyEngineBackupFiles(Backup, &sourcePageSize, &destination) == SQLITE_OK) {
    TCodecFile* file = CodecFileOf(destination);
    try {
      Integer stored = 0;
      if (file && file->HasCodec() && file->StoredPageSize(stored) == SQLITE_OK && stored != 0 &&
          stored != sourcePageSize)
        return NyEngineBackupFail(Backup, SQLITE_READONLY);
    } catch (...) {
      return NyEngineBackupFail(Backup, SQLITE_NOMEM);
    }
  }
  return sqlite3_backup_step(Backup, Pages);
}
