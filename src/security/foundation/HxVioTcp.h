#pragma once
// Module HxVioTcp: TNyVioTcp, the security library's TCP transport. As a client it resolves the
// host and connects, on the calling thread or, with a connection time-out, on a short-lived
// connector thread while the caller waits; it can reach the host through an HTTP CONNECT, SOCKS4
// or SOCKS5 proxy (given, or taken from the system proxy settings). As a server it binds,
// listens, accepts, and wraps each accepted socket in a new TNyVioTcp. Reads and writes feed the
// buffered reading and writing of TNyVio; failures leave their text and code in LastError and
// LastErrorCode. The server side of a SOCKS request is here as well.
//
// A connect in progress can be abandoned from another thread (Close): its socket is then closed
// by whoever holds it, exactly once, and its result is dropped.

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "rtl/Ownership.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/foundation/HxVioSocket.h"
#include "vio/NyVio.h"

// ---------------------------------------------------------------------------------------------
// Messages of the TCP transport. "%s" after a colon is the system's text for the code, "%d" and
// "%X" the code in decimal and in hexadecimal. The table hxviotcp (the names of hxconsts are
// taken).

namespace hxviotcp {

inline constexpr const char* sunknownsocketerror = "Unknown socket error";
// The host, the code, the code.
inline constexpr const char* sunknownhost = "Unknown host '%s'.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* scannotcreatesocket =
    "Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* ssocketaborted = "Socket was aborted";
inline constexpr const char* scannotbind =
    "Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* scannotconnect =
    "Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* sconnectiontimeout =
    "Cannot connect to server on host '%s': Connection timed out";
inline constexpr const char* serroronlistening =
    "Error on listening for incoming connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* serroronaccepting =
    "Error on accepting of incoming connection attempt:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* serroronretrievingoptions =
    "Error on retrieving socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* serrorondatareading =
    "Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* serrorondatawriting =
    "Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* sinvaliddatawriting =
    "Error on data writing to the connection: Invalid socket";
// The code, the code.
inline constexpr const char* ssocketerrwitherr = "Socket error.\r\nSocket Error Code = %d($%X)";

// Proxy handshakes.
inline constexpr const char* shttpresponsetoolarge = "HTTP response is too large";
inline constexpr const char* sunknownhttpversion = "Unknown HTTP version: ";
inline constexpr const char* shttperror = "HTTP error: ";
inline constexpr const char* ssocksaccessdenided = "Socks access denided";
inline constexpr const char* sunknownsocksaddresstype = "Unknown Socks address type";
inline constexpr const char* sunsupportedcommandtype = "Unsupported Socks command type";
inline constexpr const char* sunsupportedauthtype = "Unsupported Socks auth type";
inline constexpr const char* sunknownsocksversion = "Unknown Socks version";
// A SOCKS5 message carries a name or a credential in at most 255 bytes.
inline constexpr const char* ssockshosttoolong = "Socks host name is longer than 255 bytes";
inline constexpr const char* ssockscredentialstoolong =
    "Socks user name or password is longer than 255 bytes";
// A target or user agent that would change the CONNECT request.
inline constexpr const char* sinvalidproxytarget = "Invalid host name for the proxy: '%s'";
inline constexpr const char* sinvaliduseragent = "Invalid user agent for the proxy";

}  // namespace hxviotcp

// The machine's node name (uname); empty when it is not known.
AnsiString GetLocalHostName();

// The abort of a connect in progress: a flag, and a descriptor that wakes the connect's wait.
// Any thread may abort; the connecting thread still closes its own socket.
class TConnectAbort {
 public:
  TConnectAbort();
  TConnectAbort(const TConnectAbort&) = delete;
  TConnectAbort& operator=(const TConnectAbort&) = delete;

  void Abort();
  bool Aborted() const { return AbortFlag.load(); }
  // Readable once aborted; -1 when the system gave no descriptor (an abort then only sets the
  // flag, which the connect reads when its own wait ends).
  int WakeHandle() const { return WakeFd.Get(); }

 private:
  std::atomic<bool> AbortFlag{false};
  TFileDescriptor WakeFd;
};

class TConnectJob;

class TNyVioTcp : public TNyVioSocket {
  NY_CLASS(TNyVioTcp, TNyVioSocket)
 public:
  TNyVioTcp();
  // proxyOptions (may be null) is copied.
  TNyVioTcp(const TProxyOptions* proxyOptions, AnsiString userAgent, AnsiString hostname,
            Integer port, TIPVersion ipVersion);
  ~TNyVioTcp() override;

  // 1 when data is waiting; raises "Socket not connected" without a socket.
  Integer HasData() override;
  // Opens the socket (connect or bind mode): answers false with the failure in LastError and
  // LastErrorCode, and then no socket is left open.
  bool TryConnect() override;
  // Connects (raising the stored failure), then runs the proxy handshake when a proxy is used;
  // a failed handshake closes the socket and passes its exception on.
  void Connect() override;
  // Abandons a connect in progress, then closes.
  void Close() override;
  // One receive (retried a few times on EINTR, and on EAGAIN without a receive time-out), or
  // one send; 0 on failure, with the failure stored: a receive or send time-out, or the read
  // deadline, as the reading or writing time-out of its limit (TimedOutErrorCode). Raise
  // "Socket not connected" without a socket.
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override;
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override;
  // Without a socket stores a failure and answers 0.
  Integer Write(const void* buffer, Integer offset, Integer count) override;
  // Also drops the cached addresses.
  void CloseSocket() override;

  // Resolves host, creates a socket (or takes socket when it is open) and connects or binds it.
  // Never raises for socket failures: false with the text and code. On failure socket has been
  // closed; on success it holds the socket, and address holds the address it was connected or
  // bound to. abort ends a connect in progress from another thread.
  static bool CreateConnection(const AnsiString& host, Integer port, TIPVersion ipVersion,
                               bool connectMode, TConnectAbort& abort, TUniqueSocket& socket,
                               TSockAddr& address, AnsiString& errorText, Int32& errorCode);

  // Binds to the bind address and port without connecting; "Socket error" when a socket is open.
  bool TryBind();
  void Bind();
  // SO_LINGER for 5 seconds, then listen; a failure closes the socket.
  void Listen(Integer backlog);
  // One incoming connection: its handle and the peer's address.
  void Accept(TSocketHandle& handle, TSockAddr& address);
  // A new transport for an accepted socket, owning it; the stored time-outs and buffer sizes
  // are not applied to it.
  std::unique_ptr<TNyVioTcp> CreateAcceptedVio(TSocketHandle handle, const TSockAddr& address);
  // shutdown: 0 receiving, 1 sending, 2 both.
  void Shutdown(Integer how);
  Int32 GetSocketOption(Integer level, Integer option);
  int SetSocketOption(Integer level, Integer option, Int32 value);

  TSockAddr GetLocalSockAddr();
  TSockAddr GetRemoteSockAddr();
  AnsiString GetLocalIP() { return SockAddrToIP(GetLocalSockAddr()); }
  AnsiString GetRemoteIP() { return SockAddrToIP(GetRemoteSockAddr()); }
  Integer GetLocalPort() { return SockAddrToPort(GetLocalSockAddr()); }
  Integer GetRemotePort() { return SockAddrToPort(GetRemoteSockAddr()); }
  // IPv6 as eight groups of four upper-case hexadecimal digits joined by ":" (no shortening),
  // IPv4 dotted; another family raises "Unknown socket error".
  static AnsiString SockAddrToIP(const TSockAddr& address);
  static Integer SockAddrToPort(const TSockAddr& address);

  // Ends a connect in progress (the connector's socket is closed by its thread) and wakes the
  // thread that waits for it.
  void AbortConnector();

  // Server side of a SOCKS4 or SOCKS5 request: reads it and answers the target; then the reply.
  void NegotiateSocksServer(AnsiString& host, Integer& port);
  void ReplySocksServer(const AnsiString& host, Integer port);

  const TProxyOptions& GetProxyOptions() const { return ProxyOptions; }
  const AnsiString& GetUserAgent() const { return UserAgent; }

 protected:
  // Waits up to milliseconds for the connector to deliver; true when it did (or was aborted).
  // text is a time-out message of a descendant's own; empty means the standard one.
  virtual bool WaitForConnect(UInt32 milliseconds, AnsiString& text);

 private:
  // The open step of TryConnect: through a connector with a time-out, else on this thread.
  bool OpenTarget(const AnsiString& host, Integer port);
  // Takes the result of job under SocketLock, or closes it when the connect was given up; a
  // connect that has not delivered has timed out.
  bool CollectConnect(const std::shared_ptr<TConnectJob>& job, const AnsiString& host,
                      const AnsiString& waitText);
  // No delay on a connected socket, then the stored time-outs and buffer sizes.
  void ApplySettings();
  bool UsesProxy() const;
  // Before a receive while a read deadline is set: waits for data within the deadline and the
  // receive time-out; false with the time-out stored when one of them ran out first.
  bool WaitWithinDeadline(TSocketHandle handle);
  // Stores the reading or writing time-out of a limit in seconds.
  void StoreTimedOut(const char* text, Integer seconds);

  // Proxy handshakes (HxVioTcp_Proxy.cpp).
  void SendHttpConnect();
  AnsiString ReadHttpProxyReply();
  void CheckHttpProxyReply(const AnsiString& reply);
  void NegotiateSocks4();
  void NegotiateSocks5();
  // Appends the SOCKS5 address of host and port.
  void ResolveForSocks(TBytes& message, const AnsiString& host, Integer port);
  // Exactly count bytes, or the short-transfer SocketException (the stored failure).
  void ReadFully(Byte* buffer, Integer count);
  void WriteFully(const TBytes& message);
  [[noreturn]] void RaiseShortTransfer();
  // The address of host for a SOCKS message, or the "Unknown host" failure.
  TAddressInfo ResolveOrRaise(const AnsiString& host, TIPVersion ipVersion);

  AnsiString UserAgent;
  TProxyOptions ProxyOptions;
  // The connect in progress, shared with its connector; guarded by SocketLock.
  std::shared_ptr<TConnectJob> PendingConnect;
  // Guarded by SocketLock.
  std::optional<TSockAddr> LocalAddress;
  std::optional<TSockAddr> RemoteAddress;
  bool ConnectMode = true;  // false while TryBind runs
  // 0 none, 1 a SOCKS4 and 2 a SOCKS5 request was read (server side).
  Byte SocksServerState = 0;
};
