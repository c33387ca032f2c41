#pragma once
// The connection-string keys of the Python layer: four keys of its own (DisablePooling, PoolId,
// Autocommit, TimeKind) and a handful of generic database keywords that are accepted and ignored
// while they carry no value. The SQLite builder nests the provider's builder, so that one text
// carries both key sets.

#include <string_view>

#include "access/NyConnectionString.h"
#include "rtl/System.h"

// The property identifiers the Python connection keeps.
inline constexpr Int32 prAutocommit = 50002;
inline constexpr Int32 prDisablePooling = 50003;
inline constexpr Int32 prPoolId = 50004;

// The process-wide defaults a new connection and a new pool start with.
inline constexpr bool DefaultDisablePooling = false;
inline constexpr Int32 DefaultPoolId = 0;

class TPythonConnectionStringBuilderClass : public TConnectionStringBuilderClass {
 public:
  using TConnectionStringBuilderClass::Create;
  using TConnectionStringBuilderClass::TConnectionStringBuilderClass;
  // Whether the Autocommit key is offered: always here.
  virtual bool SupportsAutocommit() const { return true; }
};

class TPythonConnectionStringBuilder : public TNyConnectionStringBuilder {
  NY_CLASS_META(TPythonConnectionStringBuilder, TNyConnectionStringBuilder,
                TPythonConnectionStringBuilderClass)
 public:
  using TNyConnectionStringBuilder::TNyConnectionStringBuilder;

  void InitParams() override;
  // "DSN", "HOST", "PORT", "USER", "PASSWORD" or "DATABASE" (any case) with an empty value.
  virtual bool IsSkippedParam(std::string_view Name, std::string_view Value) const;
  // Unknown pairs that IsSkippedParam answers for are dropped.
  bool AcceptUnknownParam(const AnsiString& Name, const AnsiString& Value) override;
};

// The Python keys with the SQLite provider's keys nested.
class TPythonSQLiteConnectionStringBuilder : public TPythonConnectionStringBuilder {
  NY_CLASS_META(TPythonSQLiteConnectionStringBuilder, TPythonConnectionStringBuilder,
                TPythonConnectionStringBuilderClass)
 public:
  TPythonSQLiteConnectionStringBuilder(TGetParamValueFunc GetProp, TSetParamValueFunc SetProp);
};
