/*
 * Declares the connection-string keys of the Python layer and the metaclasses that create its
 * builders. A builder is made through its metaclass, whose NewInstance hands the two property
 * callbacks to the constructor. InitParams then adds the Python keys to the inherited ones, and
 * AcceptUnknownParam drops a few generic keywords that carry no value.
 */
#include "python/Python_ConnectionString.h"

#include "access/NyProps.h"
#include "access/ZaDorode_Connection.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteConnectionString.h"

namespace {

template <class T>
class TPythonBuilderClassOf : public TClassOf<T, TPythonConnectionStringBuilderClass> {
 public:
  using TClassOf<T, TPythonConnectionStringBuilderClass>::TClassOf;

 protected:
  // The callbacks are moved on to T's constructor, so T must have a public constructor that takes
  // both.
  std::unique_ptr<TConnectionStringBuilder> NewInstance(TGetParamValueFunc GetProp,
                                                        TSetParamValueFunc SetProp) const override {
    return std::make_unique<T>(std::move(GetProp), std::move(SetProp));
  }
};

}  // namespace

const TPythonConnectionStringBuilder::MetaClass* TPythonConnectionStringBuilder::StaticClass() {
  static const TPythonBuilderClassOf<TPythonConnectionStringBuilder> cls(
      "TPythonConnectionStringBuilder", TNyConnectionStringBuilder::StaticClass());
  return &cls;
}

const TPythonSQLiteConnectionStringBuilder::MetaClass*
TPythonSQLiteConnectionStringBuilder::StaticClass() {
  static const TPythonBuilderClassOf<TPythonSQLiteConnectionStringBuilder> cls(
      "TPythonSQLiteConnectionStringBuilder", TPythonConnectionStringBuilder::StaticClass());
  return &cls;
}

void TPythonConnectionStringBuilder::InitParams() {
  TNyConnectionStringBuilder::InitParams();
  AddParam(ppLow, "DisablePooling", {"disable_pooling"}, prDisablePooling, varBoolean,
           DefaultDisablePooling);
  AddParam(ppLow, "PoolId", {"pool_id"}, prPoolId, varInteger, DefaultPoolId);
  // The metaclass is asked, not the object, so a builder class can leave the key out through its
  // metaclass and keep this InitParams.
  if (Meta()->SupportsAutocommit())
    AddParam(ppNormal, "Autocommit", {}, prAutocommit, varBoolean, true);
  AddParam(ppNormal, "TimeKind", {}, prTimeKind, varEnum, Int32(tkLocal), &TTimeKindTypeInfo, "tk");
}

bool TPythonConnectionStringBuilder::IsSkippedParam(std::string_view Name,
                                                    std::string_view Value) const {
  // A value ends the tolerance: "HOST=" is skipped, while "HOST=db1" goes on to the inherited
  // check.
  if (!Value.empty()) return false;
  static constexpr std::string_view Skipped[] = {"DSN",  "HOST",     "PORT",
                                                 "USER", "PASSWORD", "DATABASE"};
  for (std::string_view name : Skipped)
    if (SameText(name, Name)) return true;
  return false;
}

bool TPythonConnectionStringBuilder::AcceptUnknownParam(const AnsiString& Name,
                                                        const AnsiString& Value) {
  return IsSkippedParam(Name, Value) || TNyConnectionStringBuilder::AcceptUnknownParam(Name, Value);
}

TPythonSQLiteConnectionStringBuilder::TPythonSQLiteConnectionStringBuilder(
    TGetParamValueFunc GetProp, TSetParamValueFunc SetProp)
    : TPythonConnectionStringBuilder(std::move(GetProp), std::move(SetProp)) {
  // The provider is named by its metaclass, so a builder for another provider differs from this
  // one in this call alone.
  SetNestedBuilderClass(TLiteConnectionStringBuilder::StaticClass());
}
