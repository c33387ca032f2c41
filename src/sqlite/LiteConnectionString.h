#pragma once
// The SQLite provider's connection-string keys: one row per key, each naming a property
// identifier of TSQLiteConnection, with aliases, priority, value kind and default. "Direct" has
// the highest priority so that it is applied before the keys that depend on it. The key and
// password rows are secret: their values are never shown.
//
// Enumeration values are read by their names with or without the prefix ("WAL" or "jmWAL");
// "Encryption Algorithm" takes only the names of AlgorithmNames (any case), and any other text
// is refused, so that a misspelt algorithm never opens a database unencrypted.

#include <string_view>

#include "access/NyConnectionString.h"
#include "rtl/System.h"
#include "sqlite/LiteConsts.h"

class TLiteConnectionStringBuilder : public TNyConnectionStringBuilder {
  NY_CLASS_META(TLiteConnectionStringBuilder, TNyConnectionStringBuilder,
                TConnectionStringBuilderClass)
 public:
  using TNyConnectionStringBuilder::TNyConnectionStringBuilder;

  void InitParams() override;
  // "User ID" is accepted and never set, reset or written.
  bool IsIgnoredParam(Int32 Id) const override;
  AnsiString ParamValueToStr(const TConnectionStringParam* Param, const Variant& Value) override;
  Variant StrToParamValue(const TConnectionStringParam* Param, const AnsiString& Text) override;
  // A Database that is a file-name URI shows its key parameters masked.
  AnsiString MaskInnerSecrets(std::string_view Name, std::string_view Value) const override;
};

// The name of an algorithm; an ordinal outside the enumeration raises.
AnsiString AlgorithmToName(Int32 Value);
// The algorithm whose name equals Text without regard to ASCII case; -1 when none.
Int32 NameToAlgorithm(std::string_view Text);
