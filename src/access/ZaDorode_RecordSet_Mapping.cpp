// TNyRecordSet: mapping rules that give a field another data type than its storage type, the
// conversion of such a field on every read and write, and encrypted fields.
//
// A field mapped without a fetch converter keeps its storage type in the record; its
// on-demand converter turns the stored value into the mapped type on each read and back on
// each write. Dates travel through the converters in their compact forms (day number,
// milliseconds of the day, milliseconds as a double) while the record holds a TDateTime.

#include <algorithm>
#include <cstring>

#include "access/MqConsts.h"
#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_Connection.h"
#include "access/ZaDorode_RecordSet.h"
#include "core/CLRClasses_Builders.h"
#include "memdata/MemData_Blob.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"

namespace {

// Gives fields a mapped type and handles encrypted ones, from layout to single value access.
// InitFields lets the base class set up the fields, then attaches rules and converters, then
// assigns each encrypted field its methods and a bit. GetFieldData and PutFieldData later send a
// field with a converter through ConvertOnRead and ConvertOnWrite, and other fields to the base
// class. DecryptRecord works on a whole record in place and notes in a bitmap which values were
// decrypted. The flag hasConverters_ and the count encryptedCount_ let access skip this work when
// no field needs it.
constexpr const char* Unit = "ZaDorode";

bool IsDateType(Word dataType) {
  return dataType == dtDate || dataType == dtTime || dataType == dtDateTime;
}

// Any type other than dtDate and dtTime falls to milliseconds, so callers check IsDateType first.
TDateFormat DateFormatOf(Word dataType) {
  return dataType == dtDate ? dfDate : dataType == dtTime ? dfTime : dfMSecs;
}

// Gives nullptr when the slot's object is not a TBlob, so callers must test the result.
TBlob* SlotBlob(const void* slot) {
  TSharedObject* obj = TSharedObject::FromHandle(TData::GetObjectHandle(slot));
  return Is<TBlob>(obj) ? static_cast<TBlob*>(obj) : nullptr;
}

// The length of a text or binary mapped type that holds any value of the field whole: a number
// or date as text needs at most 32 characters, a text or byte string up to three per unit of
// its field (UTF-16 to UTF-8), a BLOB or memo as much as a 16-bit length allows.
Int32 WholeValueLength(const TNyFieldDesc* field) {
  const Word dt = field->DataType();
  if (dt == dtBlob || dt == dtMemo || dt == dtWideMemo || dt == dtVariant) return 65535;
  // A length of 100 gives 300, a length of 5 is raised from 15 to 32, and 30000 is cut from 90000
  // to 65535.
  if ((dt >= dtString && dt <= dtFixedWideChar) || dt == dtBytes || dt == dtVarBytes ||
      dt == dtExtVarBytes)
    return std::clamp<Int32>(Int32(field->Length) * 3, 32, 65535);
  return 32;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rules and converters

TNyMapRule* TNyRecordSet::FindMapRule(std::string_view Name, Word DBType, Int32 DBLength,
                                      Int32 DBScale) {
  TNyConnection* connection = GetConnection();
  TNyMapRules* connectionRules = connection ? connection->GetMapRules() : nullptr;
  // Rules for a field name come before rules for a database type, and within each kind the record
  // set comes before the connection. A connection's field rule therefore beats the record set's
  // own type rule.
  if (TNyMapRule* r = MapRules->FindFieldRule(Name, DBType, DBLength, DBScale)) return r;
  if (connectionRules)
    if (TNyMapRule* r = connectionRules->FindFieldRule(Name, DBType, DBLength, DBScale)) return r;
  if (TNyMapRule* r = MapRules->FindDBTypeRule(DBType, DBLength, DBScale)) return r;
  return connectionRules ? connectionRules->FindDBTypeRule(DBType, DBLength, DBScale) : nullptr;
}

TNyMapRule* TNyRecordSet::FindMapRule(TNyFieldDesc* Field) {
  return FindMapRule(Field->Name, Field->DBType, Field->DBLength, Field->DBScale);
}

TFetchConverter* TNyRecordSet::GetFetchConverter(std::string_view Name, Word DBType, Int32 DBLength,
                                                 Int32 DBScale) {
  // Encrypted columns arrive as the cipher text and are decrypted in their storage type.
  if (Encryptor && IsEncryptedFieldName(Name)) return nullptr;
  TNyMapRule* rule = FindMapRule(Name, DBType, DBLength, DBScale);
  if (!rule) return nullptr;
  return MapRules->GetConverterManager()->FindFetchConverter(DBType, DBLength, DBScale,
                                                             rule->FieldType);
}

bool TNyRecordSet::IsTypeCompatible(Word RuleType, Word StorageType) {
  // The test works one way: a rule for dtString accepts dtExtString storage, while a rule for
  // dtExtString accepts just that type.
  if (RuleType == dtString) return StorageType == dtString || StorageType == dtExtString;
  if (RuleType == dtWideString)
    return StorageType == dtWideString || StorageType == dtExtWideString;
  return RuleType == StorageType;
}

TOnDemandConverter* TNyRecordSet::GetFieldConverter(TNyFieldDesc* Field, TNyMapRule*& Rule) {
  return GetFieldConverterFor(Field->Name, Field->DataType(), Field->DBType, Field->DBLength,
                              Field->DBScale, Rule);
}

TOnDemandConverter* TNyRecordSet::GetFieldConverterFor(std::string_view Name, Word DataType,
                                                       Word DBType, Int32 DBLength, Int32 DBScale,
                                                       TNyMapRule*& Rule) {
  // The two results are read together. A null Rule means the field stays as it is; a Rule with no
  // converter means a mapping was asked for but none is registered for this pair of types.
  Rule = FindMapRule(Name, DBType, DBLength, DBScale);
  if (!Rule) return nullptr;
  // A rule length or scale of -1 means any. A dtString rule of length 20 on a string column of
  // length 20 changes nothing and is dropped, while on one of length 50 it stays in force.
  if (IsTypeCompatible(Rule->FieldType, DataType) &&
      (Rule->FieldLength == -1 || Rule->FieldLength == DBLength) &&
      (Rule->FieldScale == -1 || Rule->FieldScale == DBScale)) {
    Rule = nullptr;
    return nullptr;
  }
  // Converters are looked up under the fixed binary types, so the variable-length forms are folded
  // into them for the search; the field itself keeps its type.
  Word storage = DataType;
  if (storage == dtVarBytes)
    storage = dtBytes;
  else if (storage == dtExtVarBytes)
    storage = dtExtBytes;
  return MapRules->GetConverterManager()->FindOnDemandConverter(storage, Rule->FieldType);
}

bool TNyRecordSet::IsVarLengthType(Word DataType) {
  // The ranges lean on the numeric order of the dt constants, so a type inserted between their
  // ends would count as variable-length too.
  return (DataType >= dtString && DataType <= dtExtWideString) || DataType == dtVarBytes ||
         DataType == dtExtVarBytes || (DataType >= dtBlob && DataType <= dtWideMemo);
}

// ---------------------------------------------------------------------------------------------
// Field building

void TNyRecordSet::InitFields() {
  // The base class runs first because the two later steps walk FieldDescs and read the types and
  // lengths found there.
  TMemData::InitFields();
  ApplyMapRules();
  SetupEncryptedFields();
}

void TNyRecordSet::ApplyMapRules() {
  hasConverters_ = false;
  // Descriptors kept from an earlier layout lose a mapping that no rule asks for any more.
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    if (auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i))) {
      fd->MapRule = nullptr;
      fd->Converter = nullptr;
      fd->MapDataType = dtUnknown;
      fd->MapFieldLength = -1;
    }
  }
  TNyConnection* connection = GetConnection();
  const bool anyRules =
      MapRules->Count() > 0 || (connection && connection->GetMapRules()->Count() > 0);
  // The reset above comes before this return, so switching the rules off also removes mappings
  // left from an earlier layout.
  if (!MapRules->Enabled || !anyRules) return;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i));
    if (!fd) continue;
    // The type and length a rule asks for are recorded even when the storage already fits;
    // GetFieldConverter clears its rule in that case, and the fields set below stay untouched.
    if (const TNyMapRule* matched = FindMapRule(fd)) {
      fd->MapDataType = matched->FieldType;
      fd->MapFieldLength = matched->FieldLength;
    }
    TNyMapRule* rule = nullptr;
    TOnDemandConverter* conv = GetFieldConverter(fd, rule);
    if (!rule) continue;
    const Word dt = fd->DataType();
    if (rule->FieldType == dt) {
      const bool lengthed = (dt >= dtString && dt <= dtExtWideString) || dt == dtBytes ||
                            dt == dtVarBytes || dt == dtExtVarBytes;
      const bool scaled = dt == dtBCD || dt == dtFMTBCD;
      const bool lengthFits = rule->FieldLength == -1 || rule->FieldLength == fd->Length;
      const bool scaleFits = rule->FieldScale == -1 || rule->FieldScale == fd->Scale;
      // With equal types, length and scale matter just for types that have them. A dtInteger rule
      // of length 10 on an integer column ends here, while a string whose length differs from the
      // rule's goes on to a converter.
      if ((!lengthed || lengthFits) && (!scaled || (lengthFits && scaleFits))) continue;
    }
    fd->MapRule = rule;
    fd->MapFormat = rule->Format;
    fd->MapIgnoreErrors = rule->IgnoreErrors;
    if (!conv) continue;
    fd->Converter = conv;
    const Word dest = conv->DestDataType;
    fd->MappedHasValueLen = Meta()->HasValueLen(dest);
    // The rule's own length wins, then the converter's calculation. Failing both, a type that
    // carries a value length gets room for the whole value, and any other type keeps the storage
    // length.
    if (rule->FieldLength >= 0)
      fd->MappedLength = rule->FieldLength;
    else if (conv->CalcLength)
      fd->MappedLength = conv->CalcLength(fd->Length);
    else if (fd->MappedHasValueLen)
      fd->MappedLength = WholeValueLength(fd);
    else
      fd->MappedLength = fd->Length;
    // The mapped length is a 16-bit field length.
    fd->MappedLength = std::clamp<Int32>(fd->MappedLength, 0, 65535);
    if (rule->FieldScale >= 0)
      fd->MappedScale = rule->FieldScale;
    else if (conv->CalcScale)
      fd->MappedScale = conv->CalcScale(fd->Scale);
    else
      fd->MappedScale = fd->Scale;
    hasConverters_ = true;
  }
}

bool TNyRecordSet::IsEncryptedFieldName(std::string_view Name) const {
  if (EncryptedFields.empty()) return false;
  TStringList names;
  GetSQLInfo()->NamesToList(EncryptedFields, names, true);
  return names.IndexOf(Name) >= 0;
}

AnsiString TNyRecordSet::GetDataTypeName(const TNyFieldDesc* Field) const {
  if (const TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(Field->DBType)) return info->Name;
  return IntToStr(Field->DataType());
}

void TNyRecordSet::SetupEncryptedFields() {
  encryptedCount_ = 0;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    if (auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i))) {
      fd->EncryptMethod = nullptr;
      fd->DecryptMethod = nullptr;
      fd->EncryptedBit = -1;
    }
  }
  if (!Encryptor || EncryptedFields.empty()) return;
  TStringList names;
  GetSQLInfo()->NamesToList(EncryptedFields, names, true);
  Int32 k = 0;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i));
    // A field may be listed by its result name or by its actual name, so an aliased column is
    // found either way.
    if (!fd || (names.IndexOf(fd->Name) < 0 && names.IndexOf(fd->ActualName) < 0)) continue;
    if (fd->FieldDescKind != fdkData || fd->HasParent() || !IsVarLengthType(fd->DataType()))
      throw Exception(Format(SDataTypeCantBeEncrypted, {GetDataTypeName(fd)}));
    fd->EncryptMethod = TNyEncryptorUtils::EncryptValueMethod(Encryptor);
    fd->DecryptMethod = TNyEncryptorUtils::DecryptValueMethod(Encryptor);
    // The number packs a byte offset and a bit mask. For k = 10 it is 1 * 256 + 4 = 260, which
    // SetEncryptedBit splits into byte 1 and mask 4. A mask is at most 128, so it cannot run into
    // the offset.
    fd->EncryptedBit = (k / 8) * 256 + (1 << (k % 8));
    ++k;
  }
  encryptedCount_ = k;
}

// ---------------------------------------------------------------------------------------------
// Date forms

void* TNyRecordSet::ReadDateTimeValue(void* Value, Word DataType, bool Flag, bool Convert) {
  // For types other than dates the caller gets its own pointer back. For dates it gets a new
  // buffer of 4 or 8 bytes that it must release with FreeHGlobal, so it has to tell the two cases
  // apart. With Convert false the buffer is just zeroed.
  if (!IsDateType(DataType)) return Value;
  const NativeInt size = DataType == dtDateTime ? 8 : 4;
  void* buf = Marshal::AllocHGlobal(size);
  std::memset(buf, 0, size_t(size));
  if (Convert) {
    try {
      DateTimeToBuf(Load<double>(Value), buf, Flag, DateFormatOf(DataType));
    } catch (...) {
      Marshal::FreeHGlobal(buf);
      throw;
    }
  }
  return buf;
}

void TNyRecordSet::WriteDateTimeValue(const void* Buffer, void* Dest, Word DataType, bool Flag) {
  if (!IsDateType(DataType)) return;
  Store<double>(Dest, BufToDateTime(Buffer, Flag, DateFormatOf(DataType)));
}

// ---------------------------------------------------------------------------------------------
// Conversion on access

TNyFieldDesc* TNyRecordSet::ConvertingField(TFieldDesc* Field) const {
  // The flag spares the cast on every field access when no field is mapped.
  if (!hasConverters_) return nullptr;
  auto* fd = dynamic_cast<TNyFieldDesc*>(Field);
  return fd && fd->Converter ? fd : nullptr;
}

void TNyRecordSet::RaiseMappingError(TNyFieldDesc* Field, TConvertStatus Status, const void* Value,
                                     Int32 Length, Word DataType, bool CallerFormat) {
  AnsiString text;
  try {
    // CallerFormat tells how a date in Value is laid out: compact when a caller passed it for
    // writing, a stored TDateTime when it came from the record. Reading one as the other would
    // report a wrong value.
    if (DataType == dtSQLTimeStamp) {
      TSQLTimeStamp ts;
      std::memcpy(&ts, Value, sizeof ts);
      text = SQLTimeStampToStr(Field->MapFormat, ts, DefaultFormatSettings());
    } else if (CallerFormat && IsDateType(DataType)) {
      // A caller's date is in its compact form.
      text = VarToStr(Variant::FromDateTime(BufToDateTime(Value, false, DateFormatOf(DataType))));
    } else {
      Variant v;
      const Word type = CallerFormat ? InlineDataType(DataType) : DataType;
      GetDataAsVariant(Value, static_cast<Word>(std::clamp<Int32>(Length, 0, 65535)), type,
                       Field->SubDataType(), false, Field->Fixed, v);
      text = VarToStr(v);
    }
  } catch (const Exception&) {
    // A value without a text form is reported without one.
    text.clear();
  }
  // Status counts from 1, so status 1 takes message 0. A status outside the table leaves that part
  // of the message empty, and the exception is thrown all the same.
  const AnsiString status = Status >= 1 && Status <= ConvertStatusFailureCount
                                ? Format(ConvertStatusMessages[Status - 1], {text})
                                : AnsiString();
  throw EDataMappingError(Format(SFieldMappingError, {Field->Name, status}));
}

void TNyRecordSet::ConvertOnRead(TNyFieldDesc* Field, void* DataBuf, Word& DataLen, void* Dest) {
  const Word storage = Field->DataType();
  alignas(8) Byte compact[8] = {};
  void* source = DataBuf;
  // The record holds the date as a double, but converters expect the compact form. Eight bytes
  // hold each of the three forms.
  if (IsDateType(storage)) {
    DateTimeToBuf(Load<double>(DataBuf), compact, Field->HasParent(), DateFormatOf(storage));
    source = compact;
  }
  TConvertInfo info;
  info.StringHeap = StringHeap;
  info.Source = source;
  info.SourceOffset = 0;
  info.SourceLen = Field->HasValueLen() ? DataLen : Field->Length;
  info.SourceScale = Field->Scale;
  info.Dest = Dest;
  info.DestOffset = 0;
  // DestLen goes in as the room available and comes back as the length written, which is why it is
  // read again after the call.
  info.DestLen = Field->GetLength();
  info.DestScale = Field->MappedScale;
  info.IgnoreErrors = Field->MapIgnoreErrors;
  info.Format = Field->MapFormat;
  info.FormatSettings = &DefaultFormatSettings();
  // Saved before the call, because the converter may change SourceLen and an error message needs
  // the full original length.
  const Int32 sourceLen = info.SourceLen;
  const TConvertStatus status =
      Field->Converter->Converter ? Field->Converter->Converter(info) : csInvalidDataMapping;
  // Without MapIgnoreErrors any failure raises. With it, AcceptMappingStatus, when assigned, can
  // still refuse the status and have it raised; without a handler the converter's output is used
  // as it is.
  if (status != csSuccess &&
      (!Field->MapIgnoreErrors || (AcceptMappingStatus && !AcceptMappingStatus(*Field, status)))) {
    DataLen = 0;
    RaiseMappingError(Field, status, DataBuf, sourceLen, storage, false);
  }
  Int32 written = info.DestLen;
  // A fixed-size binary destination keeps its capacity in DestLen: the bytes written are the
  // source's (its width, or what remained of it) within that capacity.
  if (Field->Converter->DestDataType == dtBytes) written = std::min(written, info.SourceLen);
  // A mapped type without a value length reports 0, whatever the converter wrote.
  DataLen =
      Field->MappedHasValueLen ? static_cast<Word>(std::clamp<Int32>(written, 0, 65535)) : Word(0);
}

void TNyRecordSet::ConvertOnWrite(TNyFieldDesc* Field, void* DataBuf, void* LenWord,
                                  const void* Source, Word Len) {
  const Word storage = Field->DataType();
  alignas(8) Byte compact[8] = {};
  // A date is converted into the scratch buffer and reaches the record as a double after the
  // status check, so an error raised there leaves the stored date alone.
  void* dest = IsDateType(storage) ? static_cast<void*>(compact) : DataBuf;
  TConvertInfo info;
  info.StringHeap = StringHeap;
  info.Source = const_cast<void*>(Source);
  info.SourceOffset = 0;
  // Source and destination swap roles compared with ConvertOnRead: the mapped length and scale
  // describe the input, the storage length and scale the output.
  info.SourceLen = Field->MappedHasValueLen ? Len : Field->GetLength();
  info.SourceScale = Field->MappedScale;
  info.Dest = dest;
  info.DestOffset = 0;
  info.DestLen = Field->Length;
  info.DestScale = Field->Scale;
  info.IgnoreErrors = Field->MapIgnoreErrors;
  info.Format = Field->MapFormat;
  info.FormatSettings = &DefaultFormatSettings();
  const TConvertStatus status = Field->Converter->ReverseConverter
                                    ? Field->Converter->ReverseConverter(info)
                                    : csInvalidDataMapping;
  // A refused value leaves the field as it was.
  if (status != csSuccess && !Field->MapIgnoreErrors)
    RaiseMappingError(Field, status, Source, Len, Field->GetDataType(), true);
  if (LenWord) Store<Word>(LenWord, static_cast<Word>(std::clamp<Int32>(info.DestLen, 0, 65535)));
  if (IsDateType(storage))
    Store<double>(DataBuf, BufToDateTime(compact, Field->HasParent(), DateFormatOf(storage)));
}

void TNyRecordSet::GetFieldData(TFieldDesc* Field, void* DataBuf, Word& DataLen, void* Dest,
                                bool NeedConvert) {
  if (NeedConvert) {
    // With NeedConvert false the value goes to the base class even for a mapped field.
    if (TNyFieldDesc* fd = ConvertingField(Field)) {
      ConvertOnRead(fd, DataBuf, DataLen, Dest);
      return;
    }
  }
  TMemData::GetFieldData(Field, DataBuf, DataLen, Dest, NeedConvert);
}

void TNyRecordSet::PutFieldData(TFieldDesc* Field, void* DataBuf, void* LenWord, const void* Source,
                                Word Len, bool NeedConvert, bool KeepPrecision) {
  if (NeedConvert) {
    if (TNyFieldDesc* fd = ConvertingField(Field)) {
      ConvertOnWrite(fd, DataBuf, LenWord, Source, Len);
      return;
    }
  }
  TMemData::PutFieldData(Field, DataBuf, LenWord, Source, Len, NeedConvert, KeepPrecision);
}

void* TNyRecordSet::GetMappedDataBuf(TFieldDesc* Field, void* DataBuf, Word& DataLen,
                                     Word& DataType, bool& HasParent, bool& IsFixed, bool& NoFree) {
  TNyFieldDesc* fd = ConvertingField(Field);
  if (!fd)
    return TMemData::GetMappedDataBuf(Field, DataBuf, DataLen, DataType, HasParent, IsFixed,
                                      NoFree);
  DataType = fd->GetDataType();
  // At least 8 bytes are needed because a date is returned as a double, although its compact form
  // may take 4.
  const Int32 size = std::max<Int32>(GetFieldDataSize(DataType, fd->GetLength()), 8);
  void* buffer = Marshal::AllocHGlobal(size);
  // Heap and object destinations read the slot they replace: it must start empty.
  std::memset(buffer, 0, size_t(size));
  try {
    alignas(8) Byte compact[8] = {};
    // GetFieldData delivers a mapped date in compact form, so it lands in scratch space first and
    // is then expanded to the TDateTime that record data uses.
    void* target = IsDateType(DataType) ? static_cast<void*>(compact) : buffer;
    GetFieldData(Field, DataBuf, DataLen, target, true);
    if (IsDateType(DataType))
      Store<double>(buffer, BufToDateTime(compact, fd->HasParent(), DateFormatOf(DataType)));
  } catch (...) {
    Marshal::FreeHGlobal(buffer);
    throw;
  }
  // The result is a new buffer, and NoFree = false hands its release to the caller. On an
  // exception it is freed here instead.
  NoFree = false;
  HasParent = false;
  IsFixed = false;
  return buffer;
}

// ---------------------------------------------------------------------------------------------
// Null indicators and the encrypted-value bitmap

bool TNyRecordSet::GetNull(TFieldDesc* Field, void* RecBuf) {
  // Only smart fetch defers a record's values; every other read is the store's test alone.
  if (!Fetching && SmartFetchState != sfNone) CheckFetched(RecBuf, Field);
  return TMemData::GetNull(Field, RecBuf);
}

void TNyRecordSet::SetNull(TFieldDesc* Field, void* RecBuf, bool Value) {
  TMemData::SetNull(Field, RecBuf, Value);
  if (encryptedCount_ == 0) return;
  auto* fd = dynamic_cast<TNyFieldDesc*>(Field);
  // Storing a value sets the field's bit and storing null clears it, so a null field is not marked
  // as encrypted.
  if (fd && fd->EncryptedBit >= 0) SetEncryptedBit(fd, RecBuf, !Value);
}

void TNyRecordSet::SetEncryptedBit(const TNyFieldDesc* Field, void* RecBuf, bool Value) {
  // For an EncryptedBit of 260 the byte is 260 / 256 = 1 past the bitmap's start, and the mask is
  // 260 % 256 = 4.
  Byte* b = PtrOffset(RecBuf, EncryptedBitmapOffset + Field->EncryptedBit / 256);
  const Byte mask = static_cast<Byte>(Field->EncryptedBit % 256);
  *b = Value ? static_cast<Byte>(*b | mask) : static_cast<Byte>(*b & ~mask);
}

bool TNyRecordSet::GetEncryptedBit(const TNyFieldDesc* Field, const void* RecBuf) const {
  // The test must come first, since a field that is not encrypted carries -1, which gives no
  // usable offset or mask.
  if (Field->EncryptedBit < 0 || encryptedCount_ == 0) return false;
  const Byte b = Load<Byte>(PtrOffset(RecBuf, EncryptedBitmapOffset + Field->EncryptedBit / 256));
  return (b & (Field->EncryptedBit % 256)) != 0;
}

// ---------------------------------------------------------------------------------------------
// Decrypting fetched records

void TNyRecordSet::DecryptRecord(PItemHeader Item) {
  NY_ASSERT(Encryptor, Unit);
  void* rec = ItemRecord(Item);
  // One bit per encrypted field, rounded up to bytes: 8 fields take 1 byte and 9 take 2. Clearing
  // first means a field skipped below reads as not encrypted.
  if (encryptedCount_ > 0)
    std::memset(PtrOffset(rec, EncryptedBitmapOffset), 0, size_t((encryptedCount_ - 1) / 8 + 1));
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i));
    if (!fd || !fd->DecryptMethod) continue;
    // After a key-only fetch the other data fields hold no values yet, so just the prefetched ones
    // can be decrypted.
    if (SmartFetchState == sfKeyOnly && fd->FieldDescKind == fdkData && !fd->IsPrefetched) continue;
    // The base test is called directly because this class's GetNull may first run CheckFetched on
    // the record.
    if (TMemData::GetNull(fd, rec)) continue;
    const Word dt = GetEncryptionDataType(fd->DataType());
    void* slot = PtrOffset(rec, fd->DataOffset);
    void* lenWord = fd->HasValueLen() ? PtrOffset(rec, fd->Offset) : nullptr;
    TNyDecryptedDataType result = ddtNonEncrypted;
    UInt32 length = 0;
    switch (dt) {
      case dtString:
      case dtExtString:
      case dtWideString:
      case dtExtWideString: {
        const bool wide = dt == dtWideString || dt == dtExtWideString;
        // The extended types keep a pointer in the slot, while the plain ones hold their
        // characters there.
        void* text = dt == dtExtString || dt == dtExtWideString ? Load<void*>(slot) : slot;
        length = lenWord ? Load<Word>(lenWord) : 0;
        if (length == 0 || !text) continue;
        fd->DecryptMethod(text, wide ? dtWideString : dtString, length, result);
        if (result != ddtNonEncrypted) {
          if (wide) {
            // The decrypted length comes back in bytes while the length word counts characters: 10
            // bytes store 5, with the terminator at byte 10. An odd count is rounded down for
            // both.
            Store<Word>(lenWord, static_cast<Word>(length / 2));
            Store<WideChar>(PtrOffset(text, NativeInt(length & ~1u)), 0);
          } else {
            Store<Word>(lenWord, static_cast<Word>(length));
            *PtrOffset(text, NativeInt(length)) = 0;
          }
        }
        break;
      }
      case dtBytes:
      case dtVarBytes:
      case dtExtVarBytes: {
        void* bytes = dt == dtExtVarBytes ? Load<void*>(slot) : slot;
        length = lenWord ? Load<Word>(lenWord) : 0;
        if (length == 0 || !bytes) continue;
        fd->DecryptMethod(bytes, dtBytes, length, result);
        if (result != ddtNonEncrypted && lenWord) Store<Word>(lenWord, static_cast<Word>(length));
        break;
      }
      case dtBlob: {
        TBlob* blob = SlotBlob(slot);
        length = blob ? blob->GetSize() : 0;
        if (length == 0) continue;
        fd->DecryptMethod(blob, dtBlob, length, result);
        if (result != ddtNonEncrypted && length == 0) blob->Clear();
        break;
      }
      case dtMemo:
      case dtWideMemo: {
        TBlob* blob = SlotBlob(slot);
        if (!blob) continue;
        TBytes content = blob->GetAsBytes();
        if (content.empty()) continue;
        const bool unicode = blob->IsUnicode();
        // Unicode text is measured in characters on the way in, but the returned length is used as
        // bytes below, limited to the size of the copy.
        length = unicode ? UInt32(content.size() / 2) : UInt32(content.size());
        fd->DecryptMethod(content.data(), unicode ? dtWideMemo : dtMemo, length, result);
        if (result != ddtNonEncrypted) {
          // Must be read before Clear and Write touch the blob. If changes were already pending,
          // Commit is skipped so that they can still be rolled back.
          const bool hadRollback = blob->CanRollback();
          blob->Clear();
          if (length > 0)
            blob->Write(0, std::min<UInt32>(length, UInt32(content.size())), content.data());
          // The plain value is what was fetched, not a change to roll back.
          if (!hadRollback) blob->Commit();
        }
        break;
      }
      default:
        throw Exception(Format(SDataTypeCantBeEncrypted, {GetDataTypeName(fd)}));
    }
    // A failed value with nothing left becomes null, and SetNull clears its bit as well. A failed
    // value that kept some length stays in the record with its bit off, as does one found not to
    // be encrypted.
    if (result == ddtError && length == 0)
      SetNull(fd, rec, true);
    else
      SetEncryptedBit(fd, rec, result == ddtDecrypted);
  }
}
