#include "security/foundation/HxUtils_TCP.h"

#include <exception>
#include <mutex>
#include <utility>

#include "security/foundation/HxErrors.h"

NY_CLASS_IMPL(THxTCPConnection, TObject)
NY_CLASS_IMPL(THxTCPServerThread, TThread)

namespace {

using TLockGuard = std::lock_guard<TCriticalSection>;

// The range [offset, offset + count) lies inside a buffer of size bytes.
bool InRange(size_t size, Integer offset, Integer count) {
  return offset >= 0 && count >= 0 && size_t(offset) <= size && size_t(count) <= size - offset;
}

}  // namespace

// What a connection installs in its transport as the disconnect notification. It outlives a
// connection that borrowed the transport: from then on it only calls the previous handler.
class THxTCPConnectionHook {
 public:
  // Held while the handlers run, so that the connection cannot be freed under them; re-entrant,
  // so that a handler may release the last reference to its connection.
  TCriticalSection Lock;
  THxTCPConnection* Owner = nullptr;  // guarded by Lock; null once the connection is gone
  TNotifyEvent Previous;              // guarded by Lock

  // The connection's handler with the connection as sender, then the previous one with the
  // transport's sender; an exception of the first is passed on after the second has run.
  void Notify(TObject* sender) {
    TLockGuard guard(Lock);
    THxAsyncReceiveEvent own = Owner ? Owner->OnAsyncReceive : nullptr;
    TObject* ownSender = Owner;
    std::exception_ptr error;
    if (own) {
      try {
        own(ownSender);
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (Previous) Previous(sender);
    if (error) std::rethrow_exception(error);
  }
};

namespace {

struct THookCall {
  std::shared_ptr<THxTCPConnectionHook> Hook;
  void operator()(TObject* sender) const { Hook->Notify(sender); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxTCPConnection

THxTCPConnection::THxTCPConnection() {
  OwnedVio = std::make_unique<TNyVioTcp>();
  Attach(OwnedVio.get());
}

THxTCPConnection::THxTCPConnection(TNyVioTcp* vio, bool ownsVio) {
  if (!vio) throw EHxError(seInvalidInputArgs);
  if (ownsVio) OwnedVio.reset(vio);
  Attach(vio);
}

void THxTCPConnection::Attach(TNyVioTcp* vio) {
  Vio = vio;
  Hook = std::make_shared<THxTCPConnectionHook>();
  // Under the hook's lock, so that a Close on another thread waits until the previous handler
  // is known; swapped in one step, so that no Close falls between reading and installing.
  TLockGuard guard(Hook->Lock);
  Hook->Owner = this;
  Hook->Previous = Vio->ExchangeAfterDisconnect(THookCall{Hook});
}

THxTCPConnection::~THxTCPConnection() {
  try {
    // An owned transport is closed while this connection still hears of it.
    OwnedVio.reset();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  TLockGuard guard(Hook->Lock);
  Hook->Owner = nullptr;
}

Integer THxTCPConnection::Read(TBytes& buffer, Integer offset, Integer count) {
  if (!InRange(buffer.size(), offset, count)) throw EHxError(seInvalidInputArgs);
  return Vio->ReadNoWait(buffer.data(), offset, count);
}

Integer THxTCPConnection::Write(const TBytes& buffer, Integer offset, Integer count) {
  if (!InRange(buffer.size(), offset, count)) throw EHxError(seInvalidInputArgs);
  return Vio->Write(buffer.data(), offset, count);
}

THxAsyncReceiveEvent THxTCPConnection::GetOnAsyncReceive() {
  TLockGuard guard(Hook->Lock);
  return OnAsyncReceive;
}

void THxTCPConnection::SetOnAsyncReceive(THxAsyncReceiveEvent value) {
  TLockGuard guard(Hook->Lock);
  OnAsyncReceive = std::move(value);
}

// ---------------------------------------------------------------------------------------------
// THxTCPServerThread

THxTCPServerThread::THxTCPServerThread(const THxTCPServerThreadEvents& events,
                                       const AnsiString& bindAddress, Integer port,
                                       TIPVersion ipVersion, Integer receiveTimeout, bool keepAlive,
                                       Integer backlog, Integer maxConnections)
    : BeforeBind(events.BeforeBind),
      OnStart(events.OnStart),
      OnStop(events.OnStop),
      AfterAccept(events.AfterAccept),
      OnError(events.OnError),
      OnCheckIfStopListen(events.OnCheckIfStopListen),
      MaxConnections(maxConnections) {
  StartListen(bindAddress, port, ipVersion, receiveTimeout, keepAlive, backlog);
  Start();
}

THxTCPServerThread::~THxTCPServerThread() {
  try {
    Terminate();
    WaitFor();
  } catch (...) {
    // WaitFor raises only on the thread itself.
  }
}

void THxTCPServerThread::StartListen(const AnsiString& bindAddress, Integer port,
                                     TIPVersion ipVersion, Integer receiveTimeout, bool keepAlive,
                                     Integer backlog) {
  Listener = std::make_unique<TNyVioTcp>();
  Listener->SetBindAddress(bindAddress);
  Listener->SetBindPort(port);
  Listener->SetIPVersion(ipVersion);
  Listener->SetReceiveTimeout(receiveTimeout);
  if (BeforeBind) BeforeBind(this);
  Listener->Bind();
  Listener->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, keepAlive ? 1 : 0);
  Listener->Listen(backlog);
}

void THxTCPServerThread::TerminatedSet() {
  StartEvent.SetEvent();
  // Shutting the listening socket down ends a wait or an accept on it at once.
  if (Listener) Listener->Abort();
}

bool THxTCPServerThread::NeedStop() {
  if (MaxConnections >= 1 && ConnectionCount >= MaxConnections) return true;
  bool needStop = false;
  if (OnCheckIfStopListen) OnCheckIfStopListen(this, needStop);
  return needStop;
}

void THxTCPServerThread::AcceptOne() {
  try {
    TSocketHandle handle = InvalidSocketHandle;
    TSockAddr address{};
    Listener->Accept(handle, address);
    ++ConnectionCount;
    std::unique_ptr<TNyVioTcp> vio = Listener->CreateAcceptedVio(handle, address);
    if (AfterAccept) AfterAccept(this, std::move(vio));
  } catch (const Exception& e) {
    if (OnError) OnError(this, e);
  } catch (const std::exception& e) {
    if (OnError) OnError(this, Exception(e.what()));
  }
}

void THxTCPServerThread::Execute() {
  StartEvent.WaitFor(INFINITE);
  if (Terminated()) {
    // Stopped before it was started: no loop ran, so there is nothing to report.
    Listener->Close();
    return;
  }
  try {
    if (OnStart) OnStart(this);
    while (!Terminated() && !NeedStop()) {
      // A wake-up by Terminate does not accept the connection that may have come with it.
      if (!Listener->WaitForData(-1) || Terminated()) continue;
      AcceptOne();
    }
    Listener->Close();
  } catch (...) {
    if (OnStop) OnStop(this);
    throw;  // kept as the thread's FatalException
  }
  if (OnStop) OnStop(this);
}
