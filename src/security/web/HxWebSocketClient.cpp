/*
 * Opens a WebSocket over an HTTP upgrade request, then takes the connection out of the HTTP
 * response and exchanges frames on it through a codec. Incoming bytes run from the connection's
 * receive callback through the decoder to the control, close or data handling; a data frame ends
 * either in the message event or in a queue that the Receive methods drain. Sending goes through
 * one method that splits messages and keeps their fragments in order. A state variable steers both
 * directions: settings change while closed or aborted, frames go out while the connection is open
 * or the server's close awaits its reply. Separate locks guard connecting, state, sending,
 * decoding, the queue and the interval thread.
 */
#include "security/web/HxWebSocketClient.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/NyFunctions_General.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxConsts.h"
#include "security/foundation/HxUtils.h"
#include "security/web/HxWebSocketConsts.h"

NY_CLASS_IMPL(THxWebSocketClientOptions, TPersistent)
NY_CLASS_IMPL(THxWebSocketClientUtils, TObject)
NY_CLASS_IMPL(THxWebSocketDataFrame, TObject)
NY_CLASS_IMPL(THxWebSocketClientAsyncEvent, THxAsyncEvent)
NY_CLASS_IMPL(THxWebSocketOnMessageAsyncEvent, THxWebSocketClientAsyncEvent)
NY_CLASS_IMPL(THxWebSocketClient, TComponent)

namespace {

using TLock = std::lock_guard<TCriticalSection>;

[[noreturn]] void RaiseInvalidArgument(const char* name) {
  throw WebSocketException(Format(sinvalidinputarg, {name}));
}

// The comparison comes before the closed check, so assigning the value a setting already has is
// accepted during a connection, and just a real change is refused.
template <class T>
void SetIfChanged(const THxWebSocketClient* client, T& field, const T& value) {
  if (field == value) return;
  client->CheckClosed();
  field = value;
}

// Compares position by position: the same fields in another order count as a change.
bool SameHeaders(const THxWebHeaderCollection& a, const THxWebHeaderCollection& b) {
  if (a.GetCount() != b.GetCount()) return false;
  for (Integer i = 0; i < a.GetCount(); ++i)
    if (a.GetKey(i) != b.GetKey(i) || a.GetValue(i) != b.GetValue(i)) return false;
  return true;
}

// The two collections must be different objects, because the Clear would empty the source as well.
// SetRequestHeaders meets this by returning early when the contents are equal.
void CopyHeaders(THxWebHeaderCollection& dest, const THxWebHeaderCollection& source) {
  dest.Clear();
  for (Integer i = 0; i < source.GetCount(); ++i) dest.Add(source.GetKey(i), source.GetValue(i));
}

// The setters ignore a value that compares equal, so a field missing from this comparison could no
// longer be changed on its own. The same holds for SameProxy.
bool SameCredentials(const THxNetworkCredential& a, const THxNetworkCredential& b) {
  return a.AuthenticationType == b.AuthenticationType && a.Domain == b.Domain &&
         a.Password == b.Password && a.UserName == b.UserName && a.Token == b.Token;
}

bool SameProxy(const THxWebProxy& a, const THxWebProxy& b) {
  return a.Address == b.Address && a.Port == b.Port && a.SocksVersion == b.SocksVersion &&
         a.UseSystemSettings == b.UseSystemSettings &&
         SameCredentials(a.GetCredentials(), b.GetCredentials());
}

// After the server's close frame our side may still send, which the reply to that close depends
// on.
bool IsDataState(THxWebSocketState state) {
  return state == sOpen || state == sCloseReceived;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxWebSocketClientOptions

THxWebSocketClientOptions::THxWebSocketClientOptions(THxWebSocketClient* client) : client_(client) {
  // The setters use client_ without a null test, so the owner must be there from the start.
  NY_ASSERT(client != nullptr, "THxWebSocketClientOptions");
}

void THxWebSocketClientOptions::SetIPVersion(TIPVersion value) {
  SetIfChanged(client_, ipVersion_, value);
}

// Unlike the settings that go through CheckClosed, this one may change during a connection and is
// passed on to it at once. The value is in seconds; timeoutMs_ holds the same limit in
// milliseconds for the event waits.
void THxWebSocketClientOptions::SetReadWriteTimeout(Int32 value) {
  if (value == readWriteTimeout_) return;
  readWriteTimeout_ = value;
  // Negative means no limit. 2147483 seconds give 2147483000 ms, which still fits a signed 32-bit
  // number; 2147484 would give 2147484000, above 2147483647, so from there on the value is capped.
  if (value < 0)
    timeoutMs_ = INFINITE;
  else if (value >= 2147484)
    timeoutMs_ = 2147483647;
  else
    timeoutMs_ = static_cast<UInt32>(value) * 1000;
  client_->ApplyTimeout(value);
}

void THxWebSocketClientOptions::SetCredentials(const THxNetworkCredential& value) {
  if (SameCredentials(credentials_, value)) return;
  client_->CheckClosed();
  credentials_.Assign(&value);
}

void THxWebSocketClientOptions::SetOrigin(const AnsiString& value) {
  SetIfChanged(client_, origin_, value);
}

void THxWebSocketClientOptions::SetSubProtocols(const AnsiString& value) {
  SetIfChanged(client_, subProtocols_, value);
}

void THxWebSocketClientOptions::SetExtensions(const AnsiString& value) {
  SetIfChanged(client_, extensions_, value);
}

void THxWebSocketClientOptions::SetCookies(const AnsiString& value) {
  SetIfChanged(client_, cookies_, value);
}

void THxWebSocketClientOptions::SetUserAgent(const AnsiString& value) {
  SetIfChanged(client_, userAgent_, value);
}

void THxWebSocketClientOptions::SetRequestHeaders(const THxWebHeaderCollection& value) {
  if (SameHeaders(requestHeaders_, value)) return;
  client_->CheckClosed();
  CopyHeaders(requestHeaders_, value);
}

void THxWebSocketClientOptions::SetMaxFragmentSize(UInt32 value) {
  SetIfChanged(client_, maxFragmentSize_, value);
}

// ConnectFrom hands the limit to the codec during the handshake, so a new value counts from the
// next connection.
void THxWebSocketClientOptions::SetMaxMessageSize(Int64 value) {
  SetIfChanged(client_, maxMessageSize_, value);
}

// Copies through the setters, so the destination's own client must be closed wherever a value
// differs. An exception from a setter leaves the settings before it already copied. The link to
// the client stays as it is.
void THxWebSocketClientOptions::AssignTo(TPersistent* dest) const {
  auto* d = dynamic_cast<THxWebSocketClientOptions*>(dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->SetIPVersion(ipVersion_);
  d->SetReadWriteTimeout(readWriteTimeout_);
  d->SetCredentials(credentials_);
  d->SetOrigin(origin_);
  d->SetSubProtocols(subProtocols_);
  d->SetExtensions(extensions_);
  d->SetCookies(cookies_);
  d->SetUserAgent(userAgent_);
  d->SetRequestHeaders(requestHeaders_);
  d->SetMaxFragmentSize(maxFragmentSize_);
  d->SetMaxMessageSize(maxMessageSize_);
}

// ---------------------------------------------------------------------------------------------
// Notifications

void THxWebSocketClientAsyncEvent::Notify() {
  // The link's lock is held while the handler runs. The client's destructor takes the same lock to
  // clear the pointer, so the client cannot disappear under a running handler.
  TLock guard(Link->Lock);
  if (Link->Client && Method) (Link->Client->*Method)();
}

// The handler is looked up at delivery: one that was removed after the event was queued is not
// called, and the message is dropped with the event.
void THxWebSocketOnMessageAsyncEvent::Notify() {
  TLock guard(Link->Lock);
  THxWebSocketClient* client = Link->Client;
  if (client && client->OnMessage) client->OnMessage(client, Data, MessageType, EndOfMessage);
}

// ---------------------------------------------------------------------------------------------
// Construction and settings

THxWebSocketClient::THxWebSocketClient() : random_(SharedRandom()) {
  if (!random_) throw Exception(sinternalerror);
  codec_ = std::make_unique<THxWebSocketFrameCodec>(random_);
  link_ = std::make_shared<THxWebSocketClientLink>();
  // Events hold the shared link and not the client itself, so an event may outlive the client and
  // then finds a null pointer.
  link_->Client = this;
}

THxWebSocketClient::THxWebSocketClient(std::string_view url) : THxWebSocketClient() {
  requestUri_ = AnsiString(url);
}

// The order matters: first the interval thread is ended so that it cannot reconnect, then the
// connection is released, and last the link is cleared so that queued events find nothing to call.
THxWebSocketClient::~THxWebSocketClient() {
  try {
    std::unique_ptr<THxWSConnectionIntervalThread> thread;
    {
      // destroying_ keeps ConnectFrom from making another thread. The current one is moved out
      // under the lock but ended after it, and aborting the handshake lets a connect blocked in
      // GetResponse come back.
      TLock guard(threadLock_);
      destroying_ = true;
      thread = std::move(intervalThread_);
      if (handshake_) handshake_->Abort();
    }
    // Joined here: the thread may be waiting for a lock of this client.
    thread.reset();
    // Set before the release, so that a disconnect reported meanwhile leaves the state closed;
    // from another state DoDisconnected could record an abort with code 1006.
    state_ = sClosed;
    ReleaseConnection();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  // Notifications still queued find no client; one that runs now is waited for.
  TLock guard(link_->Lock);
  link_->Client = nullptr;
}

// Copies the settings through their setters, so a connected destination refuses differing values.
// Event handlers and the connection are not copied.
void THxWebSocketClient::AssignTo(TPersistent* dest) const {
  auto* d = dynamic_cast<THxWebSocketClient*>(dest);
  if (!d) return TComponent::AssignTo(dest);
  d->SetRequestUri(requestUri_);
  d->SetEventsCallMode(eventsCallMode_);
  d->SetOptions(options_);
  d->SetProxy(proxy_);
  d->SetSSLOptions(sslOptions_);
  d->SetHeartBeatOptions(heartBeat_);
  d->SetWatchDogOptions(watchDog_);
}

// An aborted client counts as closed. The state is read once, so both comparisons judge the same
// value even if another thread changes it.
void THxWebSocketClient::CheckClosed() const {
  const THxWebSocketState s = state_;
  if (s != sClosed && s != sAborted)
    throw WebSocketException(hxwebsocketclient::schangingoptionclientopened);
}

// The connection object outlives a disconnect until the next connect, so its presence alone does
// not mean that frames can be sent.
void THxWebSocketClient::CheckOpen() const {
  if (!IsDataState(state_) || !connection_)
    throw WebSocketException(hxwebsocketclient::sclientclosed);
}

void THxWebSocketClient::SetRequestUri(std::string_view value) {
  if (requestUri_ == value) return;
  CheckClosed();
  requestUri_ = AnsiString(value);
}

void THxWebSocketClient::SetEventsCallMode(THxEventCallMode value) {
  SetIfChanged(this, eventsCallMode_, value);
}

void THxWebSocketClient::SetProxy(const THxWebProxy& value) {
  if (SameProxy(proxy_, value)) return;
  CheckClosed();
  proxy_.Assign(&value);
}

void THxWebSocketClient::SetSSLOptions(const THxSSLClientOptions& value) {
  if (SameSSLOptions(sslOptions_, value)) return;
  CheckClosed();
  sslOptions_.Assign(&value);
}

// The SSL options refer to a storage component that may be freed before the client. The reference
// is dropped directly, without the closed check, because it must go even during a connection.
void THxWebSocketClient::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component != nullptr && component == sslOptions_.GetStorage())
    sslOptions_.SetStorage(nullptr);
}

void THxWebSocketClient::ApplyTimeout(Int32 seconds) {
  if (const TRef<THxSecureConnection> c = AcquireConnection()) c->SetTimeout(seconds);
}

THxWebSocketCloseStatus THxWebSocketClient::GetCloseStatus() const {
  TLock guard(stateLock_);
  return THxWebSocketFrameCodec::CloseCodeToStatus(static_cast<UInt16>(closeCode_));
}

Int32 THxWebSocketClient::GetCloseCode() const {
  TLock guard(stateLock_);
  return closeCode_;
}

AnsiString THxWebSocketClient::GetCloseStatusDescription() const {
  TLock guard(stateLock_);
  return closeDescription_;
}

bool THxWebSocketClient::GetIsSecure() {
  const TRef<THxSecureConnection> c = AcquireConnection();
  if (!c) return false;
  try {
    return c->GetIsSecure();
  } catch (...) {
    return false;  // a connection that cannot say is not one to trust as secure
  }
}

// Hands out a counted reference, so the connection stays alive for the caller even when
// ReleaseConnection clears the field meanwhile. The lock covers the copy alone, but SendFrame
// holds it while writing, so this call can wait for a frame in progress.
TRef<THxSecureConnection> THxWebSocketClient::AcquireConnection() {
  TLock guard(writeLock_);
  return connection_;
}

// ---------------------------------------------------------------------------------------------
// Connect

void THxWebSocketClient::GenerateSecurityKey() {
  // The key and the answer expected for it are made together; CheckResponse compares the server's
  // value with the second.
  securityKey_ = GenerateWebSocketKey(*random_);
  expectedAccept_ = ComputeWebSocketAccept(securityKey_);
}

// The URL is stored first, so a different one is refused with the closed check before a connect
// starts.
void THxWebSocketClient::Connect(std::string_view url, THxCancellationToken* token) {
  SetRequestUri(url);
  Connect(token);
}

void THxWebSocketClient::Connect(THxCancellationToken* token) {
  ConnectFrom(token, false);
}

// Without a token the call may be a reconnection by the interval thread, which has to wait for the
// client lock in a way that can be broken off; the thread's id decides.
void THxWebSocketClient::Connect() {
  ConnectFrom(nullptr, OnIntervalThread());
}

bool THxWebSocketClient::OnIntervalThread() {
  TLock guard(threadLock_);
  return intervalThread_ && intervalThread_->ThreadID() == TThread::CurrentThreadId();
}

// Resets what the previous connection left, starts the interval thread if needed, sends the
// upgrade request and takes over its connection. A handshake failure leaves the client aborted and
// reaches the caller; a watch-dog told to stop returns without connecting or raising.
void THxWebSocketClient::ConnectFrom(THxCancellationToken* token, bool fromWatchDog) {
  if (requestUri_.empty()) throw WebSocketException(hxwebsocketclient::semptyrequesturi);
  if (eventsCallMode_ == ecAsynchronous) StartAsyncEventProcessor();

  // The watch-dog must not wait for the client lock once it was told to stop: whoever holds
  // the lock may be waiting for the watch-dog's thread to end.
  std::unique_lock<TCriticalSection> client(clientLock_, std::defer_lock);
  // Polls for the lock every 5 ms and looks between the tries whether the thread was told to stop.
  if (fromWatchDog) {
    while (!client.try_lock()) {
      {
        TLock guard(threadLock_);
        if (!intervalThread_ || intervalThread_->Terminated()) return;
      }
      TThread::Sleep(5);
    }
    // The stop may have come between the last look and getting the lock, so it is tested once more
    // before anything is changed.
    TLock guard(threadLock_);
    if (!intervalThread_ || intervalThread_->Terminated()) return;
  } else {
    client.lock();
  }

  {
    TLock guard(stateLock_);
    const THxWebSocketState s = state_;
    if (s != sClosed && s != sAborted) throw WebSocketException(hxwebsocketclient::sclientopened);
    // Errors of the previous connection must not be reported by a Receive on the new one.
    asyncError_.reset();
    failure_.reset();
  }
  // Released before the state becomes sConnecting: a disconnect reported by the old connection
  // would otherwise turn the new attempt into an aborted one.
  ReleaseConnection();
  state_ = sConnecting;

  abnormalClose_ = false;
  // Must follow ReleaseConnection, which sets these events to wake waiters. Left set, they would
  // end the first wait on the new connection at once.
  closeEvent_.ResetEvent();
  dataAvailable_.ResetEvent();
  pongEvent_.ResetEvent();
  {
    // Frames not yet read stay available after a disconnect up to this point; here they are
    // dropped.
    TLock guard(queueLock_);
    queue_.clear();
    pendingControl_.clear();
  }
  responseHeaders_.Clear();
  {
    TLock guard(stateLock_);
    closeCode_ = 0;
    closeDescription_.clear();
  }
  subProtocol_.clear();
  negotiatedExtensions_.clear();
  receivingType_ = mtBinary;
  {
    TLock guard(writeLock_);
    // A message left unfinished on the old connection must not turn the first data frame of the
    // new one into a continuation.
    lastSentComplete_ = true;
  }

  // Runs with the client lock held and the state at sConnecting, in which CheckClosed refuses
  // changes to the guarded settings.
  if (BeforeConnect) BeforeConnect(this);
  // Every handshake has a key of its own, reconnections too.
  GenerateSecurityKey();

  // One thread serves both heartbeat and watch-dog, and a running one is kept over reconnections.
  if (heartBeat_.GetEnabled() || watchDog_.GetEnabled()) {
    std::unique_ptr<THxWSConnectionIntervalThread> stale;
    {
      // An ended or stopped thread is taken out under the lock and freed after it. The current
      // thread is left in place, since a reconnecting watch-dog cannot wait for its own end.
      TLock guard(threadLock_);
      if (intervalThread_ && (intervalThread_->Ended() || intervalThread_->Terminated()) &&
          intervalThread_->ThreadID() != TThread::CurrentThreadId())
        stale = std::move(intervalThread_);
    }
    stale.reset();
    TLock guard(threadLock_);
    // Tested again under a new lock, because the destructor may have started since the stale
    // thread was taken out.
    if (!intervalThread_ && !destroying_)
      intervalThread_ = std::make_unique<THxWSConnectionIntervalThread>(this);
  }
  lastPingTime_ = 0;
  lastPongTime_ = 0;

  std::unique_ptr<THxHttpWebRequest> request;
  std::unique_ptr<THxHttpWebResponse> response;
  try {
    request = std::make_unique<THxHttpWebRequest>(requestUri_);
    request->SetReadWriteTimeout(options_.GetReadWriteTimeout());
    request->SetCredentials(options_.GetCredentials());
    request->SetProxy(proxy_);
    request->SetSSLOptions(sslOptions_);
    request->SetIPVersion(options_.GetIPVersion());
    // Cookies are given as one string: "a=1; b=2;" adds "a=1" and "b=2", and the empty piece after
    // the last semicolon is skipped.
    if (!options_.GetCookies().empty()) {
      std::vector<AnsiString> items;
      THxHttpParser::SplitAndTrim(items, options_.GetCookies(), ';');
      for (const AnsiString& item : items)
        if (!item.empty()) request->Cookies().Add(item);
    }
    request->SetUserAgent(options_.GetUserAgent());
    // The user's extra fields may carry any name.
    request->Headers().OnCheckNewStrValue = [](const AnsiString&, const AnsiString&) {};
    request->SetHeaders(options_.GetRequestHeaders());
    request->SetUpgrade("websocket");
    request->SetConnection("Upgrade");
    THxWebRequestHeaderCollection& headers = request->Headers();
    if (!options_.GetOrigin().empty()) headers.Add("Origin", options_.GetOrigin());
    headers.Add("Sec-WebSocket-Key", securityKey_);
    // An empty option leaves its field out instead of sending it without a value.
    if (!options_.GetSubProtocols().empty())
      headers.Add("Sec-WebSocket-Protocol", options_.GetSubProtocols());
    headers.Add("Sec-WebSocket-Version", "13");
    if (!options_.GetExtensions().empty())
      headers.Add("Sec-WebSocket-Extensions", options_.GetExtensions());

    {
      // Published under the thread lock so that the destructor can abort a handshake that is
      // blocked in GetResponse.
      TLock guard(threadLock_);
      handshake_ = request.get();
    }
    try {
      response = request->GetResponse(token);
    } catch (...) {
      // The outer handler frees the request, so the pointer has to be cleared on this path as
      // well.
      TLock guard(threadLock_);
      handshake_ = nullptr;
      throw;
    }
    {
      TLock guard(threadLock_);
      handshake_ = nullptr;
    }
    // Checked while the response still owns the connection: a refused answer frees both together
    // and the client takes nothing over.
    CheckResponse(*response);

    CopyHeaders(responseHeaders_, response->Headers);
    // The response's reference becomes the client's, so that freeing it leaves the connection.
    const TRef<THxSecureConnection> c = THxHttpWebResponseHelper::TakeConnection(response.get());
    if (!c) throw WebSocketException(hxwebsocketclient::sclientclosed);
    {
      TLock guard(writeLock_);
      connection_ = c;
    }
    c->SetTimeout(options_.GetReadWriteTimeout());
    {
      // A partly received frame of the old connection is discarded and the size limit set before
      // the codec gets its connection, because OnDataReceived starts decoding as soon as there is
      // one.
      TLock guard(receiveLock_);
      codec_->ResetReceiver();
      codec_->SetMaxMessageSize(options_.GetMaxMessageSize());
      codec_->SetConnection(c.Get());
    }
    response.reset();
    request.reset();
    // Open before the callbacks are installed: a ping decoded in the very first call needs this
    // state for its pong to be sent.
    state_ = sOpen;
    c->SetOnDisconnect([this](TObject*) { DoDisconnected(); });
    c->SetOnAsyncReceive([this](TObject*) { OnDataReceived(); });
  } catch (...) {
    response.reset();
    request.reset();
    // The state is set before the events, so that a woken waiter already sees the connect as
    // failed.
    state_ = sAborted;
    dataAvailable_.SetEvent();
    pongEvent_.SetEvent();
    closeEvent_.SetEvent();
    throw;
  }
  // Bytes that came with the handshake's response are buffered already and wake no thread.
  OnDataReceived();
  if (heartBeat_.GetEnabled()) WakeIntervalThread();
  // Unlocked first, so that the handler does not keep other threads from closing or aborting the
  // client.
  client.unlock();
  if (AfterConnect) AfterConnect(this);
}

void THxWebSocketClient::CheckResponse(THxHttpWebResponse& response) {
  using namespace hxwebsocketclient;
  // 101 is Switching Protocols; with another status the server stays with plain HTTP and no frames
  // may follow.
  if (response.StatusNumber != 101) throw WebSocketException(sservernotusewebsocket);
  const THxWebHeaderCollection& h = response.Headers;
  AnsiString value;
  // Leaves the field's content in value, which the test after each call then examines.
  auto required = [&](const char* name) {
    if (!h.TryGetValue(name, value)) throw WebSocketException(Format(sheaderfieldnotfound, {name}));
  };
  auto incorrect = [](const char* name) {
    return WebSocketException(Format(sheaderfieldincorrect, {name}));
  };
  required("Upgrade");
  if (!SameText(Trim(value), "websocket")) throw incorrect("Upgrade");
  required("Connection");
  // Connection is a list of tokens, so "keep-alive, Upgrade" is accepted too.
  if (!THxHttpParser::HasToken("Upgrade", value)) throw incorrect("Connection");
  required("Sec-WebSocket-Accept");
  // Base64 is case-sensitive: a value that differs in case proves nothing.
  if (Trim(value) != expectedAccept_) throw incorrect("Sec-WebSocket-Accept");
  if (h.TryGetValue("Sec-WebSocket-Extensions", value)) {
    negotiatedExtensions_ = value;
    // The codec runs no extension: frames shaped by one would fail the connection later.
    if (!Trim(value).empty()) throw incorrect("Sec-WebSocket-Extensions");
  }
  // The server may leave the field out, but a protocol it names must be one of those offered:
  // after offering "chat, superchat", the answer "chat" passes and "other" fails.
  if (h.TryGetValue("Sec-WebSocket-Protocol", value)) {
    subProtocol_ = value;
    if (!THxHttpParser::HasToken(Trim(value), options_.GetSubProtocols()))
      throw incorrect("Sec-WebSocket-Protocol");
  }
}

// ---------------------------------------------------------------------------------------------
// Close, abort, release

void THxWebSocketClient::Close(THxWebSocketCloseStatus status, const AnsiString& description) {
  // Sends the close frame, gives the server up to the read/write time-out to answer and then
  // closes the connection whether or not the answer came.
  TLock client(clientLock_);
  const TRef<THxSecureConnection> c = AcquireConnection();
  if (!c) throw WebSocketException(hxwebsocketclient::sclientclosed);
  try {
    SendCloseFrame(status, description);
    // The state is sCloseSent when our side closes first. If the server's close was here already,
    // our frame completed the exchange and there is nothing to wait for.
    if (state_ == sCloseSent) closeEvent_.WaitFor(options_.GetTimeoutMs());
  } catch (...) {
    // Closed quietly, so that the caller receives the error that made the sending fail.
    c->CloseQuietly();
    throw;
  }
  c->Close();
}

// Ends the connection without a close frame and without waiting for the server; with no connection
// there is nothing more to do.
void THxWebSocketClient::Abort() {
  TLock client(clientLock_);
  {
    TLock guard(threadLock_);
    if (handshake_) handshake_->Abort();
  }
  TRef<THxSecureConnection> c = AcquireConnection();
  if (!c) return;
  {
    // The interval thread is told to stop before the state changes, so that the abort is not
    // followed by a reconnection. The lock is released before the closing below, because the
    // disconnect callback takes it too.
    TLock guard(stateLock_);
    StopIntervalThread();
    state_ = sAborted;
  }
  c->CloseQuietly();
  c.Reset();
  SignalWaiters();
}

// Leaves connection_ in place, so frames already queued can still be read with Receive;
// ReleaseConnection clears it later.
void THxWebSocketClient::CloseConnection() {
  if (const TRef<THxSecureConnection> c = AcquireConnection()) c->Close();
}

// ConnectFrom calls this with the client lock already held, so that lock must allow the same
// thread to enter again. Waiters are woken first, then the connection is closed, and after that
// the codec and the client let go of it.
void THxWebSocketClient::ReleaseConnection() {
  TLock client(clientLock_);
  const TRef<THxSecureConnection> c = AcquireConnection();
  if (!c) return;
  SignalWaiters();
  // Closing ends the receive thread (it is waited for), so no frame is decoded afterwards.
  c->CloseQuietly();
  try {
    c->SetOnAsyncReceive(nullptr);
    c->SetOnDisconnect(nullptr);
  } catch (...) {
    // Clearing handlers of a closed connection: there is no caller left to tell.
  }
  {
    TLock receive(receiveLock_);
    codec_->SetConnection(nullptr);
  }
  {
    TLock guard(writeLock_);
    connection_.Reset();
  }
}

// These events are set both for what they announce and for the end of a connection, so a woken
// waiter has to look at the state or the queue to tell which it was.
void THxWebSocketClient::SignalWaiters() {
  dataAvailable_.SetEvent();
  pongEvent_.SetEvent();
  closeEvent_.SetEvent();
}

// The stopped thread stays in its field: ConnectFrom replaces it on the next connect, or the
// destructor frees it.
void THxWebSocketClient::StopIntervalThread() {
  TLock guard(threadLock_);
  if (intervalThread_) intervalThread_->Stop();
}

void THxWebSocketClient::WakeIntervalThread() {
  TLock guard(threadLock_);
  if (intervalThread_) intervalThread_->Wake();
}

// ---------------------------------------------------------------------------------------------
// Sending

void THxWebSocketClient::SendFrame(const void* data, Integer count, THxWebSocketFrameType frameType,
                                   bool endOfMessage) {
  // Held for the whole call, so the connection cannot be released between the check and the write,
  // and the fragments made by one call go out in an unbroken run.
  TLock guard(writeLock_);
  CheckOpen();
  // Null data is accepted with a count of 0, which SendHeartBeat uses.
  if (count < 0 || (!data && count > 0)) RaiseInvalidArgument("Data");
  const Byte* p = static_cast<const Byte*>(data);

  // The codec's send buffer is reused for every frame, so it is reset first. A short write is an
  // error, since the server would take the next frame for the rest of this one.
  auto writeFrame = [&](const Byte* bytes, Integer n, THxWebSocketFrameType type, bool fin) {
    codec_->ResetSendBuffer();
    codec_->EncodeFrame(bytes, n, type, fin);
    if (connection_->Write(codec_->SendBuffer(), 0, codec_->SendCount()) != codec_->SendCount())
      throw SocketException(scannotwritesocketdata);
  };

  // Relies on the order of the enumeration, with the control frames from ftClose upwards. They go
  // out whole and leave lastSentComplete_ alone, so a ping may pass between two fragments of a
  // message.
  if (frameType >= ftClose) {
    writeFrame(p, count, frameType, true);
    return;
  }
  if (frameType == ftContinue) RaiseInvalidArgument("FrameType");
  THxWebSocketFrameType type = frameType;
  // The first part fixes the message's type. Two text calls, the first with endOfMessage false and
  // the second with true, give a text frame without the final flag and a continuation frame with
  // it; a binary call in between is refused.
  if (lastSentComplete_) {
    sendingType_ = frameType;
  } else {
    if (frameType != sendingType_)
      throw WebSocketException(hxwebsocketclient::smessagetypenotequalprev);
    type = ftContinue;
  }
  // 0 turns splitting off. With 1000 and a final message of 2500 bytes the frames hold 1000, 1000
  // and 500 bytes, and the last alone carries the final flag. 2000 bytes give exactly two frames,
  // because a rest equal to the limit is not split.
  const UInt32 maxFragment = options_.GetMaxFragmentSize();
  Integer left = count;
  // Runs at least once, so that an empty message still sends its frame.
  do {
    Integer n = left;
    bool fin = endOfMessage;
    if (maxFragment > 0 && static_cast<UInt32>(left) > maxFragment) {
      n = static_cast<Integer>(maxFragment);
      fin = false;
    }
    writeFrame(p, n, type, fin);
    // A fragment that went out belongs to the message whatever happens next.
    lastSentComplete_ = fin;
    p += n;
    left -= n;
    type = ftContinue;
  } while (left > 0);
  lastSentComplete_ = endOfMessage;
}

void THxWebSocketClient::Send(const void* buffer, Integer count,
                              THxWebSocketMessageType messageType, bool endOfMessage) {
  // A close is refused here because it also has to change the client's state, which Close and
  // SendCloseCode take care of.
  switch (messageType) {
    case mtText:
      return SendFrame(buffer, count, ftText, endOfMessage);
    case mtBinary:
      return SendFrame(buffer, count, ftBinary, endOfMessage);
    case mtClose:
      throw WebSocketException(hxwebsocketclient::suseclosemethod);
    default:
      RaiseInvalidArgument("MessageType");
  }
}

void THxWebSocketClient::Send(const TBytes& buffer, Integer offset, Integer count,
                              THxWebSocketMessageType messageType, bool endOfMessage) {
  // The sum is formed as size_t: two large Integer values could overflow and slip past the
  // comparison.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > buffer.size())
    RaiseInvalidArgument("Data");
  Send(buffer.data() + offset, count, messageType, endOfMessage);
}

// Sends one complete message. WebSocket text is UTF-8 and nothing is converted here, so the string
// must hold that encoding already.
void THxWebSocketClient::Send(const AnsiString& text) {
  SendFrame(text.data(), static_cast<Integer>(text.size()), ftText, true);
}

// Sends a ping and waits for a pong. The payload is not compared, so whichever pong comes first
// ends the wait. It must not be called on the thread that decodes the frames, which would then
// wait for itself.
void THxWebSocketClient::Ping(const TBytes& data) {
  // Reset before the sending: a fast pong could otherwise be wiped out and the wait would run to
  // its time-out.
  pongEvent_.ResetEvent();
  SendFrame(data.data(), static_cast<Integer>(data.size()), ftPing, true);
  // The end of a connection sets the same event, so the state has to confirm that a pong was the
  // reason.
  const bool signalled = pongEvent_.WaitFor(options_.GetTimeoutMs()) == wrSignaled;
  const THxWebSocketState s = state_;
  if (!signalled || s == sClosed || s == sAborted)
    throw WebSocketException(hxwebsocketclient::stimeoutexpired);
}

void THxWebSocketClient::Pong(const TBytes& data) {
  SendFrame(data.data(), static_cast<Integer>(data.size()), ftPong, true);
}

// Does not wait as Ping does; the answer shows in lastPongTime_.
void THxWebSocketClient::SendHeartBeat() {
  SendFrame(nullptr, 0, ftPing, true);
}

void THxWebSocketClient::SendCloseFrame(THxWebSocketCloseStatus status,
                                        const AnsiString& description) {
  // The status is the index into the table of close codes, so a larger value would read past its
  // end.
  if (status > csUnknown) RaiseInvalidArgument("Status");
  SendCloseCode(WebSocketCloseCodes[status], description);
}

// Holds the state lock until the frame is out, so two threads cannot both send a close. The write
// lock is taken inside it; code holding the write lock must therefore not ask for the state lock.
void THxWebSocketClient::SendCloseCode(UInt16 code, const AnsiString& description) {
  TLock guard(stateLock_);
  const THxWebSocketState before = state_;
  // A close that was already sent, or a connection that has ended, makes this a silent no-op.
  if (!IsDataState(before)) return;
  closeCode_ = code;
  closeDescription_ = description;
  // 1005, 1006 and 1015 stay local: the frame goes out empty.
  const TBytes payload = BuildClosePayload(code, description);
  // The state may change only after SendFrame, which refuses to send outside the data states.
  // Doing it in a destructor covers a failed write as well. From sOpen the result is sCloseSent,
  // from sCloseReceived it is sClosed; after an abnormal close the interval thread keeps running
  // so that the watch-dog can reconnect.
  struct TAfter {
    THxWebSocketClient* self;
    THxWebSocketState before;
    ~TAfter() {
      if (!self->abnormalClose_) self->StopIntervalThread();
      self->state_ = before == sCloseReceived ? sClosed : sCloseSent;
    }
  } after{this, before};
  SendFrame(payload.data(), static_cast<Integer>(payload.size()), ftClose, true);
}

// ---------------------------------------------------------------------------------------------
// Receiving on the connection's thread

void THxWebSocketClient::OnDataReceived() {
  {
    // The connection's thread and the direct call in ConnectFrom can meet here; the lock keeps the
    // frames in order.
    TLock receive(receiveLock_);
    // Without a connection the codec is either not set up yet or was cut off after a close or an
    // error.
    if (!codec_->GetConnection()) return;
    try {
      THxWebSocketFrame frame;
      do {
        if (!codec_->DecodeFrame(frame)) break;
        if (frame.FrameType == ftPing || frame.FrameType == ftPong)
          ProcessControlMessage(frame.Payload, frame.FrameType);
        else
          ProcessDataFrame(std::move(frame.Payload), frame.FrameType, frame.Fin);
        // The payload may have been moved out, so decoding continues with a fresh frame.
        frame = THxWebSocketFrame();
      } while (!closeRequested_ && codec_->HasMoreData());
    } catch (const Exception& e) {
      FailConnection(&e);
    } catch (const std::exception& e) {
      const Exception copy(e.what());
      FailConnection(&copy);
    } catch (...) {
      FailConnection(nullptr);
    }
    // Reading the flag also clears it, so it does not carry over to the next connection.
    if (!std::exchange(closeRequested_, false)) return;
    // Nothing after a close or a refused frame is decoded, also not by the connection's thread
    // before the close below reaches it.
    codec_->SetConnection(nullptr);
  }
  // Closed outside the receive lock: on another thread than the connection's own, closing waits
  // for that thread, which may be waiting for the lock.
  try {
    CloseConnection();
  } catch (...) {
    // The connection ends after an error or a close: the peer may be gone, and no caller waits.
  }
}

// Runs inside OnDataReceived's receive lock: keeps the error for a later Receive, reports it,
// tries to send a close frame and asks for the closing. A null argument stands for an exception of
// unknown type, which is answered as an internal error.
void THxWebSocketClient::FailConnection(const Exception* e) {
  if (e) {
    try {
      TLock guard(stateLock_);
      failure_ = CopyException(e);
    } catch (...) {
      // Without the copy a later receive reports only that nothing is left.
    }
    HandleAsyncError(*e);
  }
  // Must be set before the close frame is sent, since SendCloseCode reads it to decide whether the
  // interval thread goes on.
  abnormalClose_ = true;
  // A frame the client refuses is answered with its code; a lost connection takes no frame.
  if (!dynamic_cast<const SocketException*>(e)) {
    const auto* ws = dynamic_cast<const WebSocketException*>(e);
    try {
      SendCloseFrame(ws ? ws->CloseStatus : csInternalServerError, AnsiString());
    } catch (...) {
      // The connection is failing: the close frame is a courtesy it may not take.
    }
  }
  closeRequested_ = true;
}

void THxWebSocketClient::ProcessDataFrame(TBytes payload, THxWebSocketFrameType frameType,
                                          bool fin) {
  // Continuation frames do not name their type, so the last text or binary type is remembered for
  // them: a text frame and its continuation are both reported as text.
  switch (frameType) {
    case ftText:
      receivingType_ = mtText;
      break;
    case ftBinary:
      receivingType_ = mtBinary;
      break;
    case ftClose:
      ProcessCloseFrame(payload);
      break;
    default:
      break;
  }
  const THxWebSocketMessageType type = frameType == ftClose ? mtClose : receivingType_;
  // A frame goes to the event or to the queue, not to both. A close frame takes the same way, so a
  // reader sees it as an mtClose message.
  if (OnMessage) {
    DispatchAsyncEvent(
        std::make_unique<THxWebSocketOnMessageAsyncEvent>(link_, std::move(payload), type, fin),
        eventsCallMode_);
  } else {
    {
      TLock guard(queueLock_);
      queue_.push_back(std::make_unique<THxWebSocketDataFrame>(std::move(payload), type, fin));
    }
    dataAvailable_.SetEvent();
  }
  if (frameType != ftClose) return;
  // The server's own code goes back to it (an empty close gets an empty one).
  UInt16 code;
  AnsiString description;
  {
    TLock guard(stateLock_);
    code = static_cast<UInt16>(closeCode_);
    description = closeDescription_;
  }
  closeRequested_ = true;
  // If our own close went out first, ProcessCloseFrame has set the state to sClosed and this call
  // sends nothing.
  SendCloseCode(code, description);
}

void THxWebSocketClient::ProcessCloseFrame(const TBytes& payload) {
  TLock guard(stateLock_);
  if (!abnormalClose_) StopIntervalThread();
  // Under two bytes there is no code; 1005 is the protocol's local value for that case.
  if (payload.size() < 2) {
    closeCode_ = 1005;
    closeDescription_.clear();
  } else {
    // The code comes high byte first: 0x03 0xE8 gives 3 * 256 + 232 = 1000. The remaining bytes
    // are the description.
    closeCode_ = (payload[0] << 8) | payload[1];
    closeDescription_.assign(payload.begin() + 2, payload.end());
  }
  const THxWebSocketState s = state_;
  // A close we had sent is now answered and the exchange is complete; otherwise our reply is still
  // due. The event after this releases a Close that is waiting.
  if (s == sCloseSent || s == sClosed)
    state_ = sClosed;
  else
    state_ = sCloseReceived;
  closeEvent_.SetEvent();
}

void THxWebSocketClient::ProcessControlMessage(const TBytes& payload,
                                               THxWebSocketFrameType frameType) {
  THxWebSocketControlMessageType type;
  if (frameType == ftPing) {
    type = cmtPing;
  } else if (frameType == ftPong) {
    type = cmtPong;
    lastPongTime_ = GetTickCount();
    pongEvent_.SetEvent();
  } else {
    throw Exception(Format("Internal error in %s.\r\nInvalid %s: %s",
                           {"THxWebSocketClient.ProcessControlMessage", "FrameType",
                            IntToStr(static_cast<Integer>(frameType))}));
  }
  // Direct calls run on the decoding thread with the receive lock held, before the pong goes out,
  // and an exception from the handler ends the connection through OnDataReceived. In the other
  // modes the type is queued for DoControlMessages.
  if (eventsCallMode_ == ecDirectly && OnControlMessage) {
    OnControlMessage(this, type);
  } else {
    {
      TLock guard(queueLock_);
      pendingControl_.push_back(type);
    }
    if (OnControlMessage) Deliver(&THxWebSocketClient::DoControlMessages);
  }
  // After our close went out nothing but the server's close is answered.
  if (type == cmtPing && IsDataState(state_)) Pong(payload);
}

// Takes the whole list at once and calls the handler outside the lock. When several deliveries are
// queued, the first may report everything and the later ones find an empty list.
void THxWebSocketClient::DoControlMessages() {
  if (!OnControlMessage) return;
  std::vector<THxWebSocketControlMessageType> pending;
  {
    TLock guard(queueLock_);
    pending.swap(pendingControl_);
  }
  for (THxWebSocketControlMessageType type : pending) OnControlMessage(this, type);
}

// ---------------------------------------------------------------------------------------------
// Disconnect and errors

void THxWebSocketClient::DoDisconnected() {
  // Without a watch-dog nobody will reconnect, so the interval thread has no more work.
  if (!watchDog_.GetEnabled()) StopIntervalThread();
  {
    TLock guard(stateLock_);
    const THxWebSocketState s = state_;
    // A close frame from the server makes this a regular end. From the remaining states, a close
    // of ours still unanswered included, the connection was lost, which 1006 stands for.
    if (s == sCloseReceived || s == sClosed) {
      state_ = sClosed;
    } else {
      closeCode_ = 1006;
      state_ = sAborted;
    }
  }
  SignalWaiters();
  if (AfterDisconnect) Deliver(&THxWebSocketClient::DoAfterDisconnect);
  // Wakes the thread now, so that a watch-dog need not sit out its interval before it notices the
  // loss.
  WakeIntervalThread();
}

void THxWebSocketClient::DoAfterDisconnect() {
  if (AfterDisconnect) AfterDisconnect(this);
}

void THxWebSocketClient::HandleAsyncError(const Exception& e) {
  if (!OnAsyncError) return;
  try {
    {
      // There is one slot for the error: a second one arriving before delivery replaces the first,
      // and the later delivery then finds the slot empty.
      TLock guard(stateLock_);
      asyncError_ = CopyException(&e);
    }
    Deliver(&THxWebSocketClient::DoAsyncError);
  } catch (...) {
    // An error that cannot be delivered has no one left to hear it.
  }
}

void THxWebSocketClient::DoAsyncError() {
  std::unique_ptr<Exception> error;
  {
    TLock guard(stateLock_);
    error = std::move(asyncError_);
  }
  if (error && OnAsyncError) OnAsyncError(this, *error);
}

void THxWebSocketClient::DoConnectFail() {
  if (OnConnectFail) Deliver(&THxWebSocketClient::DoOnConnectFail);
}

void THxWebSocketClient::DoOnConnectFail() {
  if (OnConnectFail) OnConnectFail(this);
}

void THxWebSocketClient::Deliver(THxWebSocketClientAsyncEvent::TMethodPtr method) {
  try {
    DispatchAsyncEvent(std::make_unique<THxWebSocketClientAsyncEvent>(link_, method),
                       eventsCallMode_);
  } catch (...) {
    // A handler's failure stays with the handler; the client's own work goes on.
  }
}

// ---------------------------------------------------------------------------------------------
// Pull interface

void THxWebSocketClient::CheckCanReceive() const {
  if (!connection_) throw WebSocketException(hxwebsocketclient::sclientclosed);
  // With a message handler set the frames bypass the queue, so a Receive would wait for data that
  // cannot arrive there.
  if (OnMessage) throw WebSocketException(hxwebsocketclient::scallingreceiveprohibited);
}

// Copies bytes of a single message and stops at its end, even if the buffer has room left. The
// result is the number of bytes; endOfMessage tells whether the message is finished.
Integer THxWebSocketClient::Receive(void* buffer, Integer count,
                                    THxWebSocketMessageType& messageType, bool& endOfMessage) {
  CheckCanReceive();
  endOfMessage = false;
  if (count < 0 || (!buffer && count > 0)) RaiseInvalidArgument("Data");
  // Waits just while the connection is open; afterwards the queue is read out without waiting. A
  // time-out answers 0 bytes with endOfMessage false and leaves messageType untouched.
  if (state_ == sOpen && dataAvailable_.WaitFor(options_.GetTimeoutMs()) != wrSignaled) return 0;
  std::unique_lock<TCriticalSection> guard(queueLock_);
  if (queue_.empty()) {
    guard.unlock();
    RaiseNothingToReceive();
  }
  messageType = queue_.front()->MessageType;
  // A count of 0 lets the caller learn the type of the next message without taking anything from
  // it.
  if (count == 0) return 0;
  Byte* out = static_cast<Byte*>(buffer);
  Integer copied = 0;
  // With count 10 and a message in frames of 4 and 8 bytes, the first call copies 4 + 6 bytes,
  // leaves Offset at 6 and reports no end; the next call copies the last 2 and reports it.
  while (copied < count && !endOfMessage && !queue_.empty()) {
    THxWebSocketDataFrame& f = *queue_.front();
    messageType = f.MessageType;
    const Integer remaining = static_cast<Integer>(f.Data.size()) - f.Offset;
    const Integer want = count - copied;
    // A request for exactly the remaining bytes takes the other branch, so the frame is removed
    // and its end reported in the same call.
    if (want < remaining) {
      std::memcpy(out + copied, f.Data.data() + f.Offset, static_cast<size_t>(want));
      f.Offset += want;
      copied += want;
    } else {
      if (remaining > 0)
        std::memcpy(out + copied, f.Data.data() + f.Offset, static_cast<size_t>(remaining));
      copied += remaining;
      endOfMessage = f.EndOfMessage;
      queue_.pop_front();
      // Reset under the queue lock once nothing is left, so that the next call waits for a new
      // frame.
      if (queue_.empty()) dataAvailable_.ResetEvent();
    }
  }
  return copied;
}

Integer THxWebSocketClient::Receive(TBytes& buffer, Integer offset, Integer count,
                                    THxWebSocketMessageType& messageType, bool& endOfMessage) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > buffer.size())
    RaiseInvalidArgument("Data");
  return Receive(buffer.data() + offset, count, messageType, endOfMessage);
}

// Waits for a whole message, not just a frame: true once a final frame is queued, false on
// time-out or when the connection is no longer open.
bool THxWebSocketClient::WaitForMessage(UInt32 timeout) {
  const UInt64 start = GetTickCount64();
  for (;;) {
    {
      // A frame is queued under this lock and signalled after it, so one that arrives after the
      // scan sets the event after the reset and is not missed. Outside sOpen the event stays set.
      TLock guard(queueLock_);
      for (const auto& f : queue_)
        if (f->EndOfMessage) return true;
      // Waits for a new frame, not for the ones queued already.
      if (state_ == sOpen) dataAvailable_.ResetEvent();
    }
    if (state_ != sOpen) return false;
    UInt32 left = INFINITE;
    // The limit covers the whole call, not one frame: with 5000 ms allowed and 1200 spent, the
    // next wait lasts at most 3800.
    if (timeout != INFINITE) {
      const UInt64 spent = GetTickCount64() - start;
      if (spent >= timeout) return false;
      left = static_cast<UInt32>(timeout - spent);
    }
    // The final frame may have arrived just as the wait ran out, so the queue is searched a last
    // time.
    if (dataAvailable_.WaitFor(left) != wrSignaled) {
      TLock guard(queueLock_);
      for (const auto& f : queue_)
        if (f->EndOfMessage) return true;
      return false;
    }
  }
}

// Does not return. The stored failure is copied under the lock and raised outside it; the original
// stays until the next connect, so repeated calls report the same reason.
void THxWebSocketClient::RaiseNothingToReceive() const {
  std::unique_ptr<Exception> failure;
  {
    TLock guard(stateLock_);
    if (failure_) failure = CopyException(failure_.get());
  }
  if (failure) failure->Raise();
  throw WebSocketException(hxwebsocketclient::snotenoughdata);
}

void THxWebSocketClient::Receive(TBytes& data, UInt32 timeout,
                                 THxWebSocketMessageType& messageType) {
  CheckCanReceive();
  if (!WaitForMessage(timeout)) {
    // Still open: the server simply sent no whole message in time.
    if (state_ == sOpen) throw WebSocketException(hxwebsocketclient::stimeoutexpired);
    RaiseNothingToReceive();
  }
  TLock guard(queueLock_);
  // Counts up to the first final frame, starting at each frame's Offset: if part of the message
  // was read through a buffer before, the rest is returned. Frames of later messages stay queued.
  size_t total = 0;
  size_t frames = 0;
  for (const auto& f : queue_) {
    total += f->Data.size() - static_cast<size_t>(f->Offset);
    ++frames;
    if (f->EndOfMessage) break;
  }
  data.clear();
  data.reserve(total);
  for (size_t i = 0; i < frames; ++i) {
    THxWebSocketDataFrame& f = *queue_.front();
    messageType = f.MessageType;
    data.insert(data.end(), f.Data.begin() + f.Offset, f.Data.end());
    queue_.pop_front();
  }
  if (queue_.empty()) dataAvailable_.ResetEvent();
}

void THxWebSocketClient::Receive(TBytes& data, THxWebSocketMessageType& messageType) {
  Receive(data, options_.GetTimeoutMs(), messageType);
}

void THxWebSocketClient::Receive(TStream* stream, UInt32 timeout,
                                 THxWebSocketMessageType& messageType) {
  if (!stream) RaiseInvalidArgument("Stream");
  // The message is collected in memory first, so a time-out or a lost connection leaves the stream
  // without a partial message.
  TBytes data;
  Receive(data, timeout, messageType);
  if (!data.empty()) stream->WriteBuffer(data.data(), static_cast<Int64>(data.size()));
}

void THxWebSocketClient::Receive(TStream* stream, THxWebSocketMessageType& messageType) {
  Receive(stream, options_.GetTimeoutMs(), messageType);
}
