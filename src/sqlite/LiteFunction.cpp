/*
 * Binds native routines to one SQLite connection as SQL functions. Registering first drops the
 * descriptor held under the same name and argument count, then passes the new one to
 * sqlite3_create_function as user data, with a trampoline set chosen for that engine, and stores
 * it in the manager's list. When a statement calls the function, the trampoline recovers the
 * descriptor, which converts the arguments, runs the routine and sets the result. The engine slots
 * are shared by the whole process. A descriptor must be unregistered before it is freed, since the
 * engine keeps its bare address.
 */
#include "sqlite/LiteFunction.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "access/MqConsts.h"
#include "core/NyFunctions_Locale.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteCall.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_Types.h"
#include "sqlite/LiteConsts.h"

NY_CLASS_IMPL(TCustomLiteFunctionDesc, TObject)
NY_CLASS_IMPL(TLiteFunctionDesc, TCustomLiteFunctionDesc)
NY_CLASS_IMPL(TSQLiteFunctionManager, TObject)

namespace {

// ---------------------------------------------------------------------------------------------
// Trampolines
//
// The descriptor is the function's user data, which only the engine that registered the
// function may read from its call context. A client library is another engine than the linked
// one, so each engine (told apart by its sqlite3_user_data entry) gets a trampoline set of its
// own: a slot holding that entry, claimed on first registration and kept for the process.

using TUserDataEntry = void* (*)(sqlite3_context*);
using TFuncEntry = void (*)(sqlite3_context*, int, sqlite3_value**);
using TFinalEntry = void (*)(sqlite3_context*);

// Bounds how many different engines one process can serve, because the trampolines are
// instantiated per slot at compile time and a claimed slot is not given back.
constexpr std::size_t EngineSlotCount = 8;
// Static storage starts each slot at null, the mark of a free one. Slots fill from index 0 upwards
// and keep their value, so an index found once stays right.
std::atomic<TUserDataEntry> UserDataSlots[EngineSlotCount];

// Guards the claiming of slots; lookups read the slots without it.
std::mutex& SlotLock() {
  // A local static is built on first use, so a registration made while other units are still
  // initialising finds the mutex ready.
  static TImmortal<std::mutex> lock;
  return lock.value;
}

// Hands the failure being handled to the engine as the call's error. Must not raise.
void ReportFailure(const TLiteFunctionDesc* Desc, sqlite3_context* Context) noexcept {
  // The outer try covers the GetAPI call and the handlers as well: an exception leaving this
  // noexcept function would end the process.
  try {
    const TSQLite3API* api = Desc->Connection->GetAPI();
    try {
      // Rethrows the exception that the calling trampoline is handling, so that one place sorts it
      // by type. This works only from inside a catch block; with nothing being handled, a bare
      // throw ends the process.
      throw;
    } catch (const Exception& e) {
      // The engine copies the message during the call, so the text may die with the exception.
      // Length -1 makes it read up to the terminating zero.
      api->sqlite3_result_error(Context, e.Message.c_str(), -1);
    } catch (const std::bad_alloc&) {
      // bad_alloc derives from std::exception, so its handler has to stand before that one to be
      // reached. This call needs no message text.
      api->sqlite3_result_error_nomem(Context);
    } catch (const std::exception& e) {
      api->sqlite3_result_error(Context, e.what(), -1);
    } catch (...) {
      api->sqlite3_result_error(Context, SUnknownNativeException, -1);
    }
  } catch (...) {
    // Nothing is left to report through.
  }
}

// The engine takes plain function pointers, which have no room for a slot number, so the number is
// part of the type: Func of slot 2 reads UserDataSlots[2].
template <std::size_t Slot>
struct TSlotTrampolines {
  static TLiteFunctionDesc* DescOf(sqlite3_context* Context) noexcept {
    // The slot was filled before any function was registered with these trampolines, so a call
    // finds it set. The acquire pairs with the release store in TrampolinesFor.
    const TUserDataEntry userData = UserDataSlots[Slot].load(std::memory_order_acquire);
    return static_cast<TLiteFunctionDesc*>(userData(Context));
  }
  static void Func(sqlite3_context* Context, int ArgCount, sqlite3_value** Args) noexcept {
    TLiteFunctionDesc* desc = DescOf(Context);
    // Without a descriptor there is no connection to report through. Returning with no result set
    // makes the call yield NULL.
    if (!desc) return;
    try {
      desc->DoFunc(Context, ArgCount, Args);
    } catch (...) {
      ReportFailure(desc, Context);
    }
  }
  static void Step(sqlite3_context* Context, int ArgCount, sqlite3_value** Args) noexcept {
    TLiteFunctionDesc* desc = DescOf(Context);
    if (!desc) return;
    try {
      desc->DoStep(Context, ArgCount, Args);
    } catch (...) {
      // A step yields no value, yet the engine accepts an error from it and fails the statement.
      ReportFailure(desc, Context);
    }
  }
  static void Final(sqlite3_context* Context) noexcept {
    TLiteFunctionDesc* desc = DescOf(Context);
    if (!desc) return;
    try {
      desc->DoFinal(Context);
    } catch (...) {
      ReportFailure(desc, Context);
    }
  }
};

// The entry points of one slot. A scalar registration uses Func alone, an aggregate Step together
// with Final.
struct TTrampolineSet {
  TFuncEntry Func;
  TFuncEntry Step;
  TFinalEntry Final;
};

// Expands to one entry per index, so position i holds the functions of TSlotTrampolines<i>.
// TrampolinesFor relies on this match when it uses one index for both arrays.
template <std::size_t... Slot>
constexpr std::array<TTrampolineSet, sizeof...(Slot)> MakeTrampolineSets(
    std::index_sequence<Slot...>) {
  return {{{&TSlotTrampolines<Slot>::Func, &TSlotTrampolines<Slot>::Step,
            &TSlotTrampolines<Slot>::Final}...}};
}
constexpr std::array<TTrampolineSet, EngineSlotCount> TrampolineSets =
    MakeTrampolineSets(std::make_index_sequence<EngineSlotCount>());

// The set of the engine whose sqlite3_user_data entry is UserData; nil when every slot serves
// another engine.
const TTrampolineSet* TrampolinesFor(TUserDataEntry UserData) {
  // The scan without the lock serves the usual case, an engine that already has its slot. UserData
  // must not be null, as null stands for a free slot.
  for (std::size_t i = 0; i < EngineSlotCount; ++i)
    if (UserDataSlots[i].load(std::memory_order_acquire) == UserData) return &TrampolineSets[i];
  std::lock_guard<std::mutex> guard(SlotLock());
  // Looks again under the lock, because another thread may have claimed a slot for the same engine
  // since the first scan; otherwise one engine could take two. As slots fill without gaps,
  // reaching a free one proves that no later slot holds UserData.
  for (std::size_t i = 0; i < EngineSlotCount; ++i) {
    const TUserDataEntry entry = UserDataSlots[i].load(std::memory_order_acquire);
    if (entry == UserData) return &TrampolineSets[i];
    if (!entry) {
      // Stored before the set is returned, hence before the engine can be given a trampoline that
      // reads this slot.
      UserDataSlots[i].store(UserData, std::memory_order_release);
      return &TrampolineSets[i];
    }
  }
  return nullptr;
}

// Major, minor and patch numbers of a version text; a part that is no number counts 0.
void SplitVersion(std::string_view Version, Int32& Major, Int32& Minor, Int32& Patch) {
  Int32* parts[] = {&Major, &Minor, &Patch};
  for (Int32*& part : parts) {
    const std::size_t dot = Version.find('.');
    *part = StrToIntDef(Version.substr(0, dot), 0);
    // With no dot left the rest becomes empty. Without this test npos + 1 would wrap to 0 and the
    // same part would be read again.
    Version = dot == std::string_view::npos ? std::string_view() : Version.substr(dot + 1);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomLiteFunctionDesc

TCustomLiteFunctionDesc::TCustomLiteFunctionDesc(TSQLiteConnection* Connection,
                                                 std::string_view FunctionName, Int32 ArgCount)
    : Connection(Connection),
      FunctionName(FunctionName),
      ArgCount(ArgCount),
      TextRepresentation(Connection->IsUtf8Text() ? SQLITE_UTF16 : SQLITE_UTF8) {}

Int32 TCustomLiteFunctionDesc::UnRegisterFunction() {
  // A closed connection has no engine function left to remove, so SQLITE_OK lets the caller go on
  // and drop the descriptor.
  if (!Connection->GetConnected()) return SQLITE_OK;
  const AnsiString name = Connection->EncodeString(FunctionName);
  // Null callbacks make the engine delete the function. It tells functions apart by name, argument
  // count and text encoding, so all three must be the values used to register it.
  return Connection->GetAPI()->sqlite3_create_function(Connection->Handle(), name.c_str(), ArgCount,
                                                       TextRepresentation, nullptr, nullptr,
                                                       nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// TLiteFunctionDesc

std::unique_ptr<TLiteFunctionDesc> TLiteFunctionDescClass::Create(TSQLiteConnection* Connection,
                                                                  std::string_view Name,
                                                                  Int32 ArgCount,
                                                                  TLiteFunction ScalarProc) const {
  return std::make_unique<TLiteFunctionDesc>(Connection, Name, ArgCount, ScalarProc);
}

std::unique_ptr<TLiteFunctionDesc> TLiteFunctionDescClass::Create(
    TSQLiteConnection* Connection, std::string_view Name, Int32 ArgCount,
    TLiteFunctionMethod ScalarMethod) const {
  // The callable came in by value; moving it on spares a second copy of what it captured.
  return std::make_unique<TLiteFunctionDesc>(Connection, Name, ArgCount, std::move(ScalarMethod));
}

std::unique_ptr<TLiteFunctionDesc> TLiteFunctionDescClass::Create(
    TSQLiteConnection* Connection, std::string_view Name, Int32 ArgCount,
    TLiteStepFunction StepProc, TLiteFinalFunction FinalProc) const {
  return std::make_unique<TLiteFunctionDesc>(Connection, Name, ArgCount, StepProc, FinalProc);
}

std::unique_ptr<TLiteFunctionDesc> TLiteFunctionDescClass::Create(
    TSQLiteConnection* Connection, std::string_view Name, Int32 ArgCount,
    TLiteStepFunctionMethod StepMethod, TLiteFinalFunctionMethod FinalMethod) const {
  return std::make_unique<TLiteFunctionDesc>(Connection, Name, ArgCount, std::move(StepMethod),
                                             std::move(FinalMethod));
}

TLiteFunctionDesc::TLiteFunctionDesc(TSQLiteConnection* Connection, std::string_view Name,
                                     Int32 ArgCount, TLiteFunction ScalarProc)
    : TCustomLiteFunctionDesc(Connection, Name, ArgCount), ScalarProc(ScalarProc) {
  NY_ASSERT(ScalarProc, "LiteFunction");
}

TLiteFunctionDesc::TLiteFunctionDesc(TSQLiteConnection* Connection, std::string_view Name,
                                     Int32 ArgCount, TLiteFunctionMethod ScalarMethod)
    : TCustomLiteFunctionDesc(Connection, Name, ArgCount), ScalarMethod(std::move(ScalarMethod)) {
  // Tests the member through this->, since the parameter of the same name has been moved from and
  // no longer tells whether a routine was given.
  NY_ASSERT(this->ScalarMethod, "LiteFunction");
}

TLiteFunctionDesc::TLiteFunctionDesc(TSQLiteConnection* Connection, std::string_view Name,
                                     Int32 ArgCount, TLiteStepFunction StepProc,
                                     TLiteFinalFunction FinalProc)
    : TCustomLiteFunctionDesc(Connection, Name, ArgCount),
      StepProc(StepProc),
      FinalProc(FinalProc) {
  // Both routines are required, because the engine accepts a step callback only together with a
  // final one.
  NY_ASSERT(StepProc && FinalProc, "LiteFunction");
}

TLiteFunctionDesc::TLiteFunctionDesc(TSQLiteConnection* Connection, std::string_view Name,
                                     Int32 ArgCount, TLiteStepFunctionMethod StepMethod,
                                     TLiteFinalFunctionMethod FinalMethod)
    : TCustomLiteFunctionDesc(Connection, Name, ArgCount),
      StepMethod(std::move(StepMethod)),
      FinalMethod(std::move(FinalMethod)) {
  NY_ASSERT(this->StepMethod && this->FinalMethod, "LiteFunction");
}

void TLiteFunctionDesc::CreateEngineFunction() {
  TSQLite3API* api = Connection->GetAPI();
  const TTrampolineSet* set = TrampolinesFor(api->sqlite3_user_data);
  // Every slot taken by other engines: left without an engine function, as if refused.
  if (!set) return;
  const AnsiString name = Connection->EncodeString(FunctionName);
  const bool scalar = IsScalar();
  // The engine accepts either a function alone or a step with a final, so the callbacks of the
  // other kind are null. The descriptor's own address becomes the user data, so it has to stay
  // alive at that address while registered.
  api->sqlite3_create_function(Connection->Handle(), name.c_str(), ArgCount, TextRepresentation,
                               this, scalar ? set->Func : nullptr, scalar ? nullptr : set->Step,
                               scalar ? nullptr : set->Final);
}

TLiteValues TLiteFunctionDesc::ValuesToVariants(Int32 ArgCount, sqlite3_value** Args) const {
  const TSQLite3API* api = Connection->GetAPI();
  TLiteValues values;
  // A negative count reserves nothing; cast to size_t it would ask for an enormous block.
  values.reserve(ArgCount > 0 ? static_cast<std::size_t>(ArgCount) : 0);
  for (Int32 i = 0; i < ArgCount; ++i) {
    sqlite3_value* arg = Args[i];
    // The type is read before the value, because fetching a value in another form may convert it
    // in place and leave its reported type undefined.
    switch (api->sqlite3_value_type(arg)) {
      case SQLITE_INTEGER:
        values.emplace_back(static_cast<Int64>(api->sqlite3_value_int64(arg)));
        break;
      case SQLITE_FLOAT:
        values.emplace_back(api->sqlite3_value_double(arg));
        break;
      case SQLITE_TEXT:
        if (Connection->IsUtf8Text()) {
          // The engine's UTF-16 buffer need not be aligned for char16_t.
          const void* text = api->sqlite3_value_text16(arg);
          // Asked after the text: fetching that converts the value to UTF-16, and the count then
          // belongs to this buffer. It is in bytes without the terminator, so "abc" gives 6 and a
          // string of 3 units.
          const int bytes = api->sqlite3_value_bytes16(arg);
          WideString wide(static_cast<std::size_t>(bytes) / 2, u'\0');
          if (text && !wide.empty()) std::memcpy(wide.data(), text, wide.size() * 2);
          if (Connection->UseUnicode)
            values.emplace_back(wide);
          else
            values.emplace_back(WideToUtf8Str(wide));
        } else {
          const auto* text = reinterpret_cast<const char*>(api->sqlite3_value_text(arg));
          // Also asked after the text. The explicit length keeps zero bytes inside the text, where
          // reading up to a terminator would cut it short.
          const int bytes = api->sqlite3_value_bytes(arg);
          values.emplace_back(text ? std::string_view(text, static_cast<std::size_t>(bytes))
                                   : std::string_view());
        }
        break;
      case SQLITE_BLOB: {
        const void* data = api->sqlite3_value_blob(arg);
        const int bytes = api->sqlite3_value_bytes(arg);
        // The engine gives a null pointer for a BLOB of length zero. The size is then 0 and the
        // argument still goes in as bytes, not as Null.
        values.push_back(VarArrayFromBytes(data, data ? static_cast<std::size_t>(bytes) : 0));
        break;
      }
      case SQLITE_NULL:
        values.push_back(Variant::Null());
        break;
      default:
        // Raised within the trampoline's try, so it ends as the error of this SQL call.
        throw Exception(SUnknownDataType);
    }
  }
  return values;
}

void TLiteFunctionDesc::SetResult(sqlite3_context* Context, const Variant& Value) const {
  const TSQLite3API* api = Connection->GetAPI();
  // Null leaves before the type lookup, so the switch below sees values that need a storage class.
  if (VarIsNull(Value)) {
    api->sqlite3_result_null(Context);
    return;
  }
  // The type is mapped in two steps, Variant type to data type and that to a storage class. The
  // second also sets isDate, which decides how the text case formats the value.
  const Word dataType = TSQLiteTypes::VarTypeToDataType(Value.VarType());
  bool isDate = false;
  switch (TSQLiteTypes::GetSQLiteType(dataType, isDate)) {
    case SQLITE_INTEGER:
      api->sqlite3_result_int64(Context, VarToInt64(Value));
      break;
    case SQLITE_FLOAT:
      api->sqlite3_result_double(Context, VarToDouble(Value));
      break;
    case SQLITE_TEXT: {
      const AnsiString text = isDate ? TSQLiteTypes::DateTimeToText(dataType, Value)
                                     : Connection->GetTypes()->VariantToText(Value);
      // The engine takes the length as an int. A size of 2147483648 would turn negative in the
      // cast, and a negative length means "read up to the first zero".
      if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        api->sqlite3_result_error_toobig(Context);
        break;
      }
      // SQLITE_TRANSIENT makes the engine copy the bytes during the call; the local text is gone
      // once this method returns.
      api->sqlite3_result_text(Context, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
      break;
    }
    case SQLITE_BLOB: {
      Int32 marker = 0;
      const TBytes bytes = TSQLiteTypes::VariantToBytes(Value, marker);
      if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        api->sqlite3_result_error_toobig(Context);
      } else if (bytes.empty()) {
        // A blob call without data would give NULL; an empty value is an empty BLOB.
        api->sqlite3_result_zeroblob(Context, 0);
      } else {
        api->sqlite3_result_blob(Context, bytes.data(), static_cast<int>(bytes.size()),
                                 SQLITE_TRANSIENT);
      }
      break;
    }
    default:
      throw Exception(SUnknownDataType);
  }
}

void TLiteFunctionDesc::DoFunc(sqlite3_context* Context, Int32 ArgCount, sqlite3_value** Args) {
  // A failing conversion leaves here, before the routine has run, and the trampoline reports it.
  const TLiteValues values = ValuesToVariants(ArgCount, Args);
  // The constructors set just one of the two routines, so testing the method form settles which to
  // call.
  SetResult(Context, ScalarMethod ? ScalarMethod(values) : ScalarProc(values));
}

void TLiteFunctionDesc::DoStep(sqlite3_context* Context, Int32 ArgCount, sqlite3_value** Args) {
  (void)Context;
  // The routine gets the values alone, with nothing that tells it which group they belong to. No
  // result is set here; the aggregate's value comes from DoFinal.
  const TLiteValues values = ValuesToVariants(ArgCount, Args);
  if (StepMethod)
    StepMethod(values);
  else
    StepProc(values);
}

void TLiteFunctionDesc::DoFinal(sqlite3_context* Context) {
  // May run without any step before it: an aggregate over an empty table still asks for its final
  // value, so the routine must cope with having seen no rows.
  SetResult(Context, FinalMethod ? FinalMethod() : FinalProc());
}

// ---------------------------------------------------------------------------------------------
// TSQLiteFunctionManager

std::unique_ptr<TSQLiteFunctionManager> TSQLiteFunctionManagerClass::Create(
    TSQLiteConnection* Connection) const {
  return std::make_unique<TSQLiteFunctionManager>(Connection);
}

const TLiteFunctionDescClass* TSQLiteFunctionManagerClass::GetFunctionDescClass() const {
  // The manager creates its descriptors through this class object, so a derived manager class can
  // answer another one and have its own kind made.
  return TLiteFunctionDesc::StaticClass();
}

TSQLiteFunctionManager::~TSQLiteFunctionManager() {
  for (int i = 0; i < FunctionList.Count(); ++i) {
    // The try stands inside the loop, so that one failure does not keep the remaining functions
    // from being removed.
    try {
      static_cast<TCustomLiteFunctionDesc*>(FunctionList[i])->UnRegisterFunction();
    } catch (...) {
      // A destructor cannot report it; the handle goes with its connection.
    }
  }
  FunctionList.Clear();
}

TCustomLiteFunctionDesc* TSQLiteFunctionManager::FindFunction(std::string_view Name,
                                                              Int32 ArgCount) const {
  for (int i = 0; i < FunctionList.Count(); ++i) {
    auto* desc = static_cast<TCustomLiteFunctionDesc*>(FunctionList[i]);
    // The count is part of the identity: f with 1 argument and f with 2 are separate functions
    // with separate descriptors.
    if (desc->FunctionName == Name && desc->ArgCount == ArgCount) return desc;
  }
  return nullptr;
}

void TSQLiteFunctionManager::RegisterWithEngine(TCustomLiteFunctionDesc* Desc) {
  // Without a handle there is nothing to register with; the next connect registers it.
  if (!Connection->GetConnected()) return;
  const AnsiString version = Connection->GetClientVersion();
  // The version is split again only when its text changed, so registering a whole list parses it
  // once, while a reconnect through a different client library is noticed. Form 0 means none has
  // been chosen yet.
  if (registrationForm_ == 0 || version != engineVersion_) {
    Int32 major = 0, minor = 0, patch = 0;
    SplitVersion(version, major, minor, patch);
    // Tested from the newest form down: 3.25 and later take form 3, 3.8.7 up to 3.24 form 2,
    // anything older form 1. So 3.24.0 gives 2 and 3.8.6 gives 1.
    if (major > 3 || (major == 3 && minor > 24))
      registrationForm_ = 3;
    else if (major > 3 || (major == 3 && minor > 8) || (major == 3 && minor == 8 && patch > 6))
      registrationForm_ = 2;
    else
      registrationForm_ = 1;
    engineVersion_ = version;
  }
  if (registrationForm_ == 3)
    Desc->RegisterFunctionV3();
  else if (registrationForm_ == 2)
    Desc->RegisterFunctionV2();
  else
    Desc->RegisterFunctionV1();
}

void TSQLiteFunctionManager::RemoveFunction(TCustomLiteFunctionDesc* Desc) {
  // A refusal means the engine still calls this descriptor: it must stay alive.
  const Int32 rc = Desc->UnRegisterFunction();
  if (rc != SQLITE_OK) Connection->Check(rc);
  // The list owns its items, so this frees Desc; neither it nor its name may be used afterwards.
  FunctionList.Remove(Desc);
}

void TSQLiteFunctionManager::AddFunction(std::unique_ptr<TLiteFunctionDesc> Desc, bool Register) {
  // The old descriptor has to go before the new one is registered. Both share name and count, so
  // removing the old one afterwards could delete the new function from the engine instead.
  if (TCustomLiteFunctionDesc* old = FindFunction(Desc->FunctionName, Desc->ArgCount))
    RemoveFunction(old);
  if (Register) RegisterWithEngine(Desc.get());
  // The list becomes the owner here. The object itself does not move, so the address given to the
  // engine stays valid.
  FunctionList.Add(Desc.release());
}

void TSQLiteFunctionManager::AddFunctionForRegistration(std::string_view Name, Int32 ArgCount,
                                                        TLiteFunctionMethod ScalarMethod) {
  AddFunction(
      Meta()->GetFunctionDescClass()->Create(Connection, Name, ArgCount, std::move(ScalarMethod)),
      false);
}

void TSQLiteFunctionManager::RegisterFunction(std::string_view Name, Int32 ArgCount,
                                              TLiteFunction ScalarProc) {
  // The descriptor is built before AddFunction looks for an older one, so a null routine raises
  // while the earlier registration is still in place.
  AddFunction(Meta()->GetFunctionDescClass()->Create(Connection, Name, ArgCount, ScalarProc));
}

void TSQLiteFunctionManager::RegisterFunction(std::string_view Name, Int32 ArgCount,
                                              TLiteFunctionMethod ScalarMethod) {
  AddFunction(
      Meta()->GetFunctionDescClass()->Create(Connection, Name, ArgCount, std::move(ScalarMethod)));
}

void TSQLiteFunctionManager::RegisterAggregateFunction(std::string_view Name, Int32 ArgCount,
                                                       TLiteStepFunction StepProc,
                                                       TLiteFinalFunction FinalProc) {
  // The registering methods differ in the Create overload that their argument types pick;
  // replacing and storing are left to AddFunction.
  AddFunction(
      Meta()->GetFunctionDescClass()->Create(Connection, Name, ArgCount, StepProc, FinalProc));
}

void TSQLiteFunctionManager::RegisterAggregateFunction(std::string_view Name, Int32 ArgCount,
                                                       TLiteStepFunctionMethod StepMethod,
                                                       TLiteFinalFunctionMethod FinalMethod) {
  AddFunction(Meta()->GetFunctionDescClass()->Create(
      Connection, Name, ArgCount, std::move(StepMethod), std::move(FinalMethod)));
}

void TSQLiteFunctionManager::UnRegisterFunction(std::string_view Name, Int32 ArgCount) {
  // ArgCount must be the number given at registration: a function registered with -1 is not found
  // under 2.
  if (TCustomLiteFunctionDesc* desc = FindFunction(Name, ArgCount)) RemoveFunction(desc);
}

void TSQLiteFunctionManager::RegisterAllFunctions() {
  // A new engine handle knows none of the functions given to an earlier one, so the kept
  // descriptors are handed over again. While disconnected this does nothing and the list is left
  // as it is.
  if (!Connection->GetConnected()) return;
  for (int i = 0; i < FunctionList.Count(); ++i)
    RegisterWithEngine(static_cast<TCustomLiteFunctionDesc*>(FunctionList[i]));
}
