#pragma once
// The generic record set (TNyRecordSet): an in-memory record store that owns an SQL command and
// fills itself from the command's result. This is its beginning: the command it owns, the
// connection and SQL text it hands to that command, and the first settings of its property
// table. Execution, fetching, type mapping and key fields arrive with their own units.
//
// Ownership: the record set owns its command; the command's connection is not owned.

#include <memory>
#include <string_view>

#include "memdata/MemData_MemData.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TNyCommand;
class TNyConnection;

// The class operations of record sets; Create is the virtual constructor.
class TNyRecordSetClass : public TDataClass {
 public:
  using TDataClass::Create;
  using TDataClass::TDataClass;
};

class TNyRecordSet : public TMemData {
  NY_CLASS_META(TNyRecordSet, TMemData, TNyRecordSetClass)
 public:
  TNyRecordSet();
  // Closes, then frees the command.
  ~TNyRecordSet() override;

  // Takes over the command (a provider makes its own in its constructor).
  virtual void SetCommand(std::unique_ptr<TNyCommand> Value);
  // Attaches the command to the connection; nothing without a command.
  virtual void SetConnection(TNyConnection* Value);
  // The command's SetSQL; the record set must have a command.
  virtual void SetSQL(std::string_view Value);
  // 12 FetchAll (also readable), 14 LongStrings, 15 FlatBuffers; any other identifier raises
  // "Internal error in TNyRecordSet.SetProp..." (GetProp likewise).
  virtual bool SetProp(Int32 Prop, const Variant& Value);
  virtual bool GetProp(Int32 Prop, Variant& Value);

  TNyCommand* GetCommand() const { return Command.get(); }
  // The command's connection; nil without a command.
  TNyConnection* GetConnection() const;

  bool FetchAll = false;    // opening reads every row
  bool LongStrings = true;  // false: text columns longer than 254 become memos
  bool FlatBuffers = true;  // false: long values are stored outside the record

 protected:
  std::unique_ptr<TNyCommand> Command;
};
