#pragma once
// Module HxVioHttp: TNyVioHttp, the byte transport that carries a TCP connection through HTTP
// requests to a relay script on a web server. The script opens the real connection to the
// target host; every write of the transport is a POST to it, every read a GET, and a timer
// thread keeps an idle tunnel alive. A secure socket with enabled HTTP options runs over it
// (HxVioHttpInit registers the factory when the library loads).
//
// Every request goes to the script URL with "?a=<action>" and "&port=<handle>"; the connect
// and test requests also carry the target host, port and connection id, percent-encoded so that
// none of them can add parameters. Credentials travel only as the requests' credentials. Reads
// and writes never raise: their failures are left in LastError. The error of a failed
// keep-alive is reported once, by the next read, write or connect test.

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/web/HxHttp.h"
#include "vio/NyVio.h"

namespace hxviohttp {

inline constexpr const char* scannotestablish = "Cannot establish HTTP connection";
inline constexpr const char* sinvalidconnectresponse = "Invalid HTTP script response on connection";
inline constexpr const char* sinvalidflag = "Invalid script response. Failed to read success flag";
inline constexpr const char* sscriptreportederror = "HTTP script reported error";
inline constexpr const char* sscriptunknownerror = "HTTP script unknown error: ";
inline constexpr const char* scannotchangeipversion =
    "Cannot change TCP/IP version for the active connection";

}  // namespace hxviohttp

class THttpConnector;
class TTimerThread;

class TNyVioHttp : public TNyVio {
  NY_CLASS(TNyVioHttp, TNyVio)
 public:
  // The largest body of one write request.
  static constexpr Integer MaxWriteSize = 2097152;
  // The action letters of the script protocol: close, read, write, wait for data, keep-alive,
  // connect and test.
  static constexpr std::string_view Actions = "xrwslct";

  // Both option objects are copied (either may be null). Nothing is opened.
  TNyVioHttp(TObject* owner, const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
             const AnsiString& hostname, Integer port, TIPVersion ipVersion);
  ~TNyVioHttp() override;

  // Seconds. The send time-out is kept but not used; the receive time-out is the read/write
  // time-out of the script requests.
  Integer GetTimeout() const override { return ReceiveTimeout; }
  Integer GetConnectionTimeout() const override { return ConnectionTimeout; }
  void SetConnectionTimeout(Integer value) override { ConnectionTimeout = value; }
  Integer GetSendTimeout() const override { return SendTimeout; }
  void SetSendTimeout(Integer value) override { SendTimeout = value; }
  Integer GetReceiveTimeout() const override { return ReceiveTimeout; }
  void SetReceiveTimeout(Integer value) override { ReceiveTimeout = value; }

  TIPVersion GetIPVersion() const { return IPVersion; }
  // Raises SocketException while the tunnel is open.
  void SetIPVersion(TIPVersion value);

  // Up to three attempts, each a connect request on a connector thread and test requests until
  // the script reports the connection or the connection time-out passes. Raises HttpException
  // "Cannot establish HTTP connection" (with ": " and the reason when one is known). A Close
  // from another thread ends the attempts.
  void Connect() override;
  // Sends the close request (1 s) once, then closes; stops the keep-alive timer at once.
  void Close() override;
  // Interrupts every script request in progress; a connect in progress gives up.
  void Abort() override;
  // Sends the close request of an open tunnel and frees the timer and the kept answer.
  void FreeHandle() override;
  // One read request (or the rest of the previous answer): at most count bytes.
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override;
  // Posts the bytes in pieces of at most MaxWriteSize; answers the bytes of the pieces the
  // script accepted.
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override;
  Integer Write(const void* buffer, Integer offset, Integer count) override {
    return WriteNoWait(buffer, offset, count);
  }
  // Polls the script until it reports data, the transport closes (true) or timeout
  // milliseconds pass (false; -1 waits without limit). Raises HttpException when an answer is
  // too short to hold its flag.
  bool WaitForData(Integer timeout) override;

  // The script answer's flag: reads it and raises the script's error; on success the rest of
  // the body is the payload.
  static void CheckScriptResponse(THxHttpWebResponse& response);
  // The test answer after its flag: the handle line and the keep-alive line (seconds). False
  // for anything else; receiveTimeout gives the margin the interval leaves.
  static bool ParseConnectAnswer(std::string_view text, Integer receiveTimeout, Int32& handle,
                                 Integer& keepAliveMs);

  TObject* GetOwner() const { return Owner; }
  const THttpOptions& GetHttpOptions() const { return HttpOptions; }
  const TProxyOptions& GetProxyOptions() const { return ProxyOptions; }
  const AnsiString& GetHostname() const { return Hostname; }
  Integer GetPort() const { return Port; }
  const AnsiString& GetConnectionId() const { return ConnectionId; }
  const AnsiString& GetScriptUrl() const { return ScriptUrl; }
  const AnsiString& GetConnectUrl() const { return ConnectUrl; }
  const AnsiString& GetTestUrl() const { return TestUrl; }
  Int32 GetHandle() const { return Handle.load(); }
  Integer GetKeepAliveInterval() const { return KeepAliveInterval; }

 protected:
  // A request to base (which ends in a query for c and t) for action, with the transport's
  // credentials, proxy, time-out and no-cache policy.
  std::unique_ptr<THxHttpWebRequest> BuildRequest(const AnsiString& base, char action,
                                                  THxRequestMethod method) const;
  // A GET for action with its answer checked; timeout in seconds, -1 for the receive time-out.
  std::unique_ptr<THxHttpWebResponse> SendScriptRequest(const AnsiString& base, char action,
                                                        bool checkPendingError, Integer timeout);
  // Reads the test answer; raises "Invalid HTTP script response on connection".
  void ParseConnectResponse(THxHttpWebResponse& response);
  // Raises the keep-alive error once.
  void CheckPendingError();
  void KeepAliveTick();

 private:
  friend class TActiveExchange;

  // When an exchange that starts races a Close or Abort: the exchanges of the open tunnel and
  // of a connect give up, the close request goes on.
  enum TExchangePhase : Byte { epOpen, epConnect, epClose };

  // Exchanges in progress, for Abort; one that registers after its phase ended is aborted at
  // once.
  void Register(THxHttpWebRequest* request, THxHttpWebResponse* response, TExchangePhase phase);
  void Unregister(THxHttpWebRequest* request, THxHttpWebResponse* response);
  static TExchangePhase PhaseOf(char action) {
    return action == 'c' || action == 't' ? epConnect : action == 'x' ? epClose : epOpen;
  }
  // Reads up to count body bytes.
  static Integer ReadBody(THxHttpWebResponse& response, Byte* dest, Integer count);
  void Touch() { LastActivity = GetTickCount(); }
  std::unique_ptr<THxHttpWebResponse> TakePending();
  void FreeConnectionState();

  TObject* Owner;  // not owned
  THttpOptions HttpOptions;
  TProxyOptions ProxyOptions;
  AnsiString Hostname;
  Integer Port;
  AnsiString ConnectionId;
  AnsiString ScriptUrl;
  AnsiString ConnectUrl;
  AnsiString TestUrl;
  std::atomic<Int32> Handle{0};
  // Set once a connect succeeded, taken by the close request.
  std::atomic<bool> TunnelOpen{false};
  std::atomic<bool> ConnectCanceled{false};
  // Read by the keep-alive thread as well.
  std::atomic<Integer> ConnectionTimeout{30};
  std::atomic<Integer> SendTimeout{0};
  std::atomic<Integer> ReceiveTimeout{30};
  Integer KeepAliveInterval = 0;
  TIPVersion IPVersion;
  std::atomic<UInt32> LastActivity{0};

  TCriticalSection PendingLock;  // guards PendingError and PendingResponse
  std::unique_ptr<Exception> PendingError;
  std::unique_ptr<THxHttpWebResponse> PendingResponse;

  TCriticalSection ActiveLock;  // guards the exchanges in progress
  std::vector<THxHttpWebRequest*> ActiveRequests;
  std::vector<THxHttpWebResponse*> ActiveResponses;

  TEvent ConnectedEvent{true, false};
  std::unique_ptr<TTimerThread> KeepAliveTimer;  // owned; guarded by Lock
};

// Registers the tunnel as the HTTP transport of secure sockets (called at start-up).
void HxVioHttpInit();
