// The TLS side of a secure connection, made from THxSSLClient.

#include "security/foundation/HxUtils.h"
#include "security/tls/HxSSLClient.h"
#include "security/tls/HxSecureSocket.h"
#include "security/web/HxSecureConnection.h"

namespace {

// Adapts a THxSSLClient to the THxSecureClient interface, so that a secure connection can run over
// TLS without knowing the client class. The constructor copies the connection's parameters into
// client_, and CreateSSLSecureClient may then hand it a ready transport; after that most calls
// pass straight through to client_. The read deadline goes deeper, to the socket beneath client_,
// and is refused where a background thread may be reading that socket.
class TSSLSecureClient final : public THxSecureClient {
 public:
  explicit TSSLSecureClient(const THxSecureConnectionParameters& Params) {
    client_.SetHostName(Params.HostName);
    client_.SetPort(Params.Port);
    client_.SetIPVersion(Params.IPVersion);
    // The connection's own thread discipline serialises the handlers; no dispatching.
    client_.SetEventsCallMode(ecDirectly);
    client_.SetAsyncReading(Params.AsyncReading);
    client_.SetProxyOptions(Params.ProxyOptions);
    client_.AssignOptions(Params.SSLOptions);
  }

  void Connect(THxCancellationToken* Token) override { client_.Connect(Token); }
  bool GetConnected() override { return client_.GetConnected(); }
  void Disconnect() override { client_.Disconnect(); }
  void SetIsSecure(bool Value) override { client_.SetIsSecure(Value); }
  bool GetIsSecure() override { return client_.GetIsSecure(); }
  Integer WriteBuffer(const void* Buffer, Integer Count) override {
    return client_.WriteBuffer(Buffer, Count);
  }
  Integer ReadBuffer(void* Buffer, Integer Count) override {
    return client_.ReadBuffer(Buffer, Count);
  }
  bool WaitForData(Integer Timeout) override { return client_.WaitForData(Timeout); }
  void SetTimeout(Integer Seconds) override { client_.SetTimeout(Seconds); }
  void SetBindAddress(const AnsiString& Address) override { client_.SetBindAddress(Address); }
  void SetDisableCloseSocketOnShutdownAlert(bool Value) override {
    client_.SetDisableCloseSocketOnShutdownAlert(Value);
  }
  void RaisePendingException() override {
    // A copy is raised, since the pointer refers to client_'s own exception; with none recorded
    // the call simply returns.
    if (const Exception* e = client_.GetLastException()) CopyException(e)->Raise();
  }
  bool GetUsedSystemProxy() override { return false; }
  void SetOnAsyncReceive(TNotifyEvent Handler) override {
    client_.SetOnAsyncReceive(std::move(Handler));
  }
  void SetOnDisconnect(TNotifyEvent Handler) override {
    // There is one slot, so a new handler replaces the old one; GetOnDisconnect lets a caller keep
    // the old one first.
    client_.AfterDisconnect = std::move(Handler);
  }
  TNotifyEvent GetOnDisconnect() override { return client_.AfterDisconnect; }
  AnsiString GetLocalIP() override { return client_.GetLocalIP(); }
  Integer GetLocalPort() override { return client_.GetLocalPort(); }
  AnsiString GetRemoteIP() override { return client_.GetRemoteIP(); }
  Integer GetRemotePort() override { return client_.GetRemotePort(); }
  int SetSocketOption(Integer Level, Integer Name, Int32 Value) override {
    // Success becomes 0 and failure -1, as with the socket API's setsockopt.
    return client_.SetSocketOption(Level, Name, Value) ? 0 : -1;
  }
  THxSSLClient* GetSSLClient() override { return &client_; }
  bool SetReadDeadline(Integer Milliseconds) override {
    // dynamic_cast gives null for a null pointer as well as for another class, so a client with no
    // connection and one over a transport that is not a TNyVioSocket both end in false, with no
    // deadline set.
    auto* socket = dynamic_cast<TSecureSocket*>(client_.GetConnection());
    auto* vio = socket ? dynamic_cast<TNyVioSocket*>(socket->GetVio()) : nullptr;
    if (!vio) return false;
    if (Milliseconds <= 0) {
      vio->ClearReadDeadline();
      return true;
    }
    // Once TLS is on with background reading, that thread reads the socket, and may be inside
    // a read that began before the deadline was set.
    if (client_.GetAsyncReading() && client_.GetIsSecure()) return false;
    vio->SetReadDeadline(Milliseconds);
    return true;
  }

  void Wrap(std::unique_ptr<TNyVio> Transport) {
    THxSSLClientUtils::CreateSecureSocket(client_, std::move(Transport));
  }

 private:
  THxSSLClient client_;
};

}  // namespace

std::unique_ptr<THxSecureClient> CreateSSLSecureClient(const THxSecureConnectionParameters& Params,
                                                       std::unique_ptr<TNyVio> Transport) {
  auto result = std::make_unique<TSSLSecureClient>(Params);
  // Without a Transport the client is returned as the constructor set it up, with host and port in
  // place for a later Connect.
  if (Transport) result->Wrap(std::move(Transport));
  return result;
}
