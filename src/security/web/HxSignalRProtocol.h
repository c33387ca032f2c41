#pragma once
// The text form of the hub protocol: records of UTF-8 JSON text, each closed by the record
// separator 0x1E; the handshake that opens a hub connection; and THxJsonHubProtocol, which
// turns hub messages (HxSignalRMessages.h) into records and back.
//
// Incoming records are cut off the front of a read-only sequence of a pipe; the caller keeps
// the rest of the sequence for the next call. Received values are converted to the types that
// the caller's binder expects; values that do not convert come back as binding-failure
// messages, so that the caller can answer the invocation with an error.

#include <memory>
#include <string_view>

#include "core/CLRClasses.h"
#include "security/foundation/HxPipe.h"
#include "security/json/HxJsonSerializator.h"
#include "security/web/HxSignalRMessages.h"

enum THxTransferFormat : Byte { tfBinary, tfText };

class THxTransferFormatHelper {
 public:
  THxTransferFormatHelper() = delete;
  // "Binary" or "Text".
  static AnsiString TransferFormatToString(THxTransferFormat Format);
};

inline constexpr Byte HxRecordSeparator = 0x1E;

// Raised by the layers that use the protocol; copied between threads by its class name.
NY_EXCEPTION(HubException, Exception)

class THxTextMessageParser {
 public:
  THxTextMessageParser() = delete;
  // Cuts the first record off Buffer: Payload is its bytes without the separator (the caller
  // owns it), and Buffer becomes the bytes after the separator. Without a whole record: false,
  // Payload nil and Buffer unchanged.
  static bool TryParseMessage(std::unique_ptr<THxReadOnlySequence>& Buffer,
                              std::unique_ptr<THxReadOnlySequence>& Payload);
};

class THxTextMessageFormatter {
 public:
  THxTextMessageFormatter() = delete;
  static void WriteRecordSeparator(TStream* Stream);
  static void WriteRecordSeparator(THxPipeWriter* PipeWriter);
};

// The reading helpers shared by the parsers.
class TJsonUtils {
 public:
  TJsonUtils() = delete;
  // The next token; the end of the input raises InvalidDataException.
  static TNyJSONTag CheckRead(TCustomJSONReader* Reader);
  // The name of the tag, such as "jtObject".
  static AnsiString GetTokenName(TNyJSONTag Tag);
  // The value of a member that must be a number of 32 bits, or a string (escapes decoded);
  // another kind of value raises InvalidDataException naming PropertyName.
  static Int32 ReadAsInt32(TCustomJSONReader* Reader, std::string_view PropertyName);
  static void ReadAsString(TCustomJSONReader* Reader, AnsiString& Value,
                           std::string_view PropertyName);
};

class THxHandshakeProtocol {
 public:
  THxHandshakeProtocol() = delete;
  // The record {"protocol":...,"version":...} and its separator.
  static void WriteRequestMessage(const THxHandshakeRequestMessage& Request, THxPipeWriter* Output);
  // The record {"error":...,"minorVersion":...}, without "error" when there is none.
  static void WriteResponseMessage(const THxHandshakeResponseMessage& Response,
                                   THxPipeWriter* Output);
  // Cut one record off Buffer and read it; false (Response nil) without a whole record.
  static bool TryParseResponseMessage(std::unique_ptr<THxReadOnlySequence>& Buffer,
                                      std::unique_ptr<THxHandshakeResponseMessage>& Response);
  static bool TryParseRequestMessage(std::unique_ptr<THxReadOnlySequence>& Buffer,
                                     std::unique_ptr<THxHandshakeRequestMessage>& Request);
};

// What the caller of the parser expects to receive. Implemented by the hub connection, which
// knows its client methods and pending invocations.
class IHxInvocationBinder {
 public:
  // The parameter types of the hub method Target; false when there is no such method.
  virtual bool GetParameterTypes(std::string_view Target, TExtTypeInfoArray& ParameterTypes,
                                 bool& ArgumentsAsArray) = 0;
  // The type of the result of a pending invocation, and of the items of a pending stream.
  virtual TExtTypeInfo GetReturnType(std::string_view InvocationId) = 0;
  virtual TExtTypeInfo GetStreamItemType(std::string_view InvocationId) = 0;

 protected:
  ~IHxInvocationBinder() = default;
};

class THxHubProtocol : public TObject {
  NY_CLASS(THxHubProtocol, TObject)
 public:
  // A message from the first record of Input (which keeps the rest); false without a whole
  // record, and also for a record that gives no message (which is consumed all the same).
  virtual bool TryParseMessage(std::unique_ptr<THxReadOnlySequence>& Input,
                               IHxInvocationBinder* Binder,
                               std::unique_ptr<THxHubMessage>& Message) = 0;
  // The message's record, separator included.
  virtual void WriteMessage(const THxHubMessage* Message, TStream* Stream) = 0;
  virtual TBytes GetMessageBytes(const THxHubMessage* Message) = 0;
  virtual bool IsVersionSupported(Int32 Version) = 0;

  AnsiString Name;
  Int32 Version = 0;
  THxTransferFormat TransferFormat = tfText;
};

class THxJsonHubProtocol : public THxHubProtocol {
  NY_CLASS(THxJsonHubProtocol, THxHubProtocol)
 public:
  THxJsonHubProtocol();
  ~THxJsonHubProtocol() override;

  bool TryParseMessage(std::unique_ptr<THxReadOnlySequence>& Input, IHxInvocationBinder* Binder,
                       std::unique_ptr<THxHubMessage>& Message) override;
  // Messages of other classes than the seven hub message kinds raise InvalidOperationException.
  void WriteMessage(const THxHubMessage* Message, TStream* Stream) override;
  TBytes GetMessageBytes(const THxHubMessage* Message) override;
  bool IsVersionSupported(Int32 Version) override { return Version == this->Version; }

 protected:
  // The message of one record; nil for a message type this protocol does not know.
  std::unique_ptr<THxHubMessage> ParseMessage(TStream* Stream, IHxInvocationBinder* Binder);
  // The object of string members whose opening bracket was read last.
  std::unique_ptr<TStrValueStringList> ReadHeaders(TCustomJSONReader* Reader);
  void BindArguments(TVariantArray& Values, const TNyJSONArray* Arguments,
                     const TExtTypeInfoArray& ParameterTypes, bool ArgumentsAsArray);
  void BindValues(TVariantArray& Values, const TNyJSONElements& Elements,
                  const TExtTypeInfoArray& ParameterTypes, bool SameType);
  void ApplyHeaders(THxHubMessage* Message, const TStrValueStringList* Headers);
  void WriteMessageCore(const THxHubMessage* Message, TStream* Stream);

 private:
  std::unique_ptr<TObjectSerializer> serializer_;
  std::unique_ptr<TJSONToObjectDeserializer> deserializer_;
};
