#pragma once
// Module HxWebSocketClient: THxWebSocketClient opens a WebSocket connection (RFC 6455, version
// 13) with an HTTP upgrade request, then speaks frames on the request's connection: text and
// binary messages in both directions, pings and pongs, the closing handshake, and delivery of
// what arrives through events or the pull interface Receive.
//
// The client owns its frame codec, its option objects, the received-frame queue and the
// interval thread (heart-beat and watch-dog), and holds one reference to the connection from
// the handshake until the next Connect or its destruction. Incoming data is decoded on the
// connection's receive thread. Events go out by EventsCallMode; an event still queued when the
// client goes is never delivered.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "crypto/NyRNG.h"
#include "rtl/Classes.h"
#include "rtl/Streams.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/foundation/HxThread.h"
#include "security/foundation/HxUtils_TCP.h"
#include "security/web/HxHttp.h"
#include "security/web/HxSecureConnection.h"
#include "security/web/HxWebSocketClient_Frames.h"
#include "security/web/HxWebSocketClient_Interval.h"

enum THxWebSocketMessageType : Byte { mtBinary, mtText, mtClose };
enum THxWebSocketControlMessageType : Byte { cmtPing, cmtPong };

class THxWebSocketClient;

using THxOnWebSocketMessageEvent = std::function<void(
    TObject* Sender, const TBytes& Data, THxWebSocketMessageType MessageType, bool EndOfMessage)>;
using THxOnWebSocketControlMessageEvent =
    std::function<void(TObject* Sender, THxWebSocketControlMessageType ControlMessageType)>;

// The settings of the handshake and of the connection. A changed value is refused unless the
// client is closed or aborted; ReadWriteTimeout is accepted at any time.
class THxWebSocketClientOptions : public TPersistent {
  NY_CLASS(THxWebSocketClientOptions, TPersistent)
 public:
  // client (required) owns the options.
  explicit THxWebSocketClientOptions(THxWebSocketClient* client);
  void AssignTo(TPersistent* dest) const override;

  TIPVersion GetIPVersion() const { return ipVersion_; }
  void SetIPVersion(TIPVersion value);
  // Seconds: the socket time-out, and the wait limit of Close, Ping and Receive.
  Int32 GetReadWriteTimeout() const { return readWriteTimeout_; }
  void SetReadWriteTimeout(Int32 value);
  // ReadWriteTimeout in milliseconds: INFINITE when negative, at most 2147483647.
  UInt32 GetTimeoutMs() const { return timeoutMs_; }
  const THxNetworkCredential& GetCredentials() const { return credentials_; }
  void SetCredentials(const THxNetworkCredential& value);
  const AnsiString& GetOrigin() const { return origin_; }
  void SetOrigin(const AnsiString& value);
  // Comma-separated lists sent with the handshake.
  const AnsiString& GetSubProtocols() const { return subProtocols_; }
  void SetSubProtocols(const AnsiString& value);
  const AnsiString& GetExtensions() const { return extensions_; }
  void SetExtensions(const AnsiString& value);
  // Cookies of the handshake, separated by ";".
  const AnsiString& GetCookies() const { return cookies_; }
  void SetCookies(const AnsiString& value);
  const AnsiString& GetUserAgent() const { return userAgent_; }
  void SetUserAgent(const AnsiString& value);
  // Extra header fields of the handshake; any name is allowed.
  const THxWebHeaderCollection& GetRequestHeaders() const { return requestHeaders_; }
  void SetRequestHeaders(const THxWebHeaderCollection& value);
  // The largest payload of one data frame sent; 0 sends every message in one frame.
  UInt32 GetMaxFragmentSize() const { return maxFragmentSize_; }
  void SetMaxFragmentSize(UInt32 value);
  // The longest message (all its fragments) accepted from the server; a longer one fails the
  // connection with 1009. Values below 1 take the codec's upper limit.
  Int64 GetMaxMessageSize() const { return maxMessageSize_; }
  void SetMaxMessageSize(Int64 value);

 private:
  friend class THxWebSocketClientUtils;
  THxWebSocketClient* client_;  // the owner
  TIPVersion ipVersion_ = ivIPv4;
  std::atomic<Int32> readWriteTimeout_{30};
  std::atomic<UInt32> timeoutMs_{30000};
  THxNetworkCredential credentials_;
  AnsiString origin_;
  AnsiString subProtocols_;
  AnsiString extensions_;
  AnsiString cookies_;
  AnsiString userAgent_;
  THxWebHeaderCollection requestHeaders_;
  UInt32 maxFragmentSize_ = 0;
  Int64 maxMessageSize_ = THxWebSocketFrameCodec::DefaultMaxMessageSize;
};

// One received frame in the queue of the pull interface.
class THxWebSocketDataFrame : public TObject {
  NY_CLASS(THxWebSocketDataFrame, TObject)
 public:
  THxWebSocketDataFrame(TBytes data, THxWebSocketMessageType messageType, bool endOfMessage)
      : Data(std::move(data)), MessageType(messageType), EndOfMessage(endOfMessage) {}

  TBytes Data;
  Int32 Offset = 0;  // bytes of Data already handed out
  THxWebSocketMessageType MessageType;
  bool EndOfMessage;
};

// What a queued notification keeps of its client: cut when the client goes, so that a late
// notification finds nothing. Lock is held while a notification runs.
struct THxWebSocketClientLink {
  TCriticalSection Lock;
  THxWebSocketClient* Client = nullptr;
};

// A notification of the client: runs one of its methods unless the client is gone.
class THxWebSocketClientAsyncEvent : public THxAsyncEvent {
  NY_CLASS(THxWebSocketClientAsyncEvent, THxAsyncEvent)
 public:
  using TMethodPtr = void (THxWebSocketClient::*)();
  THxWebSocketClientAsyncEvent(std::shared_ptr<THxWebSocketClientLink> link, TMethodPtr method)
      : Link(std::move(link)), Method(method) {}
  void Notify() override;

 protected:
  std::shared_ptr<THxWebSocketClientLink> Link;

 private:
  TMethodPtr Method;
};

// One received data frame for OnMessage.
class THxWebSocketOnMessageAsyncEvent : public THxWebSocketClientAsyncEvent {
  NY_CLASS(THxWebSocketOnMessageAsyncEvent, THxWebSocketClientAsyncEvent)
 public:
  THxWebSocketOnMessageAsyncEvent(std::shared_ptr<THxWebSocketClientLink> link, TBytes data,
                                  THxWebSocketMessageType messageType, bool endOfMessage)
      : THxWebSocketClientAsyncEvent(std::move(link), nullptr),
        Data(std::move(data)),
        MessageType(messageType),
        EndOfMessage(endOfMessage) {}
  void Notify() override;

  TBytes Data;
  THxWebSocketMessageType MessageType;
  bool EndOfMessage;
};

class THxWebSocketClient : public TComponent, public IHxWSIntervalClient {
  NY_CLASS(THxWebSocketClient, TComponent)
 public:
  // Raises Exception "Internal Error" when the process-wide random generator is missing.
  THxWebSocketClient();
  explicit THxWebSocketClient(std::string_view url);
  // Stops the interval thread, drops the connection and every notification not yet delivered.
  ~THxWebSocketClient() override;
  void AssignTo(TPersistent* dest) const override;

  // Settings; a changed value is refused unless the client is closed or aborted.
  const AnsiString& GetRequestUri() const { return requestUri_; }
  void SetRequestUri(std::string_view value);
  THxEventCallMode GetEventsCallMode() const { return eventsCallMode_; }
  void SetEventsCallMode(THxEventCallMode value);
  THxWebSocketClientOptions& Options() { return options_; }
  const THxWebSocketClientOptions& Options() const { return options_; }
  void SetOptions(const THxWebSocketClientOptions& value) { options_.Assign(&value); }
  const THxWebProxy& GetProxy() const { return proxy_; }
  void SetProxy(const THxWebProxy& value);
  // TLS settings of wss: addresses; read-only here so that every change goes through the setter.
  const THxSSLClientOptions& GetSSLOptions() const { return sslOptions_; }
  void SetSSLOptions(const THxSSLClientOptions& value);
  THxHeartBeatOptions& HeartBeatOptions() { return heartBeat_; }
  THxWatchDogOptions& WatchDogOptions() { return watchDog_; }
  void SetHeartBeatOptions(const THxHeartBeatOptions& value) { heartBeat_.Assign(&value); }
  void SetWatchDogOptions(const THxWatchDogOptions& value) { watchDog_.Assign(&value); }

  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent AfterDisconnect;
  TNotifyEvent OnConnectFail;
  THxErrorEvent OnAsyncError;
  // While assigned, every received data frame goes here and Receive is refused.
  THxOnWebSocketMessageEvent OnMessage;
  THxOnWebSocketControlMessageEvent OnControlMessage;

  THxWebSocketState GetState() const override { return state_; }
  // The last close code sent or received, as a status (csUnknown for codes without one).
  THxWebSocketCloseStatus GetCloseStatus() const;
  // The last close code itself: 1005 for a close without code, 1006 for a lost connection.
  Int32 GetCloseCode() const;
  AnsiString GetCloseStatusDescription() const;
  const AnsiString& GetSubProtocol() const { return subProtocol_; }
  const AnsiString& GetNegotiatedExtensions() const { return negotiatedExtensions_; }
  const THxWebHeaderCollection& GetResponseHeaders() const { return responseHeaders_; }
  bool GetIsSecure();

  // The opening handshake; errors propagate after the client became sAborted. Connect() is
  // also the watch-dog's reconnection when it runs on the interval thread.
  void Connect() override;
  void Connect(THxCancellationToken* token);
  void Connect(std::string_view url, THxCancellationToken* token = nullptr);
  // The closing handshake: sends the close frame, waits up to the time-out for the server's,
  // then closes the connection.
  void Close(THxWebSocketCloseStatus status, const AnsiString& description);
  void Close() { Close(csNormalClosure, AnsiString()); }
  // Drops the connection without a closing handshake.
  void Abort();

  // mtText or mtBinary; fragments of one message may come in several calls with EndOfMessage
  // false on all but the last.
  void Send(const void* buffer, Integer count, THxWebSocketMessageType messageType,
            bool endOfMessage = true);
  void Send(const TBytes& buffer, Integer offset, Integer count,
            THxWebSocketMessageType messageType, bool endOfMessage = true);
  // One complete text message.
  void Send(const AnsiString& text);
  // Sends a ping and waits up to the time-out for a pong.
  void Ping(const TBytes& data = TBytes());
  void Pong(const TBytes& data = TBytes());

  // Up to count bytes of the current message; never crosses its end. 0 when the client is open
  // and nothing came within the time-out.
  Integer Receive(void* buffer, Integer count, THxWebSocketMessageType& messageType,
                  bool& endOfMessage);
  Integer Receive(TBytes& buffer, Integer offset, Integer count,
                  THxWebSocketMessageType& messageType, bool& endOfMessage);
  // One whole message, waiting up to timeout milliseconds (the options' time-out without one).
  void Receive(TStream* stream, UInt32 timeout, THxWebSocketMessageType& messageType);
  void Receive(TStream* stream, THxWebSocketMessageType& messageType);
  void Receive(TBytes& data, UInt32 timeout, THxWebSocketMessageType& messageType);
  void Receive(TBytes& data, THxWebSocketMessageType& messageType);

  // IHxWSIntervalClient.
  const THxHeartBeatOptions& GetHeartBeatOptions() const override { return heartBeat_; }
  const THxWatchDogOptions& GetWatchDogOptions() const override { return watchDog_; }
  UInt32 GetLastPingTime() const override { return lastPingTime_; }
  void SetLastPingTime(UInt32 value) override { lastPingTime_ = value; }
  UInt32 GetLastPongTime() const override { return lastPongTime_; }
  void SetAbnormalClose() override { abnormalClose_ = true; }
  TEvent& GetCloseEvent() override { return closeEvent_; }
  IHxRandom& GetRandom() override { return *random_; }
  void SendHeartBeat() override;
  void SendCloseFrame(THxWebSocketCloseStatus status, const AnsiString& description) override;
  void CloseConnection() override;
  void HandleAsyncError(const Exception& e) override;
  void DoConnectFail() override;
  void CheckClosed() const override;

 protected:
  // Drops the storage of the TLS settings when that component goes away.
  void Notification(TComponent* component, TOperation operation) override;

 public:
  // ReadWriteTimeout reaches the open connection through here.
  void ApplyTimeout(Int32 seconds);

 private:
  friend class THxWebSocketClientAsyncEvent;
  friend class THxWebSocketOnMessageAsyncEvent;

  void ConnectFrom(THxCancellationToken* token, bool fromWatchDog);
  bool OnIntervalThread();
  void CheckOpen() const;
  void GenerateSecurityKey();
  void CheckResponse(THxHttpWebResponse& response);
  void ReleaseConnection();
  void SendFrame(const void* data, Integer count, THxWebSocketFrameType frameType,
                 bool endOfMessage);
  // Sends a close frame with code (an empty one for a code that must not be on the wire).
  void SendCloseCode(UInt16 code, const AnsiString& description);
  void ProcessCloseFrame(const TBytes& payload);
  void ProcessDataFrame(TBytes payload, THxWebSocketFrameType frameType, bool fin);
  void ProcessControlMessage(const TBytes& payload, THxWebSocketFrameType frameType);
  void OnDataReceived();
  void FailConnection(const Exception* e);
  void DoControlMessages();
  void DoDisconnected();
  void DoAfterDisconnect();
  void DoAsyncError();
  void DoOnConnectFail();
  void SignalWaiters();
  // Delivers method by EventsCallMode; errors of the delivery itself are dropped.
  void Deliver(THxWebSocketClientAsyncEvent::TMethodPtr method);
  void StopIntervalThread();
  void WakeIntervalThread();
  // The connection with a reference of the caller's own, or null.
  TRef<THxSecureConnection> AcquireConnection();
  // Waits until the queue holds a complete message; false when none came within timeout.
  bool WaitForMessage(UInt32 timeout);
  void CheckCanReceive() const;
  // A receive found the queue empty and nothing more can come: the failure that ended the
  // connection, else "There is no enough data to read".
  [[noreturn]] void RaiseNothingToReceive() const;

  IHxRandomRef random_;
  std::unique_ptr<THxWebSocketFrameCodec> codec_;
  TRef<THxSecureConnection> connection_;  // guarded by writeLock_
  AnsiString requestUri_;
  AnsiString securityKey_;
  AnsiString expectedAccept_;
  AnsiString subProtocol_;
  AnsiString negotiatedExtensions_;
  Int32 closeCode_ = 0;  // guarded by stateLock_
  AnsiString closeDescription_;
  std::atomic<THxWebSocketState> state_{sClosed};
  bool lastSentComplete_ = true;  // guarded by writeLock_
  THxWebSocketFrameType sendingType_ = ftText;
  THxWebSocketMessageType receivingType_ = mtBinary;
  THxEventCallMode eventsCallMode_ = ecAsynchronous;

  std::deque<std::unique_ptr<THxWebSocketDataFrame>> queue_;  // guarded by queueLock_
  std::vector<THxWebSocketControlMessageType> pendingControl_;
  TCriticalSection queueLock_;
  TEvent dataAvailable_{true, false};
  std::atomic<UInt32> lastPingTime_{0};
  std::atomic<UInt32> lastPongTime_{0};
  TEvent pongEvent_{true, false};
  std::atomic<bool> abnormalClose_{false};
  TEvent closeEvent_{true, false};

  mutable TCriticalSection stateLock_;
  TCriticalSection writeLock_;
  TCriticalSection clientLock_;
  // The codec's receive side is used by one thread at a time.
  TCriticalSection receiveLock_;
  bool closeRequested_ = false;  // guarded by receiveLock_: close once the lock is left
  TCriticalSection threadLock_;  // guards intervalThread_ and handshake_

  THxWebHeaderCollection responseHeaders_;
  THxWebSocketClientOptions options_{this};
  THxWebProxy proxy_;
  THxSSLClientOptions sslOptions_{this};
  THxHeartBeatOptions heartBeat_{this};
  THxWatchDogOptions watchDog_{this};
  std::unique_ptr<THxWSConnectionIntervalThread> intervalThread_;
  // The handshake request while it runs, so that Abort and destruction can stop it.
  THxHttpWebRequest* handshake_ = nullptr;
  std::unique_ptr<Exception> asyncError_;  // guarded by stateLock_
  // What ended the connection on the receive path (a refused frame, a failed read), for the
  // receives that find nothing left afterwards; guarded by stateLock_.
  std::unique_ptr<Exception> failure_;
  std::shared_ptr<THxWebSocketClientLink> link_;
  // Set under threadLock_ once destruction began: no interval thread is made after it.
  bool destroying_ = false;
};

class THxWebSocketClientUtils : public TObject {
  NY_CLASS(THxWebSocketClientUtils, TObject)
 public:
  THxWebSocketClientUtils() = delete;
  // The client that owns Options.
  static THxWebSocketClient* GetClient(const THxWebSocketClientOptions& Options) {
    return Options.client_;
  }
};
