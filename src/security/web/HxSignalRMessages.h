#pragma once
// The in-memory form of the messages of the hub protocol: one class per message kind, the
// handshake request and response, the binding failures that stand for received values that
// did not convert, the expected type of a received value, and the holder of the callbacks of
// a pending invocation. The messages know nothing of JSON (HxSignalRProtocol.h writes and
// parses them).
//
// Values are Variants; an object variant (HxJsonSerializator.h: type word exactly varByRef)
// carries a TObject*. A message that owns its values frees those objects when it is destroyed.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/NyTypes.h"
#include "rtl/Classes.h"
#include "rtl/Variants.h"

// The type a received value is converted to: a variant type, and the class for objects.
struct TExtTypeInfo {
  TVarType VarType = varEmpty;
  const TClass* ClassType = nullptr;
};
using TExtTypeInfoArray = std::vector<TExtTypeInfo>;
using TVariantArray = std::vector<Variant>;

using THxOnWriteItem = std::function<void(TObject* Sender, const Variant& Item)>;
using THxOnComplete = std::function<void(TObject* Sender, const Variant& Item)>;
using THxOnFail = std::function<void(TObject* Sender, const Exception& E)>;

// The callbacks of a pending invocation. An exception a handler raises is dropped: the
// connection's receive loop that calls them must go on.
class THxInvocationCaller : public TPersistent {
  NY_CLASS(THxInvocationCaller, TPersistent)
 public:
  THxInvocationCaller() = default;

  virtual void DoWriteItem(const Variant& Item);
  virtual void DoComplete(const Variant& Item);
  virtual void DoFail(const Exception& E);

  THxOnWriteItem OnWriteItem;
  THxOnComplete OnComplete;
  THxOnFail OnFail;

 protected:
  // Another caller gets the three handlers.
  void AssignTo(TPersistent* Dest) const override;
};

// ---------------------------------------------------------------------------------------------
// Messages

class THxHubMessage : public TObject {
  NY_CLASS(THxHubMessage, TObject)
};

class THxHubInvocationMessage : public THxHubMessage {
  NY_CLASS(THxHubInvocationMessage, THxHubMessage)
 public:
  explicit THxHubInvocationMessage(std::string_view InvocationId);

  // Nil drops the message's headers; a list is copied (the caller keeps it).
  void SetHeaders(const TStrValueStringList* Value);

  std::unique_ptr<TStrValueStringList> Headers;  // nil until set
  AnsiString InvocationId;
};

class THxHubMethodInvocationMessage : public THxHubInvocationMessage {
  NY_CLASS(THxHubMethodInvocationMessage, THxHubInvocationMessage)
 public:
  // An empty Target raises ArgumentException "Target"; the objects of owned arguments are
  // freed then, since the message was to own them.
  THxHubMethodInvocationMessage(std::string_view InvocationId, std::string_view Target,
                                TVariantArray Arguments, bool ArgumentsAsArray, bool OwnsArguments,
                                std::vector<AnsiString> StreamIds);
  THxHubMethodInvocationMessage(std::string_view Target, TVariantArray Arguments,
                                bool ArgumentsAsArray, bool OwnsArguments);
  THxHubMethodInvocationMessage(const THxHubMethodInvocationMessage&) = delete;
  THxHubMethodInvocationMessage& operator=(const THxHubMethodInvocationMessage&) = delete;
  // Frees the objects of the arguments when OwnsArguments.
  ~THxHubMethodInvocationMessage() override;

  AnsiString Target;
  std::vector<AnsiString> StreamIds;
  TVariantArray Arguments;
  bool ArgumentsAsArray = false;  // the hub method takes all values as one array
  bool OwnsArguments = false;

 protected:
  // "<Kind> { InvocationId: ..., Target: ..., Arguments: [ ... ], StreamIds: [ ... ] }"
  AnsiString DebugString(std::string_view Kind) const;
};

// Message type 1.
class THxInvocationMessage : public THxHubMethodInvocationMessage {
  NY_CLASS(THxInvocationMessage, THxHubMethodInvocationMessage)
 public:
  using THxHubMethodInvocationMessage::THxHubMethodInvocationMessage;
  AnsiString ToDebugString() const;
};

// Message type 4.
class THxStreamInvocationMessage : public THxHubMethodInvocationMessage {
  NY_CLASS(THxStreamInvocationMessage, THxHubMethodInvocationMessage)
 public:
  THxStreamInvocationMessage(std::string_view InvocationId, std::string_view Target,
                             TVariantArray Arguments, bool OwnsArguments,
                             std::vector<AnsiString> StreamIds);
  AnsiString ToDebugString() const;
};

// Message type 2. Owns the object of its item.
class THxStreamItemMessage : public THxHubInvocationMessage {
  NY_CLASS(THxStreamItemMessage, THxHubInvocationMessage)
 public:
  THxStreamItemMessage(std::string_view InvocationId, Variant Item);
  THxStreamItemMessage(const THxStreamItemMessage&) = delete;
  THxStreamItemMessage& operator=(const THxStreamItemMessage&) = delete;
  ~THxStreamItemMessage() override;
  AnsiString ToDebugString() const;

  Variant Item;
};

// Message type 3. Owns the object of its result.
class THxCompletionMessage : public THxHubInvocationMessage {
  NY_CLASS(THxCompletionMessage, THxHubInvocationMessage)
 public:
  // A non-empty Error together with HasResult raises ArgumentException (the result's object
  // is freed then).
  THxCompletionMessage(std::string_view InvocationId, std::string_view Error, Variant Result,
                       bool HasResult);
  THxCompletionMessage(const THxCompletionMessage&) = delete;
  THxCompletionMessage& operator=(const THxCompletionMessage&) = delete;
  ~THxCompletionMessage() override;

  static std::unique_ptr<THxCompletionMessage> WithError(std::string_view InvocationId,
                                                         std::string_view Error);
  static std::unique_ptr<THxCompletionMessage> WithResult(std::string_view InvocationId,
                                                          Variant Result);
  static std::unique_ptr<THxCompletionMessage> Empty(std::string_view InvocationId);
  AnsiString ToDebugString() const;

  AnsiString Error;
  bool HasResult = false;
  Variant Result;
};

// Message type 5.
class THxCancelInvocationMessage : public THxHubInvocationMessage {
  NY_CLASS(THxCancelInvocationMessage, THxHubInvocationMessage)
 public:
  explicit THxCancelInvocationMessage(std::string_view InvocationId)
      : THxHubInvocationMessage(InvocationId) {}
};

// Message type 6.
class THxPingMessage : public THxHubMessage {
  NY_CLASS(THxPingMessage, THxHubMessage)
 public:
  THxPingMessage() = default;
  // One ping shared by the process, made on first use and never changed; never freed by a
  // caller.
  static const THxPingMessage* Instance();
};

// Message type 7.
class THxCloseMessage : public THxHubMessage {
  NY_CLASS(THxCloseMessage, THxHubMessage)
 public:
  explicit THxCloseMessage(std::string_view Error) : Error(Error) {}
  AnsiString Error;
};

class THxHandshakeRequestMessage : public THxHubMessage {
  NY_CLASS(THxHandshakeRequestMessage, THxHubMessage)
 public:
  THxHandshakeRequestMessage(std::string_view Protocol, Int32 Version)
      : Protocol(Protocol), Version(Version) {}
  AnsiString Protocol;
  Int32 Version;
};

class THxHandshakeResponseMessage : public THxHubMessage {
  NY_CLASS(THxHandshakeResponseMessage, THxHubMessage)
 public:
  THxHandshakeResponseMessage(Int32 MinorVersion, std::string_view Error)
      : Error(Error), MinorVersion(MinorVersion) {}
  AnsiString Error;
  Int32 MinorVersion;
};

// An invocation whose arguments did not convert to the types of its hub method.
class THxInvocationBindingFailureMessage : public THxHubInvocationMessage {
  NY_CLASS(THxInvocationBindingFailureMessage, THxHubInvocationMessage)
 public:
  THxInvocationBindingFailureMessage(std::string_view InvocationId, std::string_view Target,
                                     std::unique_ptr<Exception> BindingFailure);
  std::unique_ptr<Exception> BindingFailure;
  AnsiString Target;
};

// A stream item that did not convert to the stream's item type.
class THxStreamBindingFailureMessage : public THxHubMessage {
  NY_CLASS(THxStreamBindingFailureMessage, THxHubMessage)
 public:
  THxStreamBindingFailureMessage(std::string_view Id, std::unique_ptr<Exception> BindingFailure);
  std::unique_ptr<Exception> BindingFailure;
  AnsiString Id;
};
