#pragma once
// Module HxVioSocket: the lowest layer of the security library's network transport. Free
// routines over the POSIX socket calls (address texts, name resolution, socket options, a
// readability wait) and TNyVioSocket, the transport that owns one socket: it keeps the endpoint,
// the time-outs and the buffer sizes, refuses to change the endpoint while the socket is open,
// and closes the socket under its own lock. TNyVioTcp (HxVioTcp.h) opens the socket and moves
// the bytes.
//
// Any thread may close or abort a transport while another is inside recv, send or poll on its
// socket: the close shuts the socket down, which wakes those calls, and the descriptor itself is
// closed by the last call to leave it, so that its number is never reused under a thread that
// still calls on it.
//
// Handles are 64-bit, InvalidSocketHandle (-1) meaning none. Failures of the raw routines come
// back as the C library's -1 with the reason in errno (GetLastSocketError).

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "rtl/Ownership.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "vio/NyVio.h"

// ---------------------------------------------------------------------------------------------
// Messages of the socket layer: the table hxviosocket (the names of hxconsts are taken).

namespace hxviosocket {

inline constexpr const char* ssocketerror = "Socket error";
inline constexpr const char* ssocketnotconnected = "Socket not connected";
// The system's text for the code, the code in decimal and in hexadecimal.
inline constexpr const char* serrorondatawaiting =
    "Error on data waiting from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* scannotchangehost = "Cannot change host for the active connection";
inline constexpr const char* scannotchangeport = "Cannot change port for the active connection";
inline constexpr const char* scannotchangetcpversion =
    "Cannot change TCP/IP version for the active connection";

// The code of a read or write that ran out of time (with hxconsts' sreadingtimedout and
// swritingtimedout): the TLS layer reports its reading time-out with the same code, so that a
// caller tells a time-out from a failure alike over both.
inline constexpr Int32 TimedOutErrorCode = 503;

}  // namespace hxviosocket

// ---------------------------------------------------------------------------------------------
// Addresses and resolution

using TSocketHandle = Int64;
inline constexpr TSocketHandle InvalidSocketHandle = -1;
// TUniqueSocket (rtl/Ownership.h) owns a socket in this form: moved between holders, closed once.
static_assert(std::is_same_v<TUniqueSocket::Handle, TSocketHandle>);

// A socket address of either family: 16 bytes are used for AF_INET, 28 for AF_INET6.
union TSockAddr {
  sockaddr Any;
  sockaddr_in In4;
  sockaddr_in6 In6;
};

// 28 for an AF_INET6 address, 16 for any other and for none.
Integer GetSockAddrLength(const TSockAddr* address);

// One resolved address (the resolution routines hand out exactly one). As hints only Family
// (AF_INET, AF_INET6 or 0 for either), SockType and Protocol count.
struct TAddressInfo {
  Int32 Flags = 0;
  Int32 Family = 0;
  Int32 SockType = 0;
  Int32 Protocol = 0;
  Int64 AddrLen = 0;
  TSockAddr Addr{};  // port 0
};

// The calling thread's errno.
Int32 GetLastSocketError();

// The dotted text of an IPv4 address as four bytes in text order (network order as it lies in
// memory), read as a 32-bit value; -1 when the text has no four parts of decimal digits, or a
// part above 255. 255.255.255.255 also gives -1: use TryStrToIPv4Addr where it matters.
Int32 StrToIPv4Addr(std::string_view text);
bool TryStrToIPv4Addr(std::string_view text, UInt32& address);
// The four bytes of address, in memory order, as dotted decimal.
AnsiString IPv4AddrToStr(UInt32 address);

// True when text holds only ASCII letters, digits, "%", "/" and ":", and at least one ":".
bool IsIPv6Literal(std::string_view text);

// Looks up a host name for one family (AF_INET or AF_INET6). Answers 0 with the first address in
// address (port 0), or a getaddrinfo error code (EAI_SYSTEM leaves the reason in errno).
using THostResolver = std::function<int(const AnsiString& host, int family, TSockAddr& address)>;
// Replaces the name lookup behind the resolution routines, process-wide (tests use this so that
// no name is ever looked up for real); an empty function puts the system's lookup back.
void SetHostResolver(THostResolver resolver);

// One address for host, IPv6 before IPv4: an IPv6 literal or an IPv6 lookup unless the hints ask
// for AF_INET alone, then an IPv4 literal or an IPv4 lookup unless they ask for AF_INET6 alone.
// Answers 0 with the address in result, or -1 with the reason in GetLastSocketError: errno, or
// the resolver's (negative) error code.
int ResolveHostAddress(std::string_view host, const TAddressInfo& hints, TAddressInfo& result);
// ResolveHostAddress for a TCP stream socket of the families that ipVersion allows.
int GetHostAddress(std::string_view host, TIPVersion ipVersion, TAddressInfo& result);

// ---------------------------------------------------------------------------------------------
// Sockets

// socket() with the descriptor kept out of child processes.
TSocketHandle CreateSocket(int family, int type, int protocol);
// shutdown() when the handle is open, else -1.
int ShutdownSocket(TSocketHandle handle, int how);
// close() when the handle is open.
void CloseSocketHandle(TSocketHandle handle);
// recv(), and send() with MSG_NOSIGNAL always added (a closed peer gives an error, not SIGPIPE).
ssize_t SocketRecv(TSocketHandle handle, void* buffer, size_t count, int flags);
ssize_t SocketSend(TSocketHandle handle, const void* buffer, size_t count, int flags);

// Option setters; a closed handle or a refused value is silently skipped. The send-side ones
// apply only values above 0, the receive-side ones any value (a receive time-out of 0 removes
// the limit). Time-outs are whole seconds.
void SetSocketSendTimeout(TSocketHandle handle, Integer seconds);
void SetSocketReceiveTimeout(TSocketHandle handle, Integer seconds);
void SetSocketSendBufferSize(TSocketHandle handle, Integer bytes);
void SetSocketReceiveBufferSize(TSocketHandle handle, Integer bytes);
int SetSocketKeepAlive(TSocketHandle handle, bool value);
int SetSocketBroadcast(TSocketHandle handle, bool value);
// Switches Nagle's algorithm off (TCP_NODELAY).
int SetSocketNoDelay(TSocketHandle handle);

// Waits up to milliseconds (negative: without limit) until a read on handle would not block:
// data, the end of the stream, or a failure to report. False on time-out with errorCode 0, and
// on failure with the reason in errorCode. Signals do not end the wait early.
bool WaitSocketReadable(TSocketHandle handle, Integer milliseconds, Int32& errorCode);

// An open descriptor shared by its transport and the calls in progress on it; the last owner
// closes it.
class TSocketDescriptor {
 public:
  explicit TSocketDescriptor(TUniqueSocket socket) : Handle(socket.Detach()) {}
  TSocketDescriptor(const TSocketDescriptor&) = delete;
  TSocketDescriptor& operator=(const TSocketDescriptor&) = delete;
  ~TSocketDescriptor() { CloseSocketHandle(Handle.load()); }

  TSocketHandle Get() const { return Handle.load(); }
  // Hands the descriptor over without closing it; only for its sole owner.
  TUniqueSocket Detach() { return TUniqueSocket(Handle.exchange(InvalidSocketHandle)); }

 private:
  std::atomic<TSocketHandle> Handle;
};

using TSocketRef = std::shared_ptr<TSocketDescriptor>;

// ---------------------------------------------------------------------------------------------
// TNyVioSocket

class TNyVioSocket : public TNyVio {
  NY_CLASS(TNyVioSocket, TNyVio)
 public:
  static constexpr Integer DefaultReceiveTimeout = 30;
  static constexpr Integer DefaultBufferSize = 8192;

  TNyVioSocket();
  TNyVioSocket(AnsiString hostname, Integer port, TIPVersion ipVersion);
  ~TNyVioSocket() override;

  // Seconds. The connection time-out is only stored (0 or less: connect without a limit); the
  // others are applied at once to an open socket when they change.
  Integer GetConnectionTimeout() const override { return ConnectionTimeout; }
  void SetConnectionTimeout(Integer value) override { ConnectionTimeout = value; }
  Integer GetSendTimeout() const override { return SendTimeout; }
  void SetSendTimeout(Integer value) override;
  Integer GetReceiveTimeout() const override { return ReceiveTimeout; }
  void SetReceiveTimeout(Integer value) override;

  // True while a socket is open.
  bool GetConnected() const override;
  // Shuts both directions of the open socket down, so that calls blocked on it return; a read
  // that ends because of it fails with "Socket was aborted".
  void Abort() override;
  void FreeHandle() override;
  // Raises "Socket not connected" without a socket; a failed wait raises, unless the socket was
  // closed meanwhile, which answers false.
  bool WaitForData(Integer timeout) override;

  // Until ClearReadDeadline, a read that still waits for data when milliseconds (more than 0)
  // have passed from now fails with the reading time-out of that limit, however many reads
  // came before: a peer that sends a little now and then cannot hold a reader beyond it. The
  // receive time-out still bounds each single wait.
  void SetReadDeadline(Integer milliseconds);
  void ClearReadDeadline();

  // Gives the socket up once, under the socket lock; the handle reads -1 from then on. While
  // another thread is still inside a call on it, the socket is shut down and that call closes
  // the descriptor as it leaves.
  virtual void CloseSocket();
  TSocketHandle GetSocket() const { return Socket.load(); }

  // The endpoint cannot change while a socket is open: these raise SocketException then.
  const AnsiString& GetBindAddress() const { return BindAddress; }
  void SetBindAddress(const AnsiString& value);
  void SetBindPort(Integer value);
  const AnsiString& GetHostname() const { return Hostname; }
  void SetHostname(const AnsiString& value);
  Integer GetPort() const { return Port; }
  void SetPort(Integer value);
  TIPVersion GetIPVersion() const { return IPVersion; }
  void SetIPVersion(TIPVersion value);

  void SetSendBufferSize(Integer value);
  void SetReceiveBufferSize(Integer value);

 protected:
  // The last-error fields are shared by a reading and a writing thread: they are changed only
  // under ErrorLock, and a clear that finds nothing to clear writes nothing.
  void ClearLastError();
  void StoreLastError(AnsiString text, Int32 code);
  // Stores and raises SocketException with the text and the code.
  [[noreturn]] void RaiseLastError(AnsiString text, Int32 code);
  // Takes over a socket that was just opened (closing it when that fails).
  void SetSocket(TUniqueSocket socket);
  // Takes the open socket out of the transport, for a connect that owns it from then on; none
  // when none is open. A socket another thread is still calling on is given up instead (shut
  // down, closed by that call) and none answered.
  TUniqueSocket TakeSocket();
  // The open socket, held open for a call on it outside SocketLock; null when none is open.
  TSocketRef UseSocket() const;
  // Whether Abort shut the open socket down.
  bool GetAborted() const { return AbortedFlag.load(); }
  // The tick (GetTickCount64) at which reads stop, 0 for none, and the limit it came from.
  UInt64 GetReadDeadline(Integer& milliseconds) const;

  AnsiString BindAddress;
  Integer BindPort = 0;
  AnsiString Hostname;
  Integer Port = 0;
  Integer ConnectionTimeout = 0;
  Integer SendTimeout = 0;
  Integer ReceiveTimeout = DefaultReceiveTimeout;
  Integer SendBufferSize = DefaultBufferSize;
  Integer ReceiveBufferSize = DefaultBufferSize;
  TIPVersion IPVersion = ivIPv4;
  // Guards changes of Socket and OpenSocket (and in TNyVioTcp its addresses): a descriptor is
  // shut down and has options set under it, or through a reference from UseSocket, so that it
  // is never touched after its number was given back to the system.
  mutable TCriticalSection SocketLock;
  // The number of OpenSocket's descriptor, -1 while none is open; read without the lock.
  std::atomic<TSocketHandle> Socket{InvalidSocketHandle};

 private:
  TSocketRef OpenSocket;  // guarded by SocketLock
  std::atomic<bool> AbortedFlag{false};
  std::mutex ErrorLock;
  std::atomic<UInt64> ReadDeadline{0};
  std::atomic<Integer> ReadDeadlineLimit{0};
};
