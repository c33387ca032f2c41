/*
 * Network I/O for a connection through a pluggable handler. TNyVioHandler adapts the stream-like
 * TNyVio interface to a TNyIOHandler: Connect obtains a handle object from the handler, and later
 * reads, writes, waits and flag calls pass that handle back to it. Until a handle exists these
 * calls do nothing or return 0 or false, and the timeout is kept locally. TNyIOHandler itself
 * supplies only defaults: the transfer operations raise, while the optional ones do nothing.
 * Separately, each handler keeps a list of the connections registered with it.
 */
#include "access/NyVio_Handler.h"

#include <algorithm>

#include "access/MqConsts.h"
#include "access/ZaDorode_Connection.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Registry.h"
#include "vio/NyVio_Consts.h"

NY_CLASS_IMPL(TNyIOHandler, TObject)
NY_CLASS_IMPL(TNyVioHandler, TNyVio)

namespace {

// Used by the defaults that return a value; the procedure variant below serves the void ones.
// Being noreturn, it lets those bodies end without a return statement.
[[noreturn]] void FunctionMustBeOverriden(const char* name) {
  throw Exception(Format(SFunctionMustBeOverriden, {name}));
}

[[noreturn]] void ProcedureMustBeOverriden(const char* name) {
  throw Exception(Format(SProcedureMustBeOverriden, {name}));
}

}  // namespace

// Runs from every TNyIOHandler constructor, so the hook is in place before any handler can be
// given a client. Repeated calls pass the same function.
void NyVioHandlerInit() {
  SetRegisterIOClientHook(&TNyIOHandlerUtils::RegisterClient);
}

// ---- TNyIOHandler ----

TNyIOHandler::TNyIOHandler(TObject* owner) : Owner(owner) {
  NyVioHandlerInit();
}

// Handle flags are optional for a handler: the default drops the value, so GetHandleFlag still
// answers false after a set to true.
void TNyIOHandler::SetHandleFlag(TObject* /*handle*/, bool /*value*/) {}
bool TNyIOHandler::GetHandleFlag(TObject* /*handle*/) {
  return false;
}

void TNyIOHandler::Renegotiate(TObject* /*handle*/) {
  ProcedureMustBeOverriden("TNyIOHandler.Renegotiate");
}

AnsiString TNyIOHandler::GetHandlerText() {
  return AnsiString();
}

std::unique_ptr<TObject> TNyIOHandler::Connect(const AnsiString& /*hostName*/, Integer /*port*/,
                                               THttpOptions* /*httpOptions*/,
                                               TProxyOptions* /*proxyOptions*/,
                                               TSSLOptions* /*sslOptions*/,
                                               TSSHOptions* /*sshOptions*/,
                                               TIPVersion /*ipVersion*/) {
  AbstractError();
}

void TNyIOHandler::Disconnect(TObject* /*handle*/) {
  ProcedureMustBeOverriden("TNyIOHandler.Disconnect");
}

void TNyIOHandler::ReleaseHandle(TObject* /*handle*/) {}

Integer TNyIOHandler::ReadNoWait(TObject* /*handle*/, void* /*buffer*/, Integer /*offset*/,
                                 Integer /*count*/) {
  FunctionMustBeOverriden("TNyIOHandler.ReadNoWait");
}

Integer TNyIOHandler::Read(TObject* /*handle*/, void* /*buffer*/, Integer /*offset*/,
                           Integer /*count*/) {
  FunctionMustBeOverriden("TNyIOHandler.Read");
}

Integer TNyIOHandler::Write(TObject* /*handle*/, const void* /*buffer*/, Integer /*offset*/,
                            Integer /*count*/) {
  FunctionMustBeOverriden("TNyIOHandler.Write");
}

bool TNyIOHandler::WaitForData(TObject* /*handle*/, Integer /*timeout*/) {
  FunctionMustBeOverriden("TNyIOHandler.WaitForData");
}

Integer TNyIOHandler::GetTimeout(TObject* /*handle*/) {
  FunctionMustBeOverriden("TNyIOHandler.GetTimeout");
}

void TNyIOHandler::SetTimeout(TObject* /*handle*/, Integer /*value*/) {
  ProcedureMustBeOverriden("TNyIOHandler.SetTimeout");
}

// ---- TNyIOHandlerUtils ----

void TNyIOHandlerUtils::RegisterClient(TNyIOHandler* handler, TNyConnection* client) {
  // Duplicates are kept: a client registered twice has two entries and needs two UnRegisterClient
  // calls.
  NY_ASSERT(handler != nullptr, "NyVio");
  handler->clients_.push_back(client);
}

void TNyIOHandlerUtils::UnRegisterClient(TNyIOHandler* handler, TNyConnection* client) {
  NY_ASSERT(handler != nullptr, "NyVio");
  auto& clients = handler->clients_;
  // Removes the first matching entry only; a client that is not in the list is ignored.
  const auto it = std::find(clients.begin(), clients.end(), client);
  if (it != clients.end()) clients.erase(it);
}

// ---- TNyVioHandler ----

TNyVioHandler::TNyVioHandler(const AnsiString& hostName, Integer port, TNyIOHandler* ioHandler,
                             const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                             const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                             TIPVersion ipVersion)
    : Hostname(hostName), Port(port), IPVersion(ipVersion), IOHandler(ioHandler) {
  NY_ASSERT(ioHandler != nullptr, "NyVio");
  // A null option pointer leaves that member as default-constructed. Connect passes the members'
  // addresses, so the handler receives non-null options either way.
  if (httpOptions) HttpOptions.Assign(httpOptions);
  if (proxyOptions) ProxyOptions.Assign(proxyOptions);
  if (sslOptions) SSLOptions.Assign(sslOptions);
  if (sshOptions) SSHOptions.Assign(sshOptions);
}

TNyVioHandler::~TNyVioHandler() {
  // Must run in this destructor's body, while Handle still exists and virtual calls still reach
  // this class; in the base destructor neither would hold.
  CloseForDestroy();
}

Integer TNyVioHandler::GetTimeout() const {
  return Handle ? IOHandler->GetTimeout(Handle.get()) : Timeout;
}

void TNyVioHandler::SetTimeout(Integer value) {
  // With a handle the value goes to the handler alone and Timeout keeps its earlier value. For
  // example, 30 set before Connect and 60 after it leave Timeout at 30, which the next Connect
  // applies.
  if (Handle)
    IOHandler->SetTimeout(Handle.get(), value);
  else
    Timeout = value;
}

void TNyVioHandler::Connect() {
  TNyVio::TryConnect();
  // Drops the old handle before asking for a new one, so if the handler's Connect raises, Handle
  // stays empty and the other methods take their no-handle branch.
  Handle.reset();
  Handle = IOHandler->Connect(Hostname, Port, &HttpOptions, &ProxyOptions, &SSLOptions, &SSHOptions,
                              IPVersion);
  // A Timeout of zero or less is not passed on, leaving the new handle with the handler's own
  // setting.
  if (Handle && Timeout > 0) IOHandler->SetTimeout(Handle.get(), Timeout);
}

void TNyVioHandler::Close() {
  // Handle is disconnected but not freed, so later calls still go to the handler with it until the
  // next Connect replaces it.
  if (Handle) IOHandler->Disconnect(Handle.get());
}

Integer TNyVioHandler::ReadNoWait(void* buffer, Integer offset, Integer count) {
  return Handle ? IOHandler->ReadNoWait(Handle.get(), buffer, offset, count) : 0;
}

Integer TNyVioHandler::WriteNoWait(const void* buffer, Integer offset, Integer count) {
  // Makes the same handler call as Write, so whether it waits is up to the handler.
  return Handle ? IOHandler->Write(Handle.get(), buffer, offset, count) : 0;
}

Integer TNyVioHandler::Read(void* buffer, Integer offset, Integer count) {
  // Goes through the inherited Read, unlike Write, which calls the handler directly.
  return Handle ? TNyVio::Read(buffer, offset, count) : 0;
}

Integer TNyVioHandler::Write(const void* buffer, Integer offset, Integer count) {
  return Handle ? IOHandler->Write(Handle.get(), buffer, offset, count) : 0;
}

bool TNyVioHandler::WaitForData(Integer timeout) {
  return Handle ? IOHandler->WaitForData(Handle.get(), timeout) : false;
}

void TNyVioHandler::BeginRead(TAsyncResult& /*asyncResult*/, void* /*buffer*/, Integer /*offset*/,
                              Integer /*count*/, TAsyncCallback /*callback*/, TObject* /*state*/) {
  // Asynchronous reads are refused with or without a handle; EndRead raises the same error.
  throw Exception(SInputOutputError);
}

Integer TNyVioHandler::EndRead(const TAsyncResult& /*asyncResult*/) {
  throw Exception(SInputOutputError);
}

void TNyVioHandler::Renegotiate() {
  if (Handle) IOHandler->Renegotiate(Handle.get());
}

void TNyVioHandler::ReleaseHandle() {
  // Only notifies the handler; the Handle member keeps its object.
  if (Handle) IOHandler->ReleaseHandle(Handle.get());
}

void TNyVioHandler::SetHandleFlag(bool value) {
  if (Handle) IOHandler->SetHandleFlag(Handle.get(), value);
}

bool TNyVioHandler::GetHandleFlag() {
  return Handle ? IOHandler->GetHandleFlag(Handle.get()) : false;
}
