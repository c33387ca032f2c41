/*
 * Keeps the values bound to a command's parameters and turns SQL text with named or unnamed
 * markers into the form handed to a provider. SetSQL stores the text, resets the batch window and
 * runs ParseSQL, whose loop passes each colon or question mark to ProcessMarker; that writes a
 * plain "?" and records name and position in ParamsInfo, in step with Params. The scan also
 * classifies the statement when it meets a marker, otherwise ParseSQLType does so later on
 * FinalSQL. A parameter holds one value or an array of rows, and the two differ in who owns a
 * boxed object. Execution and cursor state are refused here and belong to derived commands.
 */
#include "access/ZaDorode_Command.h"

#include <algorithm>
#include <limits>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Connection.h"
#include "crypto/NyEncryption.h"  // SDataTypeCantBeEncrypted
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TParamDesc, TObject)
NY_CLASS_IMPL(TParamDescs, TNyObjectList)
NY_CLASS_IMPL(TMqParamInfo, TCollectionItem)
NY_CLASS_IMPL(TMqParamsInfo, TCollection)
NY_CLASS_IMPL(TNyCommand, TObject)

namespace {

constexpr const char* Unit = "ZaDorode";
// A BLOB-like data type of providers; the record store has no name for it.
constexpr Word dtBlobKind35 = 35;

// The shared object a Variant boxes, nil for any other Variant.
TSharedObject* BoxedObject(const Variant& v) {
  // The pointer is borrowed. Code that wants to drop an element's reference wraps it in Adopt
  // before overwriting the element, because the pointer is lost afterwards.
  return v.VarType() == varSharedObject ? TSharedObject::VariantToSharedObject(v) : nullptr;
}

// The bytes of an encryption result.
std::string_view ResultBytes(const Variant& v, AnsiString& holder) {
  // The view points into v or into holder, so both must outlive it. An empty array has a high
  // bound below its low bound, which gives a count of 0.
  if (v.VarType() == (varArray | varByte)) {
    const Int32 count = VarArrayHighBound(v, 1) - VarArrayLowBound(v, 1) + 1;
    return {static_cast<const char*>(VarArrayData(v)), static_cast<size_t>(std::max(count, 0))};
  }
  if (v.VarType() == varString) return v.StrView();
  // The size is in bytes, not characters: a wide string of 5 code units gives 10 bytes.
  if (v.VarType() == varOleStr) {
    const std::u16string_view w = v.WStrView();
    return {reinterpret_cast<const char*>(w.data()), w.size() * 2};
  }
  holder = VarToStr(v);
  return holder;
}

// Sizes beyond the Int32 range are cut to its maximum instead of wrapping to a negative number.
Int32 ClampedSize(size_t n) {
  return static_cast<Int32>(std::min<size_t>(n, std::numeric_limits<Int32>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TParamDesc

Int32 TParamDescClass::GetConnectionInteger(TNyConnection* Connection) const {
  if (!Connection) return 0;
  Variant v;
  Connection->GetProp(prReserved26, v);
  return VarToInt32(v);
}

TParamDesc::TParamDesc() = default;

TParamDesc::~TParamDesc() {
  try {
    FreeObject();
  } catch (...) {
    // A reference count that went wrong must not end the process from a destructor.
  }
}

// Index 0 passes the first test even when ArraySize is 0, so a single value can be reached. An
// empty array given to SetValueArray is caught by the second test, since 0 >= 0.
void TParamDesc::CheckIndex(Int32 Index) const {
  if (Index < 0 || (Index > 0 && Index >= ArraySize)) throw ERangeError(SArrayIndexOutOfRange);
  if (valueArray_ && static_cast<size_t>(Index) >= valueArray_->size())
    throw ERangeError(SArrayIndexOutOfRange);
}

// For one row no array is made and Value itself is the slot. Otherwise Value refers to the vector
// without owning it, so the vector must not be replaced without resetting Value too.
void TParamDesc::CreateValueArray() {
  if (ArraySize <= 1) return;
  valueArray_ = std::make_unique<std::vector<Variant>>(static_cast<size_t>(ArraySize));
  Value = Variant::ByRef(varArray | varVariant, valueArray_.get());
}

// The order matters: FreeObject needs the elements to find the references they hold, and Value is
// cleared last because it may still point at the vector just freed.
void TParamDesc::FreeValueArray() {
  FreeObject();
  valueArray_.reset();
  Value.Clear();
}

// The pointer is good until the array is rebuilt, which a change of type, size or row count does.
Variant* TParamDesc::GetItemRef(Int32 Index) {
  CheckIndex(Index);
  return valueArray_ ? &(*valueArray_)[static_cast<size_t>(Index)] : &Value;
}

// A single value answers from the Null flag. Array elements have no such flag, so their content
// decides: empty, Null, a nil object or a BLOB that is itself null.
bool TParamDesc::GetItemNull(Int32 Index) {
  if (!valueArray_) {
    CheckIndex(Index);
    return Null;
  }
  const Variant& v = *GetItemRef(Index);
  if (IsBlobDataType() && v.VarType() == varSharedObject) {
    TSharedObject* obj = BoxedObject(v);
    if (!obj) return true;
    if (auto* blob = dynamic_cast<TBlob*>(obj)) return blob->IsNull();
    return false;
  }
  return v.IsEmpty() || v.IsNull();
}

// Passing false changes nothing, as there is no value to bring back. A BLOB element is emptied in
// place and stays in its slot; another value is cleared to empty, which GetItemNull reads as null.
void TParamDesc::SetItemNull(Int32 Index, bool Value) {
  if (!Value) return;
  if (!valueArray_) {
    CheckIndex(Index);
    SetNull(true);
    return;
  }
  Variant& v = *GetItemRef(Index);
  if (IsBlobDataType()) {
    if (auto* blob = dynamic_cast<TBlob*>(BoxedObject(v))) {
      blob->Clear();
      return;
    }
  }
  // The element's reference goes with its value.
  TRef<TSharedObject> held = TRef<TSharedObject>::Adopt(BoxedObject(v));
  v.Clear();
  held.Reset();
}

TSharedObject* TParamDesc::GetItemObject(Int32 Index) {
  if (!valueArray_) {
    CheckIndex(Index);
    return GetObject();
  }
  return BoxedObject(*GetItemRef(Index));
}

void TParamDesc::SetItemObject(Int32 Index, TSharedObject* Obj) {
  if (!valueArray_) {
    CheckIndex(Index);
    SetObject(Obj);
    return;
  }
  Variant& v = *GetItemRef(Index);
  TRef<TSharedObject> old = TRef<TSharedObject>::Adopt(BoxedObject(v));
  // The new reference first, so that storing the object an element already holds keeps it;
  // the element holds it from here on.
  if (Obj)
    TSharedObject::SharedObjectToVariant(TRef<TSharedObject>::Share(Obj).Detach(), v);
  else
    v = Variant::Null();
  // The old reference is dropped last, when the slot no longer points at the object.
  old.Reset();
}

Variant TParamDesc::GetItemValue(Int32 Index) {
  return *GetItemRef(Index);
}

void TParamDesc::SetItemValue(Int32 Index, const Variant& V) {
  if (V.VarType() == varSharedObject) {
    SetItemObject(Index, TSharedObject::VariantToSharedObject(V));
    if (!valueArray_) Null = false;
    return;
  }
  // The value is encrypted into a local first, so a data type that cannot be encrypted raises
  // before the slot has changed.
  Variant stored = EncryptValue(V);
  if (valueArray_) {
    Variant& slot = *GetItemRef(Index);
    TRef<TSharedObject> held = TRef<TSharedObject>::Adopt(BoxedObject(slot));
    slot = std::move(stored);
    held.Reset();
    return;
  }
  CheckIndex(Index);
  Value = std::move(stored);
  Null = V.IsEmpty() || V.IsNull();
}

// Moves only into an array element that needs no encryption and boxes no object. In the other
// cases the cast selects the copying overload; without it this call would recurse into itself.
void TParamDesc::SetItemValue(Int32 Index, Variant&& V) {
  if (OnEncrypt || !valueArray_ || V.VarType() == varSharedObject) {
    SetItemValue(Index, static_cast<const Variant&>(V));
    return;
  }
  Variant& slot = *GetItemRef(Index);
  TRef<TSharedObject> held = TRef<TSharedObject>::Adopt(BoxedObject(slot));
  slot = std::move(V);
  held.Reset();
}

// Copies the description and the Null flag, but not the value, the row count, the owned BLOB or
// the encryption callback.
void TParamDesc::Assign(const TParamDesc* Source) {
  NY_ASSERT(Source, Unit);
  Name = Source->Name;
  DataType = Source->DataType;
  SubDataType = Source->SubDataType;
  ParamType = Source->ParamType;
  Size = Source->Size;
  Null = Source->Null;
  Flag1 = Source->Flag1;
  Flag2 = Source->Flag2;
  Flag3 = Source->Flag3;
}

// Going back to one slot discards an array with its elements. The owned BLOB is emptied, not
// freed, so that CreateObject need not make another.
void TParamDesc::Clear() {
  SetArraySize(1);
  if (ownBlob_) ownBlob_->Clear();
}

// Setting the same type keeps the values. A new type must release the owned BLOB, because
// CreateObject skips its work while one exists and would leave a BLOB with the Unicode mode of the
// old type.
void TParamDesc::SetDataType(Word V) {
  if (V == DataType) return;
  FreeObject();
  DataType = V;
  // The elements belong to the old type; the rows still need their slots.
  if (ArraySize > 1) {
    FreeValueArray();
    CreateValueArray();
  }
}

// A changed count discards every value: going from 10 rows to 20 gives 20 empty slots, with
// nothing carried over. The same count leaves them alone.
void TParamDesc::SetArraySize(Int32 V) {
  if (V == ArraySize) return;
  FreeValueArray();
  ArraySize = V;
  CreateValueArray();
}

// With several rows the elements are lost even when the size is unchanged, so the size must be set
// before the values. A single value is kept.
void TParamDesc::SetSize(Int32 V) {
  Size = V;
  if (ArraySize > 1) {
    FreeValueArray();
    CreateValueArray();
  }
}

void TParamDesc::SetValue(const Variant& V) {
  if (V.VarType() == varParamValueArray) {
    const auto* source = static_cast<const std::vector<Variant>*>(V.ByRefPointer());
    NY_ASSERT(source, Unit);
    SetValueArray(*source);  // a copy: the source may be this parameter's own array
    return;
  }
  if (V.VarType() == varSharedObject) {
    TSharedObject* obj = TSharedObject::VariantToSharedObject(V);
    // Null follows the object passed in, while the object stored may be an encrypted clone of it.
    SetObject(obj);
    Null = obj == nullptr;
    return;
  }
  Value = EncryptValue(V);
  Null = V.IsEmpty() || V.IsNull();
}

// A vector of one element still becomes an array here, unlike in CreateValueArray. Code that needs
// to know which form is in use must therefore test valueArray_ and not ArraySize.
void TParamDesc::SetValueArray(std::vector<Variant> Values) {
  FreeValueArray();
  // Every element holds one reference to the object it boxes, as SetItemObject does.
  for (const Variant& v : Values)
    if (TSharedObject* obj = BoxedObject(v)) obj->AddRef();
  ArraySize = ClampedSize(Values.size());
  valueArray_ = std::make_unique<std::vector<Variant>>(std::move(Values));
  Value = Variant::ByRef(varArray | varVariant, valueArray_.get());
  Null = false;
}

// Gives BLOB parameters an object to write into; other types are left alone. In an array only
// empty or Null slots are filled, so rows that already have a value keep it, and a second call
// adds nothing.
void TParamDesc::CreateObject() {
  if (!IsBlobDataType()) return;
  const bool unicode = DataType == dtWideMemo;
  if (valueArray_) {
    for (Variant& v : *valueArray_) {
      if (!v.IsEmpty() && !v.IsNull()) continue;
      TBlob* blob = new TBlob(unicode);
      TSharedObject::SharedObjectToVariant(blob, v);  // the element holds its one reference
    }
    return;
  }
  if (ownBlob_) return;
  ownBlob_ = TRef<TBlob>::Adopt(new TBlob(unicode));
  SetObject(ownBlob_.Get());
}

// Array elements each own a reference and give it up here. A single value owns only the BLOB made
// by CreateObject; an object stored through SetObject is merely detached from ownership here and
// stays in Value.
void TParamDesc::FreeObject() {
  if (valueArray_) {
    for (Variant& v : *valueArray_) {
      TRef<TSharedObject> held = TRef<TSharedObject>::Adopt(BoxedObject(v));
      if (!held) continue;
      v = Variant::Null();
      held.Reset();
    }
    return;
  }
  if (!ownBlob_) return;
  TRef<TBlob> blob = std::move(ownBlob_);
  // The value must not keep pointing at the freed BLOB.
  if (BoxedObject(Value) == blob.Get()) Value = Variant::Null();
  blob.Reset();
}

bool TParamDesc::IsBlobDataType() const {
  return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo ||
         DataType == dtBlobKind35;
}

TSharedObject* TParamDesc::GetObject() {
  return BoxedObject(Value);
}

// No reference is added: the caller keeps the object alive while it is bound, and encryptedBlob_
// does so for an encrypted clone. The Null flag is left to the caller.
void TParamDesc::SetObject(TSharedObject* Obj) {
  TSharedObject* stored = (Obj && OnEncrypt) ? EncryptObject(Obj) : Obj;
  TSharedObject::SharedObjectToVariant(stored, Value);
}

// Either way an old plain value is dropped: true stores Null, false stores an unassigned value. A
// boxed object stays bound, and for an array only the flag changes.
void TParamDesc::SetNull(bool V) {
  Null = V;
  if (!valueArray_ && Value.VarType() != varSharedObject)
    Value = V ? Variant::Null() : Variant::Unassigned();
}

// Returns what is to be stored: the plain value when there is no callback or nothing to encrypt,
// otherwise the callback's result. The related data types are folded into one kind for the
// callback. The text buffers are declared outside the switch because bytes points into them until
// the callback has run.
Variant TParamDesc::EncryptValue(const Variant& Plain) {
  if (!OnEncrypt || Plain.IsEmpty() || Plain.IsNull()) return Plain;
  Word kind = 0;
  AnsiString text;
  WideString wide;
  std::string_view bytes;
  switch (DataType) {
    case dtString:
    case dtExtString:
      kind = dtString;
      if (Plain.VarType() == varString) {
        bytes = Plain.StrView();
        // Text ends at its first NUL: "ab", NUL, "cd" gives 2 bytes. Without a NUL, find answers
        // npos and the whole text is taken.
        bytes = bytes.substr(0, bytes.find('\0'));
      } else {
        text = VarToStr(Plain);
        bytes = text;
      }
      break;
    case dtWideString:
    case dtExtWideString:
      kind = dtWideString;
      wide = VarToWideStr(Plain);
      bytes = {reinterpret_cast<const char*>(wide.data()), wide.size() * 2};
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      kind = dtBytes;
      if (Plain.VarType() == (varArray | varByte)) {
        bytes = ResultBytes(Plain, text);
      } else {
        text = VarToStr(Plain);
        bytes = text;
      }
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      kind = dtBytes;
      text = VarToStr(Plain);
      bytes = text;
      break;
    default:
      throw Exception(Format(SDataTypeCantBeEncrypted, {IntToStr(DataType)}));
  }
  Variant result;
  Int32 size = ClampedSize(bytes.size());
  OnEncrypt(result, bytes.data(), kind, size);
  // The callback receives the input size and may change it. A size of 0 afterwards means that the
  // plain value is stored.
  return size == 0 ? Plain : result;
}

TSharedObject* TParamDesc::EncryptObject(TSharedObject* Obj) {
  NY_ASSERT(OnEncrypt, Unit);
  auto* blob = dynamic_cast<TBlob*>(Obj);
  if (!blob || (DataType != dtBlob && DataType != dtMemo && DataType != dtWideMemo))
    throw Exception(Format(SDataTypeCantBeEncrypted, {IntToStr(DataType)}));
  // The result goes into a clone, so the caller's BLOB keeps its plain content. The member holds
  // the clone's reference, since Value only points at it; assigning it drops the clone of an
  // earlier value.
  encryptedBlob_ = TRef<TBlob>::Adopt(blob->CloneBlob(false, false));
  TBlob* const fresh = encryptedBlob_.Get();
  // For the memo types the BLOB's own encoding decides, not the declared type: a Unicode BLOB
  // bound as dtMemo is passed as dtWideMemo.
  const Word kind = DataType == dtBlob ? dtBlob : blob->IsUnicode() ? dtWideMemo : dtMemo;
  const TBytes plain = blob->GetAsBytes();
  Variant result;
  Int32 size = ClampedSize(plain.size());
  OnEncrypt(result, plain.data(), kind, size);
  if (size == 0) return Obj;
  AnsiString holder;
  const std::string_view cipher = ResultBytes(result, holder);
  // The smaller of the bytes delivered and the size reported is written: 48 bytes with a size of
  // 32 give 32. A negative size writes nothing.
  const size_t n = std::min(cipher.size(), static_cast<size_t>(std::max(size, 0)));
  fresh->Write(0, static_cast<UInt32>(n), cipher.data());
  return fresh;
}

// ---------------------------------------------------------------------------------------------
// TParamDescs

int TParamDescs::FindParamIndex(std::string_view Name) const {
  // The search ignores case and stops at the first match. A name used twice in the SQL has two
  // entries when ParamCheck is on, and the later one is reachable only by index.
  for (int i = 0; i < Count(); ++i) {
    const TParamDesc* p = GetItem(i);
    if (p && SameText(p->Name, Name)) return i;
  }
  return -1;
}

TParamDesc* TParamDescs::FindParam(std::string_view Name) const {
  const int i = FindParamIndex(Name);
  return i < 0 ? nullptr : GetItem(i);
}

// For callers that know the name exists: a missing one fails the assertion, where FindParam
// answers null.
TParamDesc* TParamDescs::ParamByName(std::string_view Name) const {
  TParamDesc* p = FindParam(Name);
  NY_ASSERT(p, Unit);
  return p;
}

// ---------------------------------------------------------------------------------------------
// TMqParamInfo

void TMqParamInfo::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TMqParamInfo*>(Dest);
  if (!dest) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  dest->Field = Field;
  dest->Old = Old;
  dest->ParamName = ParamName;
  dest->ParamType = ParamType;
  // Only the pointer is copied, so both entries refer to the same parameter.
  dest->Param = Param;
  dest->SB = SB;
  dest->StartPosition = StartPosition;
  dest->EndPosition = EndPosition;
}

// ---------------------------------------------------------------------------------------------
// TNyCommandClass

const TNyTableInfoClass* TNyCommandClass::GetTableInfoClass() const {
  return TNyTableInfo::StaticClass();
}

const TSQLInfoClass* TNyCommandClass::GetSQLInfoClass() const {
  return TSQLInfo::StaticClass();
}

const TSQLParserClass* TNyCommandClass::GetParserClass() const {
  // There is no default parser. A derived class must supply one before text with markers is set or
  // a statement type is parsed; CreateSQLInfo asks for it as well.
  throw Exception(Format(SFunctionMustBeOverriden, {"TNyCommand.GetParserClass"}));
}

const TParamDescClass* TNyCommandClass::GetParamDescClass() const {
  return TParamDesc::StaticClass();
}

const TNyMapRulesClass* TNyCommandClass::GetMapRulesClass() const {
  return TNyMapRules::StaticClass();
}

// ---------------------------------------------------------------------------------------------
// TNyCommand

TNyCommand::TNyCommand()
    : Params(std::make_unique<TParamDescs>()), ParamsInfo(std::make_unique<TMqParamsInfo>()) {}

TNyCommand::~TNyCommand() = default;

std::unique_ptr<TSQLInfo> TNyCommand::CreateSQLInfo() {
  return Meta()->GetSQLInfoClass()->Create(Meta()->GetParserClass());
}

void TNyCommand::Unprepare() {
  SetCursorState(csInactive);
  // The batch command has a prepared state of its own and is kept between batches, so it must be
  // unprepared along with its owner.
  if (BatchCommand && BatchCommand->GetPrepared()) BatchCommand->Unprepare();
}

bool TNyCommand::GetPrepared() {
  AbstractError();
}

void TNyCommand::Execute() {
  AbstractError();
}

TCursorState TNyCommand::GetCursorState() {
  AbstractError();
}

void TNyCommand::SetCursorState(TCursorState Value) {
  (void)Value;
  AbstractError();
}

AnsiString TNyCommand::CreateProcCall(std::string_view Name, const Variant& Extra, bool Flag1,
                                      bool Flag2) {
  (void)Name, (void)Extra, (void)Flag1, (void)Flag2;
  AbstractError();
}

void TNyCommand::ReservedOperation(const Variant& Value) {
  (void)Value;
  throw Exception(SOperationNotSupported);
}

void TNyCommand::SetSQL(std::string_view Value) {
  // The type is reset before the scan because the scan may set it. For text without markers it
  // stays qtUnparsed, which makes IsValidBatchSQL call ParseSQLType later.
  ParsedSQLType = qtUnparsed;
  BatchIters = 1;
  BatchOffset = 0;
  ExecCounter = 0;
  SQL = AnsiString(Value);
  // The batch command takes this path: its text already holds "?" markers, and a new scan would
  // rebuild its parameter list.
  if (NoParamScan) {
    FinalSQL = SQL;
    return;
  }
  AnsiString finalSQL;
  ParseSQL(finalSQL, SQL, Params.get(), {});
  FinalSQL = std::move(finalSQL);
}

// Scans the stored text again but, unlike SetSQL, keeps the batch window and the execution
// counter.
void TNyCommand::ReparseSQL() {
  AnsiString finalSQL;
  ParseSQL(finalSQL, SQL, Params.get(), {});
  FinalSQL = std::move(finalSQL);
}

const TSQLInfo* TNyCommand::GetSQLInfo() {
  // The connection's dialect goes first. A command without a connection makes its own on first use
  // and keeps it.
  if (Connection) return Connection->GetSQLInfo();
  if (!OwnSQLInfo) OwnSQLInfo = CreateSQLInfo();
  return OwnSQLInfo.get();
}

void TNyCommand::AddParamInfo(std::string_view Name, Int32 StartPos, Int32 EndPos,
                              TParamDesc* Param) {
  auto* info = static_cast<TMqParamInfo*>(ParamsInfo->Add());
  info->ParamName = AnsiString(Name);
  info->Param = Param;
  info->StartPosition = StartPos;
  info->EndPosition = EndPos;
  info->SB = nullptr;
}

TParamDesc* TNyCommand::AddParam(TParamDescs* List) {
  std::unique_ptr<TParamDesc> param = NyCreateInstance<TParamDesc>(Meta()->GetParamDescClass());
  param->Owner = this;
  // The pointer is taken before release hands the object to the list; it is borrowed from then on
  // and ends with the list's entry.
  TParamDesc* result = param.get();
  (List ? List : Params.get())->Add(param.release());
  return result;
}

// Maps the first keyword of a statement. WITH counts as a SELECT here, but ParseSQL tests for WITH
// before calling this and waits for AS.
TParsedSQLType LeadingSQLType(Int32 Code) {
  switch (Code) {
    case lxDELETE:
      return qtDelete;
    case lxINSERT:
      return qtInsert;
    case lxSELECT:
    case lxWITH:
      return qtSelect;
    case lxUPDATE:
      return qtUpdate;
    default:
      return qtUnknown;
  }
}

// ----- The parameter scanner

struct TNyCommand::TScanState {
  // The state lives for one scan and borrows the locals of ParseSQL. It is shared because
  // ProcessMarker reads past the marker and must tell the loop where copying resumes and which
  // lexeme came last.
  TParser& Parser;
  std::string_view SQL;
  AnsiStringBuilder& Builder;
  TParamDescs* Params;
  std::string_view RenamePrefix;
  const TSQLInfo* Info;
  Int32 Counter = 0;       // every marker of the text, from 0
  Int32 PrevCode = lcEnd;  // the lexeme before the marker
  Int32 MarkerCode = 0;    // lxColon or lxQuestion
  Int64 Copied = 0;        // the text before this index is in the builder
};

// Copies the text in stretches between markers. "a = :x and b = ?" becomes "a = ? and b = ?": "a =
// " is copied, ":x" is replaced, " and b = " is copied, and the second marker, number 1 counted
// from 0, is named p1.
void TNyCommand::ParseSQL(AnsiString& Final, std::string_view Text, TParamDescs* List,
                          std::string_view RenamePrefix) {
  ParamsInfo->Clear();
  // With ParamCheck the list is rebuilt and earlier values are lost. Without it the existing
  // parameters are matched to the markers by position.
  if (ParamCheck && List) List->Clear();
  if (Text.find_first_of(":?") == std::string_view::npos) {
    Final = AnsiString(Text);
    return;
  }
  ParsedSQLType = qtUnknown;
  const TSQLInfo* info = GetSQLInfo();
  const size_t capacity = Text.size() + Text.size() / 2;
  AnsiStringBuilder builder(ClampedSize(capacity));
  std::unique_ptr<TParser> parser = Meta()->GetParserClass()->Create(AnsiString(Text));
  // Blanks must arrive as lexemes, since a blank after a marker tells ProcessMarker that it has no
  // name. Skipped comments still reach the result, because the text is copied by position.
  parser->SkipBlanks = false;
  parser->SkipComments = true;
  parser->KeepQuotes = true;
  parser->DecimalSeparator = '.';

  TScanState state{*parser, Text, builder, List, RenamePrefix, info};
  bool withSeen = false;
  AnsiString lexeme;
  for (;;) {
    const Int32 code = parser->GetNext(lexeme);
    if (code == lcEnd) break;
    if (code == lxColon || code == lxQuestion) {
      const Int64 start = parser->CurrPos() - 1;  // both symbols are one character
      builder.Append(Text, static_cast<Integer>(state.Copied),
                     static_cast<Integer>(start - state.Copied));
      // Set to the marker itself, so that if ProcessMarker finds no parameter, the marker is
      // copied with the next stretch.
      state.Copied = start;
      state.MarkerCode = code;
      ProcessMarker(state);
      // Refused markers count too, so the numbers in generated names can have gaps.
      ++state.Counter;
      continue;
    }
    if (ParsedSQLType == qtUnknown) {
      // A WITH statement is taken as a SELECT once its first AS is seen.
      if (code == lxWITH)
        withSeen = true;
      else if (const TParsedSQLType kind = LeadingSQLType(code); kind != qtUnknown)
        ParsedSQLType = kind;
      else if (code == lxAS && withSeen)
        ParsedSQLType = qtSelect;
      else if (info->IsCursorSQLType(code))
        ParsedSQLType = qtCursor;
    } else if (code == lxRETURNING && info->DetectReturningSQLType()) {
      if (ParsedSQLType == qtInsert)
        ParsedSQLType = qtInsertReturning;
      else if (ParsedSQLType == qtUpdate)
        ParsedSQLType = qtUpdateReturning;
    }
    // Marker lexemes do not get here; ProcessMarker sets PrevCode for them.
    state.PrevCode = code;
  }
  builder.Append(Text, static_cast<Integer>(state.Copied),
                 static_cast<Integer>(static_cast<Int64>(Text.size()) - state.Copied));
  Final = builder.ToString();
}

void TNyCommand::ProcessMarker(TScanState& State) {
  TParser& parser = State.Parser;
  AnsiString text;
  Int32 code = parser.GetNextNoKeyword(text);
  bool atName = false;
  if (code == lxAt) {
    atName = true;
    code = parser.GetNextNoKeyword(text);
  }
  const bool unnamed = code == lxComma || code == lxRightParen || code == lcBlank || code == lcEnd;
  // The lexeme read after a refused marker is not given back, so the second colon of "::" is not
  // tried as a marker of its own.
  if (!(unnamed || code == lcIdent || code == lcNumber) || IsNotParam(code, State.PrevCode)) {
    // No parameter: the marker and what followed it stay in the text as they stand.
    State.PrevCode = code;
    return;
  }

  AnsiString name;
  if (unnamed) {
    name = "p" + IntToStr(State.Counter);
    // The comma, parenthesis or blank is not part of the marker and goes back to the parser, so
    // the loop reads it next and it stays in the text.
    parser.Back();
    State.PrevCode = State.MarkerCode;
  } else {
    name = atName ? "@" + text : text;
    State.PrevCode = code;
    // A name may begin with digits, which arrive as a separate lexeme: ":1abc" is joined to
    // "1abc", while ":1" followed by a comma keeps the name "1" and gives the comma back.
    if (code == lcNumber) {
      AnsiString next;
      const Int32 nextCode = parser.GetNextNoKeyword(next);
      if (nextCode == lcIdent) {
        name += next;
        State.PrevCode = nextCode;
      } else {
        parser.Back();
      }
    }
    const AnsiChar l = State.Info->LeftQuote();
    const AnsiChar r = State.Info->RightQuote();
    // When UnQuote leaves the name unchanged, the outer quotes are cut off here: a quoted id of 4
    // characters gives substr(1, 2), that is id. A name with "@" in front does not start with the
    // quote and stays as it is.
    if (name.size() > 1 && name.front() == l && name.back() == r) {
      const AnsiString unquoted = State.Info->UnQuote(name);
      name = unquoted != name ? unquoted : name.substr(1, name.size() - 2);
    }
  }

  if (State.Params) {
    TParamDesc* param = nullptr;
    if (ParamCheck) {
      param = AddParam(State.Params);
      param->SetName(name);
    } else if (ParamsInfo->Count() < State.Params->Count()) {
      param = State.Params->GetItem(ParamsInfo->Count());
    }
    State.Builder.Append('?');
    // Taken after the append, so the position counts from 1 in the final text: for "a = ?" the
    // entry runs from 5 to 6.
    const Integer pos = State.Builder.Length();
    AddParamInfo(name, pos, pos + 1, param);
    ParamParsed(State.Builder, parser, param);
  } else {
    // Without a list the marker is renamed, not replaced by "?". Its own character is dropped, so
    // the prefix must bring one: ":n_" turns ":id" into ":n_id".
    State.Builder.Append(State.RenamePrefix);
    State.Builder.Append(name);
  }
  // Read after ParamParsed, so that text it consumed from the parser is not copied again.
  State.Copied = parser.CurrPos();
}

void TNyCommand::ParseSQLType() {
  ParseSQLType(FinalSQL);
}

// Works from the first lexeme, so blanks are skipped here, unlike in ParseSQL. Only INSERT, UPDATE
// and SELECT need a look further into the text.
void TNyCommand::ParseSQLType(std::string_view Text) {
  ParsedSQLType = qtUnknown;
  std::unique_ptr<TParser> parser = Meta()->GetParserClass()->Create(AnsiString(Text));
  parser->SkipBlanks = true;
  parser->SkipComments = true;
  parser->KeepQuotes = true;
  parser->DecimalSeparator = '.';
  const TSQLInfo* info = GetSQLInfo();
  AnsiString lexeme;
  const Int32 code = parser->GetNext(lexeme);
  ParsedSQLType = LeadingSQLType(code);
  switch (code) {
    case lxINSERT:
      if (info->DetectReturningSQLType() && parser->ToLexem(lxRETURNING, false) == lxRETURNING)
        ParsedSQLType = qtInsertReturning;
      break;
    case lxUPDATE:
      if (info->DetectReturningSQLType() && parser->ToLexem(lxRETURNING, false) == lxRETURNING)
        ParsedSQLType = qtUpdateReturning;
      break;
    case lxSELECT: {
      // Whichever of the two comes first decides. "select f(1)" has neither and is qtSelectProc;
      // "select a into b from t" stops at INTO; "select a from t into b" stops at FROM and needs
      // the second search.
      const Int32 found = parser->ToLexemOf({lxFROM, lxINTO}, false);
      if (found == lcEnd)
        ParsedSQLType = qtSelectProc;
      else if (found == lxINTO)
        ParsedSQLType = qtSelectInto;
      else if (parser->ToLexem(lxINTO, false) == lxINTO)
        ParsedSQLType = qtSelectInto;
      break;
    }
    default:
      // WITH also lands here but is already qtSelect, so the dialect is asked only about keywords
      // that LeadingSQLType does not know.
      if (ParsedSQLType == qtUnknown && info->IsCursorSQLType(code)) ParsedSQLType = qtCursor;
  }
}

// ----- Properties

void TNyCommand::RaiseInvalidProp(const char* Operation, Int32 Prop) {
  throw Exception(Format(SInternalErrorInvalidValue,
                         {AnsiString("TNyCommand.") + Operation, "Prop", IntToStr(Prop)}));
}

bool TNyCommand::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prFlag5:
      Flag5 = VarToBoolean(Value);
      return true;
    case prParamCheck: {
      const bool check = VarToBoolean(Value);
      if (check == ParamCheck) return true;
      // Must be set before the scan, which reads it to decide whether to rebuild the list.
      // Switching it off keeps the present parameters and text.
      ParamCheck = check;
      if (check && !SQL.empty()) ReparseSQL();
      return true;
    }
    case prNoParamScan:
      NoParamScan = VarToBoolean(Value);
      return true;
    case prQuoteNames:
      QuoteNames = VarToBoolean(Value);
      return true;
    case prEnableBCD:
      EnableBCD = VarToBoolean(Value);
      return true;
    case prEnableFMTBCD:
      EnableFMTBCD = VarToBoolean(Value);
      return true;
    case prFlag31:
      Flag31 = VarToBoolean(Value);
      return true;
    // These are accepted without effect, so setting prBatchItersDone does not change the count
    // that GetProp reports.
    case prReserved29:
    case prReserved49:
    case prBatchItersDone:
    case prReserved92:
    case prReserved95:
      return true;
    // SetSQL resets the window to one row at offset 0, so both batch properties must be set after
    // the text.
    case prBatchIters:
      BatchIters = VarToInt32(Value);
      return true;
    case prBatchOffset:
      BatchOffset = VarToInt32(Value);
      return true;
    default:
      RaiseInvalidProp("SetProp", Prop);
  }
}

// Fewer properties can be read than set: prBatchIters, prBatchOffset, prFlag5 and the two BCD
// switches raise the invalid property error here.
bool TNyCommand::GetProp(Int32 Prop, Variant& Value) {
  switch (Prop) {
    case prParamCheck:
      Value = ParamCheck;
      return true;
    case prNoParamScan:
      Value = NoParamScan;
      return true;
    case prQuoteNames:
      Value = QuoteNames;
      return true;
    case prReserved29:
      Value = true;
      return true;
    case prFlag31:
      Value = Flag31;
      return true;
    case prReserved32:
    case prReserved40:
    case prReserved92:
    case prReserved95:
      Value = false;
      return true;
    case prReserved49:
      Value = Int32(2);
      return true;
    case prBatchItersDone:
      Value = BatchItersDone;
      return true;
    default:
      RaiseInvalidProp("GetProp", Prop);
  }
}
