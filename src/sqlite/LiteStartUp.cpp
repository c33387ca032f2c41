#include "sqlite/LiteStartUp.h"

#include "memdata/NyTimeStamp.h"
#include "sqlite/LiteDataTypeMap.h"
#include "sqlite/LiteStatic_Vfs.h"

// The order, and why:
// 1. The Variant types of SQL timestamps and of their offsets (memdata). Custom Variant types
//    get their codes in registration order: these two take the first ones, before any type
//    registered at its first use (the BCD type of rtl).
// 2. The codec VFS, made the engine's default (this also initialises the engine): every database
//    the linked engine opens from then on goes through the page codec.
// 3. The SQLite type codes, added to the registry of database types (which typemap makes at its
//    first use), then the SQLite converter registry built on them.
// The Python layer adds its value converters to that registry when the module is imported, after
// this (TPythonSQLiteModuleClass::GetDBTypeInfos). What our units still make at load is their own
// state, read only through their own functions, so it is linked exactly when it is used: the
// main thread's id (rtl), the random generators of the value encryptor and of the security
// library (crypto), the locks and the list of detached pools of the connection pools (access),
// and the Python layer's hooks into its own value classification. Everything else is made at
// its first use.
void LiteStartUp() noexcept {
  const auto step = [](auto&& run) {
    try {
      run();
    } catch (...) {
      // Met again, and raised, at the first use.
    }
  };
  step([] { NyTimeStampInit(); });
  step([] { CodecVfsInit(); });
  step([] { LiteConverterManager(); });
}
