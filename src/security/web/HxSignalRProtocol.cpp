// Records, the handshake and the JSON hub protocol.

#include "security/web/HxSignalRProtocol.h"

#include "rtl/SysUtils.h"
#include "security/foundation/HxUtils.h"
#include "security/json/HxJson_Deserializer.h"
#include "security/web/HxSignalRConsts.h"

// Turns hub messages into JSON records and back, and does the same for the handshake. Incoming
// bytes are first cut at the record separator; the record is then read member by member and
// becomes one message object. The values of a hub message are kept as JSON trees until the whole
// object is read, since a binder supplies their types and needs the target or invocation id to do
// so. Outgoing messages are written as one JSON object followed by the separator. Objects made
// during conversion are freed here unless a message takes them over.
NY_CLASS_IMPL(THxHubProtocol, TObject)
NY_CLASS_IMPL(THxJsonHubProtocol, THxHubProtocol)
NY_CLASS_IMPL(HubException, Exception)

namespace {

// So that a hub error raised on a receive thread reaches its caller as what it was.
const struct THubExceptionRegistration {
  // Runs during static initialisation, where an exception that got out would end the process;
  // hence noexcept and the catch-all.
  THubExceptionRegistration() noexcept {
    try {
      RegisterExceptionClass<HubException>();
    } catch (...) {
      // Without the registration a copy is a plain Exception with the same message.
    }
  }
} HubExceptionRegistration;

// The tokens the loops of the parsers pass over. A scalar the reader only looked at is read,
// so that the next token is a new one.
void PassOver(TCustomJSONReader* reader, TNyJSONTag tag) {
  switch (tag) {
    case jtNumber: {
      AnsiString text;
      TNyJSONTag valueTag;
      reader->ReadNumber(text, valueTag);
      break;
    }
    case jtBoolean:
      reader->ReadBoolean();
      break;
    // Commas, nulls and brackets are complete once their tag is read. Strings do not come here,
    // because both loops that call this treat a string as a member name.
    default:
      break;
  }
}

// The caller has read the tag of the string but not its text. This takes the name and the colon
// after it, so that the next read starts at the member's value.
AnsiString ReadName(TCustomJSONReader* reader) {
  AnsiString name;
  Int32 length;
  reader->ReadString(name, true, true, length);
  if (!reader->ReadNameSeparator()) throw JSONException(SInvalidValueSeparator);
  return name;
}

// Marked noreturn so that case -1 in ParseMessage can end with this call, without a break, and not
// run on into case 1.
[[noreturn]] void MissingProperty(const char* name) {
  throw InvalidDataException(Format(SMissingRequiredProperty, {name}));
}

[[noreturn]] void ExpectedType(std::string_view name, const char* type) {
  throw InvalidDataException(Format(SExpectedPropertyOfType, {name, type}));
}

// The record's text, for the messages that show it.
AnsiString RecordText(const THxReadOnlySequence& record) {
  const TBytes bytes = record.ToArray();
  return AnsiString(bytes.begin(), bytes.end());
}

// Frees the objects of values that no message took over.
struct TOwnedValues {
  TVariantArray Values;
  ~TOwnedValues() {
    for (Variant& v : Values) VarFreeObject(v);
  }
  TVariantArray Release() {
    // Until this call the destructor frees the objects, which covers a check that throws between
    // conversion and the making of the message. The values are moved out and the list is cleared,
    // so that the objects are freed once, by the message.
    TVariantArray values = std::move(Values);
    Values.clear();
    return values;
  }
};
struct TOwnedValue {
  Variant Value;
  ~TOwnedValue() { VarFreeObject(Value); }
  Variant Release() {
    // The copy carries the object pointer, and Clear drops it here without freeing the object;
    // otherwise the destructor and the new owner would both free it.
    Variant value = Value;
    Value.Clear();
    return value;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

AnsiString THxTransferFormatHelper::TransferFormatToString(THxTransferFormat Format) {
  return Format == tfBinary ? "Binary" : "Text";
}

// False means that no whole record has arrived: Buffer is left as it was, and the caller can try
// again with more bytes. On success Payload is the record without its separator and Buffer begins
// after it, so repeated calls take one record after another.
bool THxTextMessageParser::TryParseMessage(std::unique_ptr<THxReadOnlySequence>& Buffer,
                                           std::unique_ptr<THxReadOnlySequence>& Payload) {
  Payload.reset();
  if (!Buffer) return false;
  if (Buffer->IsSingleSegment()) {
    // For "{}", a separator and more text, index is 2: the payload is bytes 0 and 1, and the rest
    // starts at offset 3. Index 0 gives an empty payload, which still counts as a record. Both
    // cuts are made from the old Buffer, so the payload is cut before Buffer is replaced.
    const Int32 index = THxMemoryRefHelper::IndexOf(Buffer->GetFirst(), HxRecordSeparator);
    if (index < 0) return false;
    std::unique_ptr<THxReadOnlySequence> payload = Buffer->Slice(0, index);
    Buffer = Buffer->SliceFromOffset(index + 1);
    Payload = std::move(payload);
    return true;
  }
  const THxSequencePosition position = Buffer->PositionOf(HxRecordSeparator);
  if (position.IsNil()) return false;
  std::unique_ptr<THxReadOnlySequence> payload = Buffer->SliceToPosition(0, position);
  Buffer = Buffer->SliceFromPositionToEnd(Buffer->GetPositionFrom(1, position));
  Payload = std::move(payload);
  return true;
}

void THxTextMessageFormatter::WriteRecordSeparator(TStream* Stream) {
  Stream->WriteBuffer(&HxRecordSeparator, 1);
}

void THxTextMessageFormatter::WriteRecordSeparator(THxPipeWriter* PipeWriter) {
  const THxMemoryRef memory = PipeWriter->GetMemory(1);
  memory.Data()[0] = HxRecordSeparator;
  PipeWriter->Advance(1);
}

// ---------------------------------------------------------------------------------------------
// TJsonUtils

TNyJSONTag TJsonUtils::CheckRead(TCustomJSONReader* Reader) {
  // For places where a token must follow. The end of the input is then an error, since a record
  // that stops in the middle has to be refused and not taken as complete.
  const TNyJSONTag tag = Reader->ReadTag();
  if (tag == jtNone) throw InvalidDataException(SUnexpectedJsonEnd);
  return tag;
}

AnsiString TJsonUtils::GetTokenName(TNyJSONTag Tag) {
  // Indexed by tag value, so the names have to keep the order of the enumeration; the assertion
  // below checks their number but not their order. A tag beyond the table is shown as its number.
  static constexpr const char* names[] = {
      "jtNone",          "jtObject", "jtObjectEnd", "jtPair",      "jtArray",    "jtArrayEnd",
      "jtString",        "jtNumber", "jtBoolean",   "jtNull",      "jtComma",    "jtColon",
      "jtObjectId",      "jtInt32",  "jtInt64",     "jtDateTime",  "jtJavaCode", "jtUndefined",
      "jtJavaScopeCode", "jtRegex",  "jtTimestamp", "jtBinary",    "jtDouble",   "jtBytes",
      "jtMinKey",        "jtMaxKey", "jtDBPointer", "jtDecimal128"};
  static_assert(std::size(names) == jtDecimal128 + 1, "one name per tag");
  return Tag < std::size(names) ? names[Tag] : IntToStr(Tag);
}

Int32 TJsonUtils::ReadAsInt32(TCustomJSONReader* Reader, std::string_view PropertyName) {
  if (CheckRead(Reader) != jtNumber) ExpectedType(PropertyName, "jtNumber");
  AnsiString text;
  TNyJSONTag valueTag;
  Reader->ReadNumber(text, valueTag);
  return StrToInt(text);
}

void TJsonUtils::ReadAsString(TCustomJSONReader* Reader, AnsiString& Value,
                              std::string_view PropertyName) {
  if (CheckRead(Reader) != jtString) ExpectedType(PropertyName, "jtString");
  // Servers escape non-ASCII characters, so the escapes are decoded.
  Int32 length;
  Reader->ReadString(Value, false, true, length);
}

// ---------------------------------------------------------------------------------------------
// Handshake

namespace {

// Reads the opening brace of the object a record or message holds.
void ReadObjectBegin(TJSONTextReader& reader) {
  const TNyJSONTag tag = TJsonUtils::CheckRead(&reader);
  if (tag != jtObject)
    throw InvalidDataException(
        Format(SUnexpectedJsonObjectTokenType, {TJsonUtils::GetTokenName(tag)}));
}

template <class F>
void WriteHandshake(THxPipeWriter* output, F&& members) {
  {
    // The block destroys the writer and then the stream before the separator is written to the
    // pipe directly. Text that either still held at that point would otherwise land behind the
    // separator, in the next record.
    THxPipeWriterStream stream(output);
    TJSONTextWriter writer(&stream);
    writer.WriteObjectBegin(0);
    members(writer);
    writer.WriteObjectEnd();
  }
  THxTextMessageFormatter::WriteRecordSeparator(output);
}

void WriteName(TJSONTextWriter& writer, const char* name) {
  writer.WriteAnsiString(name, false, false);
  writer.WriteNameSeparator();
}

// Reads the members of the object of one handshake record; member(name) reads the value of a
// member it knows and returns false for the others, which are skipped.
template <class F>
void ReadHandshake(const THxReadOnlySequence& record, bool request, F&& member) {
  THxReadOnlyStream stream(&record);
  TJSONTextReader reader;
  reader.SetStream(&stream, -1);
  TJSONReadScope reading(reader);
  ReadObjectBegin(reader);
  for (;;) {
    const TNyJSONTag tag = TJsonUtils::CheckRead(&reader);
    if (tag == jtObjectEnd) return;
    if (tag == jtComma) continue;
    // Unlike the hub message loop, which passes over stray tokens, the handshake refuses whatever
    // is not a name, a comma or the closing brace. The error for a request also shows the record's
    // text.
    if (tag != jtString) {
      const AnsiString token = TJsonUtils::GetTokenName(tag);
      if (request)
        throw InvalidDataException(Format(SUnexpectedRequestToken, {token, RecordText(record)}));
      throw InvalidDataException(Format(SUnexpectedHandshakeResponseToken, {token}));
    }
    const AnsiString name = ReadName(&reader);
    // A member function that returns true must have read the value to its end, or the loop would
    // take the rest of it for the next name. Unknown members are accepted and skipped.
    if (!member(reader, name)) reader.SkipValue();
  }
}

}  // namespace

void THxHandshakeProtocol::WriteRequestMessage(const THxHandshakeRequestMessage& Request,
                                               THxPipeWriter* Output) {
  WriteHandshake(Output, [&](TJSONTextWriter& w) {
    WriteName(w, "protocol");
    w.WriteAnsiString(Request.Protocol, false, true);
    w.WriteValueSeparator();
    WriteName(w, "version");
    w.WriteInt32(Request.Version);
  });
}

void THxHandshakeProtocol::WriteResponseMessage(const THxHandshakeResponseMessage& Response,
                                                THxPipeWriter* Output) {
  WriteHandshake(Output, [&](TJSONTextWriter& w) {
    // The error comes first with its own comma, and minorVersion is written in both cases, so no
    // comma is left over: {"minorVersion":0} or {"error":"x","minorVersion":0}.
    if (!Response.Error.empty()) {
      WriteName(w, "error");
      w.WriteAnsiString(Response.Error, false, true);
      w.WriteValueSeparator();
    }
    WriteName(w, "minorVersion");
    w.WriteInt32(Response.MinorVersion);
  });
}

bool THxHandshakeProtocol::TryParseResponseMessage(
    std::unique_ptr<THxReadOnlySequence>& Buffer,
    std::unique_ptr<THxHandshakeResponseMessage>& Response) {
  Response.reset();
  std::unique_ptr<THxReadOnlySequence> record;
  // False is returned only while the record is incomplete. A record that is whole but malformed
  // throws, and Buffer has already moved past it by then.
  if (!THxTextMessageParser::TryParseMessage(Buffer, record)) return false;
  AnsiString error;
  Int32 minorVersion = 0;
  ReadHandshake(*record, false, [&](TJSONTextReader& reader, const AnsiString& name) {
    // Hub messages carry "type" and handshake responses do not, so its presence shows that a hub
    // message came where the response was due.
    if (name == "type") throw InvalidDataException(SExpectedHandshakeResponse);
    if (name == "error") {
      TJsonUtils::ReadAsString(&reader, error, name);
      return true;
    }
    if (name == "minorVersion") {
      minorVersion = TJsonUtils::ReadAsInt32(&reader, name);
      return true;
    }
    return false;
  });
  // The record {} is a valid answer: the error stays empty and the minor version 0.
  Response = std::make_unique<THxHandshakeResponseMessage>(minorVersion, error);
  return true;
}

bool THxHandshakeProtocol::TryParseRequestMessage(
    std::unique_ptr<THxReadOnlySequence>& Buffer,
    std::unique_ptr<THxHandshakeRequestMessage>& Request) {
  Request.reset();
  std::unique_ptr<THxReadOnlySequence> record;
  if (!THxTextMessageParser::TryParseMessage(Buffer, record)) return false;
  AnsiString protocol;
  // -1 stands for a version that was not seen; a request that sends -1 is treated the same way, as
  // is an empty protocol name. If both are missing, protocol is the one reported.
  Int32 version = -1;
  ReadHandshake(*record, true, [&](TJSONTextReader& reader, const AnsiString& name) {
    if (name == "protocol") {
      TJsonUtils::ReadAsString(&reader, protocol, name);
      return true;
    }
    if (name == "version") {
      version = TJsonUtils::ReadAsInt32(&reader, name);
      return true;
    }
    return false;
  });
  const char* missing = protocol.empty() ? "protocol" : version == -1 ? "version" : nullptr;
  if (missing)
    throw InvalidDataException(Format(SMissingRequiredProperty, {missing}) +
                               Format(SMessageContent, {RecordText(*record)}));
  Request = std::make_unique<THxHandshakeRequestMessage>(protocol, version);
  return true;
}

// ---------------------------------------------------------------------------------------------
// THxJsonHubProtocol

THxJsonHubProtocol::THxJsonHubProtocol()
    : serializer_(std::make_unique<TObjectSerializer>()),
      deserializer_(std::make_unique<TJSONToObjectDeserializer>()) {
  Name = "json";
  Version = 1;
  TransferFormat = tfText;
}

THxJsonHubProtocol::~THxJsonHubProtocol() = default;

bool THxJsonHubProtocol::TryParseMessage(std::unique_ptr<THxReadOnlySequence>& Input,
                                         IHxInvocationBinder* Binder,
                                         std::unique_ptr<THxHubMessage>& Message) {
  Message.reset();
  std::unique_ptr<THxReadOnlySequence> record;
  if (!THxTextMessageParser::TryParseMessage(Input, record)) return false;
  THxReadOnlyStream stream(record.get());
  Message = ParseMessage(&stream, Binder);
  // False has two causes: an incomplete record, with Input unchanged, or a message type that
  // ParseMessage does not know, with Input already past that record.
  return Message != nullptr;
}

// Works in two steps: the whole object is read into locals, then the message is built by its type.
// Members may come in any order, so "arguments" can stand before "target" and "type" can come
// last. Converting values while reading would fail then, because the binder is asked by target or
// invocation id.
std::unique_ptr<THxHubMessage> THxJsonHubProtocol::ParseMessage(TStream* Stream,
                                                                IHxInvocationBinder* Binder) {
  try {
    Int32 type = -1;
    AnsiString invocationId, target, error;
    std::vector<AnsiString> streamIds;
    std::unique_ptr<TNyJSONValue> argumentTree, itemTree, resultTree;
    std::unique_ptr<TStrValueStringList> headers;
    {
      TJSONDeserializer deserializer;
      TJSONTextReader reader;
      reader.SetStream(Stream, -1);
      TJSONReadScope reading(reader);
      ReadObjectBegin(reader);
      auto readTree = [&] {
        std::unique_ptr<TNyJSONValue> tree = deserializer.FromReader(&reader, nullptr, false);
        if (!tree) throw JSONException(SUnexpectedJsonEnd);
        return tree;
      };
      for (;;) {
        const TNyJSONTag tag = TJsonUtils::CheckRead(&reader);
        if (tag == jtObjectEnd) break;
        if (tag != jtString) {
          PassOver(&reader, tag);
          continue;
        }
        const AnsiString name = ReadName(&reader);
        if (name == "type") {
          type = TJsonUtils::ReadAsInt32(&reader, name);
        } else if (name == "invocationId") {
          TJsonUtils::ReadAsString(&reader, invocationId, name);
        } else if (name == "target") {
          TJsonUtils::ReadAsString(&reader, target, name);
        } else if (name == "error") {
          TJsonUtils::ReadAsString(&reader, error, name);
        } else if (name == "streamIds") {
          if (TJsonUtils::CheckRead(&reader) != jtArray) ExpectedType(name, "jtArray");
          streamIds.clear();
          for (;;) {
            const TNyJSONTag t = reader.ReadTag();
            if (t == jtArrayEnd) break;
            if (t == jtNone) throw JSONException(SUnexpectedJsonEnd);
            if (t == jtComma) continue;
            // Ids are strings; numbers and words are taken as their text.
            if (t != jtString && t != jtNumber && t != jtBoolean) ExpectedType(name, "jtString");
            AnsiString id;
            Int32 length;
            reader.ReadString(id, false, true, length);
            streamIds.push_back(std::move(id));
          }
        } else if (name == "result") {
          resultTree = readTree();
        } else if (name == "item") {
          itemTree = readTree();
        } else if (name == "arguments") {
          argumentTree = readTree();
          if (!Is<TNyJSONArray>(argumentTree.get())) ExpectedType(name, "jtArray");
        } else if (name == "headers") {
          TJsonUtils::CheckRead(&reader);
          headers = ReadHeaders(&reader);
        } else {
          reader.SkipValue();
        }
      }
    }

    std::unique_ptr<THxHubMessage> message;
    switch (type) {
      case -1:
        MissingProperty("type");
      case 1:
      case 4: {
        // Conversion comes before the checks for missing members, so a record whose arguments do
        // not fit becomes a binding failure even when it also lacks a target.
        TOwnedValues values;
        bool argumentsAsArray = false;
        if (argumentTree) {
          try {
            if (!Binder) throw ArgumentException("Binder");
            TExtTypeInfoArray types;
            // When GetParameterTypes returns false nothing is converted, and the message is made
            // with an empty argument list.
            if (Binder->GetParameterTypes(target, types, argumentsAsArray))
              BindArguments(values.Values, static_cast<const TNyJSONArray*>(argumentTree.get()),
                            types, argumentsAsArray);
          } catch (const Exception& e) {
            // A failed conversion is returned as a message and not thrown, so the caller still
            // learns the invocation id and the target. The exception is copied because e does not
            // outlive the catch block.
            message = std::make_unique<THxInvocationBindingFailureMessage>(invocationId, target,
                                                                           CopyException(&e));
          }
        }
        if (message) break;
        if (type == 1) {
          if (target.empty()) MissingProperty("target");
          if (!argumentTree) MissingProperty("arguments");
          message = std::make_unique<THxInvocationMessage>(
              invocationId, target, values.Release(), argumentsAsArray, true, std::move(streamIds));
        } else {
          if (invocationId.empty()) MissingProperty("invocationId");
          if (target.empty()) MissingProperty("target");
          if (!argumentTree) MissingProperty("arguments");
          message = std::make_unique<THxStreamInvocationMessage>(
              invocationId, target, values.Release(), true, std::move(streamIds));
        }
        break;
      }
      case 2: {
        TOwnedValue item;
        if (itemTree) {
          try {
            if (!Binder) throw ArgumentException("Binder");
            const TExtTypeInfo itemType = Binder->GetStreamItemType(invocationId);
            deserializer_->ReadVariant(item.Value, itemTree.get(), itemType.VarType,
                                       itemType.ClassType);
          } catch (const Exception& e) {
            message =
                std::make_unique<THxStreamBindingFailureMessage>(invocationId, CopyException(&e));
            break;
          }
        }
        if (invocationId.empty()) MissingProperty("invocationId");
        if (!itemTree) MissingProperty("item");
        message = std::make_unique<THxStreamItemMessage>(invocationId, item.Release());
        break;
      }
      case 3: {
        TOwnedValue result;
        if (resultTree) {
          // Unlike arguments and items, a result that does not convert is not turned into a
          // message: the exception leaves ParseMessage, and TOwnedValue frees the object on the
          // way.
          if (!Binder) throw ArgumentException("Binder");
          const TExtTypeInfo resultType = Binder->GetReturnType(invocationId);
          deserializer_->ReadVariant(result.Value, resultTree.get(), resultType.VarType,
                                     resultType.ClassType);
        }
        if (invocationId.empty()) MissingProperty("invocationId");
        // Checked before the message is built, because the THxCompletionMessage constructor would
        // refuse the pair with ArgumentException and not with InvalidDataException.
        if (!error.empty() && resultTree) throw InvalidDataException(SExpectedErrorOrResult);
        message = std::make_unique<THxCompletionMessage>(invocationId, error, result.Release(),
                                                         resultTree != nullptr);
        break;
      }
      case 5:
        if (invocationId.empty()) MissingProperty("invocationId");
        message = std::make_unique<THxCancelInvocationMessage>(invocationId);
        break;
      case 6:
        // A fresh ping, since the caller owns and frees what it gets; the shared one from Instance
        // must not be handed out here.
        return std::make_unique<THxPingMessage>();
      case 7:
        return std::make_unique<THxCloseMessage>(error);
      default:
        return nullptr;
    }
    ApplyHeaders(message.get(), headers.get());
    return message;
  } catch (const JSONException& e) {
    // Errors in the JSON itself surface as InvalidDataException, like the other format errors,
    // with the reader's own text on a second line.
    throw InvalidDataException(AnsiString(SErrorReadingJson) + "\r\n" + e.Message);
  }
}

std::unique_ptr<TStrValueStringList> THxJsonHubProtocol::ReadHeaders(TCustomJSONReader* Reader) {
  if (Reader->CurrentTag != jtObject) ExpectedType("headers", "jtObject");
  auto headers = std::make_unique<TStrValueStringList>();
  for (;;) {
    // ReadTag is used and not CheckRead, so that a record that stops here is reported as ending
    // inside the headers; ParseMessage then wraps that JSONException.
    const TNyJSONTag tag = Reader->ReadTag();
    if (tag == jtNone) throw JSONException(SUnexpectedHeadersEnd);
    if (tag == jtObjectEnd) return headers;
    if (tag != jtString) {
      PassOver(Reader, tag);
      continue;
    }
    const AnsiString name = ReadName(Reader);
    if (TJsonUtils::CheckRead(Reader) != jtString)
      throw InvalidDataException(Format(SExpectedHeaderOfType, {name, "jtString"}));
    AnsiString value;
    Int32 length;
    Reader->ReadString(value, false, true, length);
    headers->SetValueByKey(name, value);
  }
}

void THxJsonHubProtocol::BindArguments(TVariantArray& Values, const TNyJSONArray* Arguments,
                                       const TExtTypeInfoArray& ParameterTypes,
                                       bool ArgumentsAsArray) {
  // Without ArgumentsAsArray, [1,"a"] needs two parameter types, and element i is converted to
  // type i. With it the record holds [[1,2,3]]: one argument and one type, to which the three
  // inner values are converted. The count checks also keep BindValues within ParameterTypes, for
  // they ensure one type per element in the first case and a first type in the second.
  const Int32 given = Arguments->Elements.Count();
  const Int32 expected = static_cast<Int32>(ParameterTypes.size());
  if (given != expected)
    throw InvalidDataException(Format(SInvocationProvidesUnexpectedArgument, {given, expected}));
  // All values come nested in the one argument.
  if (ArgumentsAsArray && given != 1)
    throw InvalidDataException(Format(SInvocationProvidesUnexpectedArgument, {given, 1}));
  if (!ArgumentsAsArray) return BindValues(Values, Arguments->Elements, ParameterTypes, false);
  TJSONDeserializer deserializer;
  std::unique_ptr<TNyJSONValue> inner =
      deserializer.FromText(Arguments->Elements[0]->GetAsString(), nullptr, false);
  if (!Is<TNyJSONArray>(inner.get())) throw InvalidDataException(SErrorBindingArguments);
  BindValues(Values, static_cast<const TNyJSONArray*>(inner.get())->Elements, ParameterTypes, true);
}

void THxJsonHubProtocol::BindValues(TVariantArray& Values, const TNyJSONElements& Elements,
                                    const TExtTypeInfoArray& ParameterTypes, bool SameType) {
  const Int32 count = Elements.Count();
  // The list gets its full size first, so a failure at element 2 leaves 0 and 1 converted and the
  // rest as empty Variants.
  Values.assign(static_cast<size_t>(count), Variant());
  try {
    for (Int32 i = 0; i < count; ++i) {
      const TExtTypeInfo& type = ParameterTypes[SameType ? 0 : static_cast<size_t>(i)];
      deserializer_->ReadVariant(Values[static_cast<size_t>(i)], Elements[i], type.VarType,
                                 type.ClassType);
    }
  } catch (const Exception&) {
    // Frees what was converted and clears the list, so that the caller's TOwnedValues finds
    // nothing left to free. The cause of the failure is replaced by one general text.
    for (Variant& v : Values) VarFreeObject(v);
    Values.clear();
    throw InvalidDataException(SErrorBindingArguments);
  }
}

void THxJsonHubProtocol::ApplyHeaders(THxHubMessage* Message, const TStrValueStringList* Headers) {
  if (!Headers) return;
  // Messages that do not derive from THxHubInvocationMessage have no place for headers, so for
  // them the headers are dropped. SetHeaders copies the list, which stays with the caller.
  if (THxHubInvocationMessage* invocation = dynamic_cast<THxHubInvocationMessage*>(Message))
    invocation->SetHeaders(Headers);
}

namespace {

// Starts with the comma, so it fits only after a first member; in WriteMessageCore that is "type",
// which therefore has to be written before the others.
void WriteMember(TJSONTextWriter& writer, const char* name) {
  writer.WriteValueSeparator();
  writer.WriteAnsiString(name, false, false);
  writer.WriteNameSeparator();
}

void WriteStringMember(TJSONTextWriter& writer, const char* name, std::string_view value) {
  WriteMember(writer, name);
  writer.WriteAnsiString(value, false, true);
}

// "headers" when there are any, and "invocationId" when set.
void WriteInvocationMembers(TJSONTextWriter& writer, const THxHubInvocationMessage& message) {
  if (message.Headers && message.Headers->GetCount() > 0) {
    WriteMember(writer, "headers");
    writer.WriteObjectBegin(0);
    for (Integer i = 0; i < message.Headers->GetCount(); ++i) {
      if (i > 0) writer.WriteValueSeparator();
      writer.WriteAnsiString(message.Headers->GetKey(i), false, true);
      writer.WriteNameSeparator();
      writer.WriteAnsiString(message.Headers->GetValue(i), false, true);
    }
    writer.WriteObjectEnd();
  }
  if (!message.InvocationId.empty())
    WriteStringMember(writer, "invocationId", message.InvocationId);
}

}  // namespace

void THxJsonHubProtocol::WriteMessageCore(const THxHubMessage* Message, TStream* Stream) {
  TJSONTextWriter writer(Stream);
  auto type = [&](Int32 number) {
    writer.WriteAnsiString("type", false, false);
    writer.WriteNameSeparator();
    writer.WriteInt32(number);
  };
  auto values = [&](const char* name, const Variant& value) {
    WriteMember(writer, name);
    serializer_->WriteVariant(&writer, value);
  };
  writer.WriteObjectBegin(0);
  const auto* method = dynamic_cast<const THxHubMethodInvocationMessage*>(Message);
  if (method && (Is<THxInvocationMessage>(Message) || Is<THxStreamInvocationMessage>(Message))) {
    type(Is<THxInvocationMessage>(Message) ? 1 : 4);
    WriteInvocationMembers(writer, *method);
    WriteStringMember(writer, "target", method->Target);
    WriteMember(writer, "arguments");
    writer.WriteArrayBegin(0);
    // Arguments 1 and 2 are written as [[1,2]] with ArgumentsAsArray and as [1,2] without;
    // BindArguments takes the extra level off again on receipt.
    if (method->ArgumentsAsArray) writer.WriteArrayBegin(0);
    for (size_t i = 0; i < method->Arguments.size(); ++i) {
      if (i > 0) writer.WriteValueSeparator();
      serializer_->WriteVariant(&writer, method->Arguments[i]);
    }
    if (method->ArgumentsAsArray) writer.WriteArrayEnd();
    writer.WriteArrayEnd();
    if (!method->StreamIds.empty()) {
      WriteMember(writer, "streamIds");
      writer.WriteArrayBegin(0);
      for (size_t i = 0; i < method->StreamIds.size(); ++i) {
        if (i > 0) writer.WriteValueSeparator();
        writer.WriteAnsiString(method->StreamIds[i], false, true);
      }
      writer.WriteArrayEnd();
    }
  } else if (const auto* item = dynamic_cast<const THxStreamItemMessage*>(Message)) {
    type(2);
    WriteInvocationMembers(writer, *item);
    values("item", item->Item);
  } else if (const auto* completion = dynamic_cast<const THxCompletionMessage*>(Message)) {
    type(3);
    WriteInvocationMembers(writer, *completion);
    // HasResult decides and not the value: an empty Variant given as the result is still written,
    // while a completion made by Empty writes neither member.
    if (!completion->Error.empty())
      WriteStringMember(writer, "error", completion->Error);
    else if (completion->HasResult)
      values("result", completion->Result);
  } else if (const auto* cancel = dynamic_cast<const THxCancelInvocationMessage*>(Message)) {
    type(5);
    WriteInvocationMembers(writer, *cancel);
  } else if (Is<THxPingMessage>(Message)) {
    type(6);
  } else if (const auto* close = dynamic_cast<const THxCloseMessage*>(Message)) {
    type(7);
    if (!close->Error.empty()) WriteStringMember(writer, "error", close->Error);
  } else {
    // Handshake messages end here, as THxHandshakeProtocol writes those, and so do binding
    // failures, which stand for received records and have no form to send. A null Message is named
    // "nil" in the text.
    throw InvalidOperationException(
        Format(SUnsupportedMessageType, {Message ? Message->ClassName() : "nil"}));
  }
  writer.WriteObjectEnd();
}

void THxJsonHubProtocol::WriteMessage(const THxHubMessage* Message, TStream* Stream) {
  WriteMessageCore(Message, Stream);
  THxTextMessageFormatter::WriteRecordSeparator(Stream);
}

TBytes THxJsonHubProtocol::GetMessageBytes(const THxHubMessage* Message) {
  TMemoryStream stream;
  WriteMessage(Message, &stream);
  const auto* data = static_cast<const Byte*>(stream.Memory());
  // Copies the bytes, separator included, because the stream's memory goes away with the stream on
  // return.
  return TBytes(data, data + stream.GetSize());
}
