#pragma once
// TCP building blocks of HxUtils over the TCP transport: THxTCPConnection, a reference-counted
// object that exposes one TNyVioTcp through IHxTCPConnection and forwards the transport's
// disconnect notification to its own handler; and THxTCPServerThread, a thread that owns a
// listening transport and hands each accepted connection to a handler until it is stopped.

#include <functional>
#include <memory>

#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/foundation/HxVioTcp.h"

class IHxTCPConnection;
using IHxTCPConnectionRef = std::shared_ptr<IHxTCPConnection>;

using THxAsyncReceiveEvent = std::function<void(TObject* Sender)>;
using THxErrorEvent = std::function<void(TObject* Sender, const Exception& E)>;
// The handler owns Vio from the call on.
using THxAfterAcceptEvent = std::function<void(TObject* Sender, std::unique_ptr<TNyVioTcp> Vio)>;
using THxCheckIfStopListenEvent = std::function<void(TObject* Sender, bool& NeedStop)>;
using THxAcceptConnectionEvent =
    std::function<void(TObject* Sender, const IHxTCPConnectionRef& Connection, bool& Cancel)>;
using THxProcessConnectionEvent =
    std::function<void(TObject* Sender, const IHxTCPConnectionRef& Connection)>;

// One TCP transport behind an interface; every operation forwards to it and passes its results
// and exceptions on.
class IHxTCPConnection {
 public:
  virtual void Bind() = 0;
  virtual void Connect() = 0;
  virtual void Close() = 0;
  // True when the transport has no socket.
  virtual bool GetClosed() = 0;
  // One receive of up to count bytes.
  virtual Integer Read(void* buffer, Integer count) = 0;
  // Writes all count bytes unless the connection fails.
  virtual Integer Write(const void* buffer, Integer count) = 0;
  virtual bool WaitForData(Integer milliseconds) = 0;
  virtual AnsiString GetLocalIP() = 0;
  virtual Integer GetLocalPort() = 0;
  virtual AnsiString GetRemoteIP() = 0;
  virtual Integer GetRemotePort() = 0;
  virtual AnsiString GetLastErrorText() = 0;
  virtual Int32 GetLastErrorCode() = 0;
  virtual TSockAddr GetLocalSockAddr() = 0;
  virtual TSockAddr GetRemoteSockAddr() = 0;
  virtual AnsiString GetBindAddress() = 0;
  virtual void SetBindAddress(const AnsiString& value) = 0;
  virtual AnsiString GetHostname() = 0;
  virtual void SetHostname(const AnsiString& value) = 0;
  virtual Integer GetPort() = 0;
  virtual void SetPort(Integer value) = 0;
  virtual TIPVersion GetIPVersion() = 0;
  virtual void SetIPVersion(TIPVersion value) = 0;
  virtual Integer GetConnectionTimeout() = 0;
  virtual void SetConnectionTimeout(Integer seconds) = 0;
  virtual Integer GetSendTimeout() = 0;
  virtual void SetSendTimeout(Integer seconds) = 0;
  virtual Integer GetReceiveTimeout() = 0;
  virtual void SetReceiveTimeout(Integer seconds) = 0;
  virtual bool GetConnected() = 0;
  virtual TNyVioTcp* GetVio() = 0;
  virtual THxAsyncReceiveEvent GetOnAsyncReceive() = 0;
  virtual void SetOnAsyncReceive(THxAsyncReceiveEvent value) = 0;

 protected:
  ~IHxTCPConnection() = default;
};

class THxTCPConnectionHook;

class THxTCPConnection : public TObject, public IHxTCPConnection {
  NY_CLASS(THxTCPConnection, TObject)
 public:
  // Over a new transport of its own.
  THxTCPConnection();
  // Over vio, which it frees when ownsVio; a null vio raises EHxError seInvalidInputArgs.
  THxTCPConnection(TNyVioTcp* vio, bool ownsVio);
  THxTCPConnection(const THxTCPConnection&) = delete;
  THxTCPConnection& operator=(const THxTCPConnection&) = delete;
  // Frees an owned transport (whose closing still notifies this connection); a borrowed one
  // notifies only the handler it had before from then on.
  ~THxTCPConnection() override;

  void Bind() override { Vio->Bind(); }
  void Connect() override { Vio->Connect(); }
  void Close() override { Vio->Close(); }
  bool GetClosed() override { return !Vio->GetConnected(); }
  Integer Read(void* buffer, Integer count) override { return Vio->ReadNoWait(buffer, 0, count); }
  Integer Write(const void* buffer, Integer count) override { return Vio->Write(buffer, 0, count); }
  Integer Read(TBytes& buffer, Integer offset, Integer count);
  Integer Write(const TBytes& buffer, Integer offset, Integer count);
  bool WaitForData(Integer milliseconds) override { return Vio->WaitForData(milliseconds); }
  AnsiString GetLocalIP() override { return Vio->GetLocalIP(); }
  Integer GetLocalPort() override { return Vio->GetLocalPort(); }
  AnsiString GetRemoteIP() override { return Vio->GetRemoteIP(); }
  Integer GetRemotePort() override { return Vio->GetRemotePort(); }
  AnsiString GetLastErrorText() override { return Vio->LastError; }
  Int32 GetLastErrorCode() override { return Vio->LastErrorCode; }
  TSockAddr GetLocalSockAddr() override { return Vio->GetLocalSockAddr(); }
  TSockAddr GetRemoteSockAddr() override { return Vio->GetRemoteSockAddr(); }
  AnsiString GetBindAddress() override { return Vio->GetBindAddress(); }
  void SetBindAddress(const AnsiString& value) override { Vio->SetBindAddress(value); }
  AnsiString GetHostname() override { return Vio->GetHostname(); }
  void SetHostname(const AnsiString& value) override { Vio->SetHostname(value); }
  Integer GetPort() override { return Vio->GetPort(); }
  void SetPort(Integer value) override { Vio->SetPort(value); }
  TIPVersion GetIPVersion() override { return Vio->GetIPVersion(); }
  void SetIPVersion(TIPVersion value) override { Vio->SetIPVersion(value); }
  Integer GetConnectionTimeout() override { return Vio->GetConnectionTimeout(); }
  void SetConnectionTimeout(Integer seconds) override { Vio->SetConnectionTimeout(seconds); }
  Integer GetSendTimeout() override { return Vio->GetSendTimeout(); }
  void SetSendTimeout(Integer seconds) override { Vio->SetSendTimeout(seconds); }
  Integer GetReceiveTimeout() override { return Vio->GetReceiveTimeout(); }
  void SetReceiveTimeout(Integer seconds) override { Vio->SetReceiveTimeout(seconds); }
  bool GetConnected() override { return Vio->GetConnected(); }
  TNyVioTcp* GetVio() override { return Vio; }
  // Called with this connection as sender when the transport notifies; the transport's
  // previous handler is called after it, also when it raises.
  THxAsyncReceiveEvent GetOnAsyncReceive() override;
  void SetOnAsyncReceive(THxAsyncReceiveEvent value) override;

 private:
  friend class THxTCPConnectionHook;
  void Attach(TNyVioTcp* vio);

  THxAsyncReceiveEvent OnAsyncReceive;  // guarded by the hook's lock
  // Installed in the transport; keeps the previous handler and outlives a borrowing connection.
  std::shared_ptr<THxTCPConnectionHook> Hook;
  TNyVioTcp* Vio = nullptr;
  std::unique_ptr<TNyVioTcp> OwnedVio;  // Vio when the connection owns it
};

// The handlers of a server thread. BeforeBind runs on the creating thread, the others on the
// server thread; the sender is always the server thread.
struct THxTCPServerThreadEvents {
  TNotifyEvent BeforeBind;          // once, before the listener is bound
  TNotifyEvent OnStart;             // once, when the accept loop begins
  TNotifyEvent OnStop;              // once, when it has ended, also after an exception
  THxAfterAcceptEvent AfterAccept;  // each accepted connection
  THxCheckIfStopListenEvent OnCheckIfStopListen;  // before each wait for a connection
  THxErrorEvent OnError;                          // each failure while accepting
};

// Listens from its construction on, and accepts once StartAccepting is called: each accepted
// transport goes to AfterAccept (or is closed at once without it) until the thread is
// terminated, MaxConnections (when 1 or more) have been accepted, or OnCheckIfStopListen says
// stop. Destroying it stops it, also while it waits.
class THxTCPServerThread : public TThread {
  NY_CLASS(THxTCPServerThread, TThread)
 public:
  // Binds and listens (failures raise SocketException from here), then starts the thread.
  THxTCPServerThread(const THxTCPServerThreadEvents& events, const AnsiString& bindAddress,
                     Integer port, TIPVersion ipVersion, Integer receiveTimeout, bool keepAlive,
                     Integer backlog, Integer maxConnections);
  ~THxTCPServerThread() override;

  void StartAccepting() { StartEvent.SetEvent(); }
  // True when the connection limit is reached, else what OnCheckIfStopListen says.
  bool NeedStop();

 protected:
  void Execute() override;
  // Wakes a thread that waits to start or for a connection.
  void TerminatedSet() override;

 private:
  void StartListen(const AnsiString& bindAddress, Integer port, TIPVersion ipVersion,
                   Integer receiveTimeout, bool keepAlive, Integer backlog);
  void AcceptOne();

  TEvent StartEvent{true, false};
  TNotifyEvent BeforeBind;
  TNotifyEvent OnStart;
  TNotifyEvent OnStop;
  THxAfterAcceptEvent AfterAccept;
  THxErrorEvent OnError;
  THxCheckIfStopListenEvent OnCheckIfStopListen;
  Integer MaxConnections;
  Integer ConnectionCount = 0;
  std::unique_ptr<TNyVioTcp> Listener;
};
