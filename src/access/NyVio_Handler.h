#pragma once
// Pluggable I/O handlers of module NyVio, kept with the data-access core whose connections they
// serve: TNyIOHandler, through which a connection can route its traffic instead of a transport
// of its own; TNyVioHandler, the adapter that presents a handler as a TNyVio transport; and
// TNyIOHandlerUtils, which keeps the handler's list of connections (a connection returned to its
// pool registers again through it).
// No concrete handler exists here: a handler class overrides the operations, and the base
// refuses those a handler must supply.

#include <memory>
#include <vector>

#include "rtl/System.h"
#include "vio/NyVio.h"
#include "vio/NyVio_Options.h"

class TNyConnection;  // the connection unit

class TNyIOHandler : public TObject {
  NY_CLASS(TNyIOHandler, TObject)
 public:
  // owner is the object that frees the handler; it is only recorded. A connection that goes back
  // to its pool registers with its handler: making one installs that hook (NyVioHandlerInit).
  explicit TNyIOHandler(TObject* owner = nullptr);
  TNyIOHandler(const TNyIOHandler&) = delete;
  TNyIOHandler& operator=(const TNyIOHandler&) = delete;

  virtual void SetHandleFlag(TObject* handle, bool value);
  virtual bool GetHandleFlag(TObject* handle);
  virtual void Renegotiate(TObject* handle);
  virtual AnsiString GetHandlerText();
  // Opens a connection and answers its handle, which the caller owns.
  virtual std::unique_ptr<TObject> Connect(const AnsiString& hostName, Integer port,
                                           THttpOptions* httpOptions, TProxyOptions* proxyOptions,
                                           TSSLOptions* sslOptions, TSSHOptions* sshOptions,
                                           TIPVersion ipVersion);
  virtual void Disconnect(TObject* handle);
  virtual void ReleaseHandle(TObject* handle);
  virtual Integer ReadNoWait(TObject* handle, void* buffer, Integer offset, Integer count);
  virtual Integer Read(TObject* handle, void* buffer, Integer offset, Integer count);
  virtual Integer Write(TObject* handle, const void* buffer, Integer offset, Integer count);
  virtual bool WaitForData(TObject* handle, Integer timeout);
  virtual Integer GetTimeout(TObject* handle);
  virtual void SetTimeout(TObject* handle, Integer value);

  TObject* GetOwner() const { return Owner; }
  // The connections that use the handler (not owned), in registration order.
  const std::vector<TNyConnection*>& Clients() const { return clients_; }

 private:
  friend class TNyIOHandlerUtils;

  TObject* Owner;
  std::vector<TNyConnection*> clients_;
};

// Installs TNyIOHandlerUtils::RegisterClient as the connections' registration hook; runs whenever
// a handler is made.
void NyVioHandlerInit();

class TNyIOHandlerUtils {
 public:
  // Appends client to the handler's list.
  static void RegisterClient(TNyIOHandler* handler, TNyConnection* client);
  // Removes the first entry of client; nothing when it is not registered.
  static void UnRegisterClient(TNyIOHandler* handler, TNyConnection* client);
};

// A TNyVio transport whose connection is a handle of an I/O handler. Owns the handle and its
// own copies of the four option objects; the handler is not owned and must outlive it.
class TNyVioHandler : public TNyVio {
  NY_CLASS(TNyVioHandler, TNyVio)
 public:
  // ioHandler is required (an assertion); each given option object is copied into the
  // transport's own.
  TNyVioHandler(const AnsiString& hostName, Integer port, TNyIOHandler* ioHandler,
                const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                const TSSLOptions* sslOptions, const TSSHOptions* sshOptions, TIPVersion ipVersion);
  // Disconnects, then frees the handle and the options.
  ~TNyVioHandler() override;

  // With a handle, the handler's time-out of it; without, the stored Timeout, which the next
  // Connect hands to the handler.
  Integer GetTimeout() const override;
  void SetTimeout(Integer value) override;
  Integer GetReceiveTimeout() const override { return GetTimeout(); }
  void SetReceiveTimeout(Integer value) override { SetTimeout(value); }

  // Replaces any previous handle with a new connection of the handler.
  void Connect() override;
  // The handler's Disconnect of the handle.
  void Close() override;
  // Through the handler; without a handle they move nothing.
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override;
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override;
  Integer Read(void* buffer, Integer offset, Integer count) override;
  Integer Write(const void* buffer, Integer offset, Integer count) override;
  bool WaitForData(Integer timeout) override;
  // Asynchronous reads are not available through a handler: "Input/Output error".
  void BeginRead(TAsyncResult& asyncResult, void* buffer, Integer offset, Integer count,
                 TAsyncCallback callback, TObject* state) override;
  Integer EndRead(const TAsyncResult& asyncResult) override;

  // Forwarded to the handler; without a handle they do nothing (or answer false).
  void Renegotiate();
  void ReleaseHandle();
  void SetHandleFlag(bool value);
  bool GetHandleFlag();

  TNyIOHandler* GetIOHandler() const { return IOHandler; }
  // The handle of the open connection, or null.
  TObject* GetHandle() const { return Handle.get(); }

  AnsiString Hostname;
  Integer Port = 0;
  TIPVersion IPVersion = ivIPv4;
  THttpOptions HttpOptions;
  TProxyOptions ProxyOptions;
  TSSLOptions SSLOptions;
  TSSHOptions SSHOptions;

 private:
  TNyIOHandler* IOHandler;  // not owned
  std::unique_ptr<TObject> Handle;
  Integer Timeout = 0;  // used while there is no handle
};
