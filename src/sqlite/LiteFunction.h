#pragma once
// Native routines as SQL functions of one SQLite connection: scalar functions, and aggregates
// made of a step and a final routine. Each connection owns one registry
// (TSQLiteFunctionManager) that keeps a descriptor per name and argument count, registers it
// with the engine, registers all of them again on every connect, and removes them from the
// engine when it goes.
//
// The engine calls back through fixed trampolines that find the descriptor as the function's
// user data (read with the sqlite3_user_data of the engine that registered it), turn the
// engine's values into Variants, call the routine and hand its result back. Whatever the routine
// or the conversions raise is caught there and reported with sqlite3_result_error, so the
// statement fails with that message; nothing is thrown through the engine.
//
// Ownership: the registry owns its descriptors; the engine holds a pointer to each registered
// one as user data, so a descriptor leaves the registry only once the engine has let it go. The
// connection is not owned. An aggregate keeps no state per group: its routines keep their own.

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/NyTypes.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TSQLiteConnection;
class TLiteFunctionDesc;

// The argument values of one call.
using TLiteValues = std::vector<Variant>;

// Plain routines, and routines bound to an owner object (whatever the callable captures).
using TLiteFunction = Variant (*)(const TLiteValues& InValues);
using TLiteFunctionMethod = std::function<Variant(const TLiteValues& InValues)>;
using TLiteStepFunction = void (*)(const TLiteValues& InValues);
using TLiteStepFunctionMethod = std::function<void(const TLiteValues& InValues)>;
using TLiteFinalFunction = Variant (*)();
using TLiteFinalFunctionMethod = std::function<Variant()>;

// ---------------------------------------------------------------------------------------------
// Descriptors

// One function: its name, argument count (-1: any) and the engine text encoding of its
// registration (UTF-16 when the connection passes text as Unicode, else UTF-8), fixed when it is
// made.
class TCustomLiteFunctionDesc : public TObject {
  NY_CLASS(TCustomLiteFunctionDesc, TObject)
 public:
  TCustomLiteFunctionDesc(TSQLiteConnection* Connection, std::string_view FunctionName,
                          Int32 ArgCount);
  ~TCustomLiteFunctionDesc() override = default;

  // The three registrations by engine version.
  virtual void RegisterFunctionV1() = 0;
  virtual void RegisterFunctionV2() = 0;
  virtual void RegisterFunctionV3() = 0;
  // The calls of the trampolines; they may raise.
  virtual void DoFunc(sqlite3_context* Context, Int32 ArgCount, sqlite3_value** Args) = 0;
  virtual void DoStep(sqlite3_context* Context, Int32 ArgCount, sqlite3_value** Args) = 0;
  virtual void DoFinal(sqlite3_context* Context) = 0;

  // Removes the function from the engine while the connection is connected; the engine's result
  // code (SQLITE_BUSY while a statement of the connection runs: the engine keeps using the
  // descriptor then).
  Int32 UnRegisterFunction();

  TSQLiteConnection* Connection;  // not owned
  AnsiString FunctionName;
  Int32 ArgCount;
  Int32 TextRepresentation;
};

class TLiteFunctionDescClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // The four forms: scalar plain, scalar method, aggregate plain, aggregate method.
  virtual std::unique_ptr<TLiteFunctionDesc> Create(TSQLiteConnection* Connection,
                                                    std::string_view Name, Int32 ArgCount,
                                                    TLiteFunction ScalarProc) const;
  virtual std::unique_ptr<TLiteFunctionDesc> Create(TSQLiteConnection* Connection,
                                                    std::string_view Name, Int32 ArgCount,
                                                    TLiteFunctionMethod ScalarMethod) const;
  virtual std::unique_ptr<TLiteFunctionDesc> Create(TSQLiteConnection* Connection,
                                                    std::string_view Name, Int32 ArgCount,
                                                    TLiteStepFunction StepProc,
                                                    TLiteFinalFunction FinalProc) const;
  virtual std::unique_ptr<TLiteFunctionDesc> Create(TSQLiteConnection* Connection,
                                                    std::string_view Name, Int32 ArgCount,
                                                    TLiteStepFunctionMethod StepMethod,
                                                    TLiteFinalFunctionMethod FinalMethod) const;
};

// A function with one form of routines set: scalar when ScalarProc or ScalarMethod is set,
// otherwise an aggregate. A routine that is nil raises at construction.
class TLiteFunctionDesc : public TCustomLiteFunctionDesc {
  NY_CLASS_META(TLiteFunctionDesc, TCustomLiteFunctionDesc, TLiteFunctionDescClass)
 public:
  TLiteFunctionDesc(TSQLiteConnection* Connection, std::string_view Name, Int32 ArgCount,
                    TLiteFunction ScalarProc);
  TLiteFunctionDesc(TSQLiteConnection* Connection, std::string_view Name, Int32 ArgCount,
                    TLiteFunctionMethod ScalarMethod);
  TLiteFunctionDesc(TSQLiteConnection* Connection, std::string_view Name, Int32 ArgCount,
                    TLiteStepFunction StepProc, TLiteFinalFunction FinalProc);
  TLiteFunctionDesc(TSQLiteConnection* Connection, std::string_view Name, Int32 ArgCount,
                    TLiteStepFunctionMethod StepMethod, TLiteFinalFunctionMethod FinalMethod);

  // Every engine version reaches the descriptor through sqlite3_user_data, so the three
  // registrations are one.
  void RegisterFunctionV1() override { CreateEngineFunction(); }
  void RegisterFunctionV2() override { CreateEngineFunction(); }
  void RegisterFunctionV3() override { CreateEngineFunction(); }
  // The arguments converted, the routine called, its result handed to the engine.
  void DoFunc(sqlite3_context* Context, Int32 ArgCount, sqlite3_value** Args) override;
  void DoStep(sqlite3_context* Context, Int32 ArgCount, sqlite3_value** Args) override;
  void DoFinal(sqlite3_context* Context) override;

  bool IsScalar() const { return ScalarProc || ScalarMethod; }

  TLiteFunction ScalarProc = nullptr;
  TLiteStepFunction StepProc = nullptr;
  TLiteFinalFunction FinalProc = nullptr;
  TLiteStepFunctionMethod StepMethod;
  TLiteFinalFunctionMethod FinalMethod;
  TLiteFunctionMethod ScalarMethod;

 protected:
  // The engine's values as Variants: integers as Int64, floats as double, text as UTF-16 (a
  // WideString with UseUnicode, else UTF-8) or, with raw 8-bit text, its bytes, BLOBs as byte
  // arrays, NULL as Null; another storage class raises "Unknown data type".
  TLiteValues ValuesToVariants(Int32 ArgCount, sqlite3_value** Args) const;
  // The value as the engine result of its storage class (NULL, integer, float, text or BLOB).
  void SetResult(sqlite3_context* Context, const Variant& Value) const;

 private:
  void CreateEngineFunction();
};

// ---------------------------------------------------------------------------------------------
// TSQLiteFunctionManager

class TSQLiteFunctionManager;

class TSQLiteFunctionManagerClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  virtual std::unique_ptr<TSQLiteFunctionManager> Create(TSQLiteConnection* Connection) const;
  // TLiteFunctionDesc.
  virtual const TLiteFunctionDescClass* GetFunctionDescClass() const;
};

class TSQLiteFunctionManager : public TObject {
  NY_CLASS_META(TSQLiteFunctionManager, TObject, TSQLiteFunctionManagerClass)
 public:
  explicit TSQLiteFunctionManager(TSQLiteConnection* Connection) : Connection(Connection) {}
  // Removes every function from the engine while connected (failures dropped), then frees them.
  ~TSQLiteFunctionManager() override;

  // Each replaces the descriptor of the same name (compared exactly) and argument count: it is
  // removed from the engine first, and when the engine refuses (a statement of the connection
  // is running) the refusal is raised and nothing changes. Then the new descriptor is
  // registered (a registration the engine refuses leaves it without an engine function) and
  // appended. The connection must be connected.
  void RegisterFunction(std::string_view Name, Int32 ArgCount, TLiteFunction ScalarProc);
  void RegisterFunction(std::string_view Name, Int32 ArgCount, TLiteFunctionMethod ScalarMethod);
  void RegisterAggregateFunction(std::string_view Name, Int32 ArgCount, TLiteStepFunction StepProc,
                                 TLiteFinalFunction FinalProc);
  void RegisterAggregateFunction(std::string_view Name, Int32 ArgCount,
                                 TLiteStepFunctionMethod StepMethod,
                                 TLiteFinalFunctionMethod FinalMethod);
  // Removes and frees the descriptor of that name and count; nothing when there is none. An
  // engine refusal is raised and keeps the descriptor.
  void UnRegisterFunction(std::string_view Name, Int32 ArgCount);
  // While connected, registers every descriptor again in list order (after a connect).
  void RegisterAllFunctions();
  // RegisterFunction without the engine: the descriptor of the same name and count is removed
  // (from the engine too) and the new one appended, for the RegisterAllFunctions that follows
  // to register. A connect adds its built-in functions so, which then reach the engine once.
  void AddFunctionForRegistration(std::string_view Name, Int32 ArgCount,
                                  TLiteFunctionMethod ScalarMethod);

  TCustomLiteFunctionDesc* FindFunction(std::string_view Name, Int32 ArgCount) const;
  Int32 Count() const { return FunctionList.Count(); }

  TSQLiteConnection* Connection;  // not owned
  TNyObjectList FunctionList;     // of TCustomLiteFunctionDesc, owned, in registration order

 private:
  void AddFunction(std::unique_ptr<TLiteFunctionDesc> Desc, bool Register = true);
  // Removes the descriptor from the engine (raising a refusal) and frees it.
  void RemoveFunction(TCustomLiteFunctionDesc* Desc);
  void RegisterWithEngine(TCustomLiteFunctionDesc* Desc);

  // The registration form of the engine whose version text was read last (3, 2 or 1).
  AnsiString engineVersion_;
  Int32 registrationForm_ = 0;
};
