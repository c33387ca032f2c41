// The metaclass objects of the fake provider.

#include "access/ZaDorode_Fake.h"

#include <mutex>

namespace fake {

void RegisterFakeTypes() {
  // Constructors of the fake's map rules, record sets and connections all call this, possibly from
  // several threads. The flag lets the types be added to the shared registry only once.
  static std::once_flag once;
  std::call_once(once, [] {
    TDBTypeInfos& types = DBTypeInfos();
    types.Add(dbFakeInt, "FAKE_INT", false, false);
    types.Add(dbFakeText, "FAKE_TEXT", true, false);
    types.Add(dbFakeReal, "FAKE_REAL", false, false);
    types.Add(dbFakeBlob, "FAKE_BLOB", false, false);
    types.Add(dbFakeDate, "FAKE_DATE", false, false);
  });
}

TConverterManager* FakeConverterManager() {
  static TConverterManager manager;
  static std::once_flag once;
  // Both converters are added before any caller gets the pointer, which stays valid because the
  // manager is static.
  std::call_once(once, [] {
    manager.AddFetchConverter(dbFakeText, dtInt32);
    manager.AddFetchConverter(dbFakeText, dtInt64);
  });
  return &manager;
}

NY_CLASS_IMPL(TFakeMapRules, TNyMapRules)

NY_CLASS_IMPL(TFakeCommand, TNyCommand)
NY_CLASS_IMPL(TFakeTransaction, TNyTransaction)
NY_CLASS_IMPL(TFakeRecordSet, TNyRecordSet)
NY_CLASS_IMPL(TFakeConnection, TNyConnection)
NY_CLASS_IMPL(TFakeLoader, TNySimpleLoader)
NY_CLASS_IMPL(TFakeMetaData, TNyMetaData)

const TNyLoaderClass* TFakeConnection::GetLoaderClass() {
  // Defined here because the loader and metadata classes are only forward declared where the
  // header declares the connection.
  return TFakeLoader::StaticClass();
}
const TNyMetaDataClass* TFakeConnection::GetMetaDataClass() {
  return TFakeMetaData::StaticClass();
}

}  // namespace fake
