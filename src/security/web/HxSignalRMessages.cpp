// Hub messages and the callbacks of pending invocations.

#include "security/web/HxSignalRMessages.h"

#include "core/CLRClasses.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJsonSerializator.h"
#include "security/web/HxSignalRConsts.h"

// Implements the hub messages and the callback holder of a pending invocation. A message takes
// over its values at construction, and its destructor frees the objects in them: stream items and
// completions do so unconditionally, method invocations when OwnsArguments is set. A constructor
// that rejects its input frees those objects itself, because the destructor of an object that was
// never fully built does not run. The debug strings show values through one helper, which prints
// an object as its class name. The callback methods call a handler if there is one and keep its
// exceptions from the caller.
NY_CLASS_IMPL(THxInvocationCaller, TPersistent)
NY_CLASS_IMPL(THxHubMessage, TObject)
NY_CLASS_IMPL(THxHubInvocationMessage, THxHubMessage)
NY_CLASS_IMPL(THxHubMethodInvocationMessage, THxHubInvocationMessage)
NY_CLASS_IMPL(THxInvocationMessage, THxHubMethodInvocationMessage)
NY_CLASS_IMPL(THxStreamInvocationMessage, THxHubMethodInvocationMessage)
NY_CLASS_IMPL(THxStreamItemMessage, THxHubInvocationMessage)
NY_CLASS_IMPL(THxCompletionMessage, THxHubInvocationMessage)
NY_CLASS_IMPL(THxCancelInvocationMessage, THxHubInvocationMessage)
NY_CLASS_IMPL(THxPingMessage, THxHubMessage)
NY_CLASS_IMPL(THxCloseMessage, THxHubMessage)
NY_CLASS_IMPL(THxHandshakeRequestMessage, THxHubMessage)
NY_CLASS_IMPL(THxHandshakeResponseMessage, THxHubMessage)
NY_CLASS_IMPL(THxInvocationBindingFailureMessage, THxHubInvocationMessage)
NY_CLASS_IMPL(THxStreamBindingFailureMessage, THxHubMessage)

namespace {

void FreeObjects(TVariantArray& values) {
  for (Variant& v : values) VarFreeObject(v);
}

// A value in a log line: "<null>" for none; an object by its class, which has no text.
AnsiString ValueText(const Variant& value) {
  if (VarIsEmpty(value) || VarIsNull(value)) return "<null>";
  if (VarIsObject(value)) {
    const TObject* obj = VarToObject(value);
    return obj ? AnsiString("<") + obj->ClassName() + ">" : AnsiString("<null>");
  }
  return VarToStr(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxInvocationCaller

void THxInvocationCaller::DoWriteItem(const Variant& Item) {
  if (!OnWriteItem) return;
  try {
    OnWriteItem(this, Item);
  } catch (...) {
    // The handler's failure is its own; the stream goes on for the others.
  }
}

void THxInvocationCaller::DoComplete(const Variant& Item) {
  if (!OnComplete) return;
  try {
    OnComplete(this, Item);
  } catch (...) {
    // The handler's failure is its own; the invocation is complete regardless.
  }
}

void THxInvocationCaller::DoFail(const Exception& E) {
  if (!OnFail) return;
  try {
    OnFail(this, E);
  } catch (...) {
    // The handler's failure is its own; the invocation has failed regardless.
  }
}

void THxInvocationCaller::AssignTo(TPersistent* Dest) const {
  // The copied handlers do not depend on this caller, but whatever they captured by pointer is
  // shared, and Sender will be the caller that runs them.
  if (THxInvocationCaller* caller = dynamic_cast<THxInvocationCaller*>(Dest)) {
    caller->OnWriteItem = OnWriteItem;
    caller->OnComplete = OnComplete;
    caller->OnFail = OnFail;
    return;
  }
  TPersistent::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------------
// Invocations

THxHubInvocationMessage::THxHubInvocationMessage(std::string_view InvocationId)
    : InvocationId(InvocationId) {}

void THxHubInvocationMessage::SetHeaders(const TStrValueStringList* Value) {
  if (!Value) {
    Headers.reset();
    return;
  }
  // Passing the message's own list back changes nothing and must not reach Assign as both source
  // and target. Otherwise the list is made once and refilled by later calls, so a pointer to it
  // stays valid until nil is set.
  if (Value == Headers.get()) return;
  if (!Headers) Headers = std::make_unique<TStrValueStringList>();
  Headers->Assign(Value);
}

THxHubMethodInvocationMessage::THxHubMethodInvocationMessage(
    std::string_view InvocationId, std::string_view Target, TVariantArray Arguments,
    bool ArgumentsAsArray, bool OwnsArguments, std::vector<AnsiString> StreamIds)
    : THxHubInvocationMessage(InvocationId),
      Target(Target),
      StreamIds(std::move(StreamIds)),
      Arguments(std::move(Arguments)),
      ArgumentsAsArray(ArgumentsAsArray),
      OwnsArguments(OwnsArguments) {
  // In this body Target and OwnsArguments name the parameters. The parameter Arguments has been
  // moved from, so the objects are reached through this->Arguments. When OwnsArguments is false
  // they remain the caller's, even after the throw.
  if (Target.empty()) {
    if (OwnsArguments) FreeObjects(this->Arguments);
    throw ArgumentException("Target");
  }
}

// Delegates with an empty InvocationId and no stream ids. The JSON writer leaves out an empty id,
// so such an invocation goes out without one unless it is set later.
THxHubMethodInvocationMessage::THxHubMethodInvocationMessage(std::string_view Target,
                                                             TVariantArray Arguments,
                                                             bool ArgumentsAsArray,
                                                             bool OwnsArguments)
    : THxHubMethodInvocationMessage({}, Target, std::move(Arguments), ArgumentsAsArray,
                                    OwnsArguments, {}) {}

THxHubMethodInvocationMessage::~THxHubMethodInvocationMessage() {
  if (OwnsArguments) FreeObjects(Arguments);
}

// Arguments 5 and null with stream id 1 give "Arguments: [ 5, <null> ], StreamIds: [ 1 ]". Values
// are neither quoted nor escaped, so the result suits a log and cannot be parsed back.
AnsiString THxHubMethodInvocationMessage::DebugString(std::string_view Kind) const {
  AnsiString arguments;
  for (size_t i = 0; i < Arguments.size(); ++i) {
    if (i > 0) arguments += ", ";
    arguments += ValueText(Arguments[i]);
  }
  AnsiString streamIds;
  for (size_t i = 0; i < StreamIds.size(); ++i) {
    if (i > 0) streamIds += ", ";
    streamIds += StreamIds[i];
  }
  return Format("%s { InvocationId: \"%s\", Target: \"%s\", Arguments: [ %s ], StreamIds: [ %s ] }",
                {Kind, InvocationId, Target, arguments, streamIds});
}

AnsiString THxInvocationMessage::ToDebugString() const {
  return DebugString("InvocationMessage");
}

THxStreamInvocationMessage::THxStreamInvocationMessage(std::string_view InvocationId,
                                                       std::string_view Target,
                                                       TVariantArray Arguments, bool OwnsArguments,
                                                       std::vector<AnsiString> StreamIds)
    : THxHubMethodInvocationMessage(InvocationId, Target, std::move(Arguments), false,
                                    OwnsArguments, std::move(StreamIds)) {}

AnsiString THxStreamInvocationMessage::ToDebugString() const {
  return DebugString("StreamInvocation");
}

// ---------------------------------------------------------------------------------------------
// Stream items and completions

THxStreamItemMessage::THxStreamItemMessage(std::string_view InvocationId, Variant Item)
    : THxHubInvocationMessage(InvocationId), Item(std::move(Item)) {}

THxStreamItemMessage::~THxStreamItemMessage() {
  VarFreeObject(Item);
}

AnsiString THxStreamItemMessage::ToDebugString() const {
  return Format("StreamItem { InvocationId: \"%s\", Item: %s }", {InvocationId, ValueText(Item)});
}

THxCompletionMessage::THxCompletionMessage(std::string_view InvocationId, std::string_view Error,
                                           Variant Result, bool HasResult)
    : THxHubInvocationMessage(InvocationId),
      Error(Error),
      HasResult(HasResult),
      Result(std::move(Result)) {
  // An empty Error means no error, so ("7", "", value, true) passes and ("7", "failed", value,
  // true) throws. The parameter Result has been moved from, hence this->Result.
  if (!Error.empty() && HasResult) {
    VarFreeObject(this->Result);
    throw ArgumentException(SExpectedErrorOrResult);
  }
}

THxCompletionMessage::~THxCompletionMessage() {
  VarFreeObject(Result);
}

std::unique_ptr<THxCompletionMessage> THxCompletionMessage::WithError(std::string_view InvocationId,
                                                                      std::string_view Error) {
  return std::make_unique<THxCompletionMessage>(InvocationId, Error, Variant(), false);
}

std::unique_ptr<THxCompletionMessage> THxCompletionMessage::WithResult(
    std::string_view InvocationId, Variant Result) {
  // HasResult is true even when Result is an empty Variant, which keeps a result without a value
  // apart from a completion that has none.
  return std::make_unique<THxCompletionMessage>(InvocationId, "", std::move(Result), true);
}

std::unique_ptr<THxCompletionMessage> THxCompletionMessage::Empty(std::string_view InvocationId) {
  return std::make_unique<THxCompletionMessage>(InvocationId, "", Variant(), false);
}

AnsiString THxCompletionMessage::ToDebugString() const {
  // Id 7 with result 42 prints Completion { InvocationId: "7", Error: <null>, Result: 42 }; the
  // Result part is left out when HasResult is false.
  const AnsiString error = Error.empty() ? AnsiString("<null>") : "\"" + Error + "\"";
  const AnsiString result = HasResult ? ", Result: " + ValueText(Result) : AnsiString();
  return Format("Completion { InvocationId: \"%s\", Error: %s%s }", {InvocationId, error, result});
}

// ---------------------------------------------------------------------------------------------
// Others

const THxPingMessage* THxPingMessage::Instance() {
  // Made once, also when several threads ask at the same time.
  static const THxPingMessage instance;
  return &instance;
}

// The message owns the exception, so a caught one has to be copied before it is passed, as
// ParseMessage does with CopyException.
THxInvocationBindingFailureMessage::THxInvocationBindingFailureMessage(
    std::string_view InvocationId, std::string_view Target,
    std::unique_ptr<Exception> BindingFailure)
    : THxHubInvocationMessage(InvocationId),
      BindingFailure(std::move(BindingFailure)),
      Target(Target) {}

// This class is not a THxHubInvocationMessage: the invocation id from ParseMessage is kept in Id,
// and ApplyHeaders, which looks for that base class, gives it no headers.
THxStreamBindingFailureMessage::THxStreamBindingFailureMessage(
    std::string_view Id, std::unique_ptr<Exception> BindingFailure)
    : BindingFailure(std::move(BindingFailure)), Id(Id) {}
