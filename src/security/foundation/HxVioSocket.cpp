/*
 * Turns host text into a single IPv6 or IPv4 address, wraps the socket calls, and keeps the life
 * of a transport's one socket. A name passes through the literal checks and then LookUp, which
 * uses a process-wide replaceable resolver behind its own mutex. In TNyVioSocket, OpenSocket owns
 * the descriptor and the atomic Socket mirrors its number; SetSocket, TakeSocket and CloseSocket
 * change both together under SocketLock. A wait takes a reference through UseSocket and blocks
 * outside the lock, so Abort and CloseSocket can still get in from another thread.
 */
#include "security/foundation/HxVioSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TNyVioSocket, TNyVio)

using namespace hxviosocket;

namespace {

using TLockGuard = std::lock_guard<TCriticalSection>;

// ---- name lookup ----

int SystemResolve(const AnsiString& host, int family, TSockAddr& address) {
  // The fixed socket type keeps getaddrinfo from listing the same address once per type.
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return rc;
  // Frees the list on each way out below, also when no entry fits.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, freeaddrinfo);
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family != family || !ai->ai_addr) continue;
    const size_t size = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // A shorter entry would make the copy below read past its end.
    if (ai->ai_addrlen < size) continue;
    // An IPv4 answer fills only 16 of the union's 28 bytes, so the rest is zeroed first.
    address = TSockAddr{};
    std::memcpy(&address, ai->ai_addr, size);
    return 0;
  }
  return EAI_NONAME;
}

using TResolverRef = std::shared_ptr<const THostResolver>;

struct TResolverSlot {
  std::mutex Lock;  // guards Resolver
  TResolverRef Resolver;
};

// Lives to the end of the process: a connector thread may still resolve while it exits.
TResolverSlot& ResolverSlot() {
  static TImmortal<TResolverSlot> slot;
  return slot.value;
}

// Answers true with the address, or false with errno set to the reason.
bool LookUp(std::string_view host, int family, TSockAddr& address) {
  TResolverRef resolver;
  {
    // Only the reference is copied under the lock. The lookup itself may be slow and runs outside
    // it, and a resolver replaced meanwhile lives on until this call has finished.
    TResolverSlot& slot = ResolverSlot();
    std::lock_guard<std::mutex> guard(slot.Lock);
    resolver = slot.Resolver;
  }
  const AnsiString name(host);
  const int rc =
      resolver ? (*resolver)(name, family, address) : SystemResolve(name, family, address);
  // Success with an address of the wrong family counts as a failure: rc 0 with AF_INET for an
  // AF_INET6 question leaves EAI_NONAME in errno.
  if (rc == 0 && address.Any.sa_family == family) return true;
  if (rc != EAI_SYSTEM) errno = rc != 0 ? rc : EAI_NONAME;
  return false;
}

bool IsZero(const in6_addr& a) {
  static const in6_addr zero{};
  return std::memcmp(&a, &zero, sizeof(a)) == 0;
}

// result is cleared before hints is read, so the two must not be the same object. The scope is
// kept because a link-local address cannot be reached without its interface.
void FillIPv6(TAddressInfo& result, const TAddressInfo& hints, const in6_addr& a, UInt32 scope) {
  result = TAddressInfo{};
  result.Family = AF_INET6;
  result.SockType = hints.SockType;
  result.Protocol = hints.Protocol;
  result.AddrLen = sizeof(sockaddr_in6);
  result.Addr.In6.sin6_family = AF_INET6;
  result.Addr.In6.sin6_addr = a;
  result.Addr.In6.sin6_scope_id = scope;
}

// The address is already in network order and is stored without any byte swap.
void FillIPv4(TAddressInfo& result, const TAddressInfo& hints, UInt32 a) {
  result = TAddressInfo{};
  result.Family = AF_INET;
  result.SockType = hints.SockType;
  result.Protocol = hints.Protocol;
  result.AddrLen = sizeof(sockaddr_in);
  result.Addr.In4.sin_family = AF_INET;
  result.Addr.In4.sin_addr.s_addr = a;
}

int SetIntOption(TSocketHandle handle, int level, int option, int value) {
  return setsockopt(static_cast<int>(handle), level, option, &value, sizeof(value));
}

// A zero timeval means no limit to the system, so 0 seconds switches the time-out off.
int SetTimeOption(TSocketHandle handle, int option, Integer seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  return setsockopt(static_cast<int>(handle), SOL_SOCKET, option, &tv, sizeof(tv));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free routines

Integer GetSockAddrLength(const TSockAddr* address) {
  return address && address->Any.sa_family == AF_INET6 ? Integer(sizeof(sockaddr_in6))
                                                       : Integer(sizeof(sockaddr_in));
}

Int32 GetLastSocketError() {
  return errno;
}

// Cuts three parts off at the dots and takes all remaining text as the fourth, so 1.2.3.4.5 fails
// on the dot inside "4.5". Leading zeros do not mean octal: 010 is 10. address stays untouched on
// failure.
bool TryStrToIPv4Addr(std::string_view text, UInt32& address) {
  Byte bytes[4];
  for (int i = 0; i < 4; ++i) {
    std::string_view part = text;
    if (i < 3) {
      const size_t dot = text.find('.');
      if (dot == std::string_view::npos) return false;
      part = text.substr(0, dot);
      text.remove_prefix(dot + 1);
    }
    // Digits only, and no value above 255: 1.2.3.300 is no address, not 1.2.3.44.
    if (part.empty() || part.size() > 10) return false;
    UInt32 value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + UInt32(c - '0');
      // Checking after each digit also rules out overflow: value is at most 255 before a step and
      // 2559 after it.
      if (value > 255) return false;
    }
    bytes[i] = Byte(value);
  }
  std::memcpy(&address, bytes, sizeof(address));
  return true;
}

Int32 StrToIPv4Addr(std::string_view text) {
  UInt32 address = 0;
  if (!TryStrToIPv4Addr(text, address)) return -1;
  return static_cast<Int32>(address);
}

AnsiString IPv4AddrToStr(UInt32 address) {
  Byte b[4];
  std::memcpy(b, &address, sizeof(b));
  return Format("%d.%d.%d.%d", {b[0], b[1], b[2], b[3]});
}

bool IsIPv6Literal(std::string_view text) {
  bool colon = false;
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '%' || c == '/' || c == ':';
    if (!allowed) return false;
    if (c == ':') colon = true;
  }
  return colon;
}

// The new function object is built before the lock is taken. The old one is released under the
// lock unless a lookup still holds it, so its destructor must not call back into this routine.
void SetHostResolver(THostResolver resolver) {
  TResolverRef next =
      resolver ? std::make_shared<const THostResolver>(std::move(resolver)) : nullptr;
  TResolverSlot& slot = ResolverSlot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  slot.Resolver = std::move(next);
}

int ResolveHostAddress(std::string_view host, const TAddressInfo& hints, TAddressInfo& result) {
  if (hints.Family != AF_INET) {
    const AnsiString text(host);
    in6_addr a{};
    // A literal is answered here without asking the resolver. inet_pton needs terminated text,
    // which a string_view does not promise, hence the copy.
    if (inet_pton(AF_INET6, text.c_str(), &a) == 1) {
      FillIPv6(result, hints, a, 0);
      return 0;
    }
    TSockAddr found{};
    // A lookup that yields the unspecified address counts as not found and moves on to IPv4 where
    // the hints allow it; the literal "::" was already accepted above.
    if (LookUp(host, AF_INET6, found) && !IsZero(found.In6.sin6_addr)) {
      FillIPv6(result, hints, found.In6.sin6_addr, found.In6.sin6_scope_id);
      return 0;
    }
  }
  if (hints.Family != AF_INET6) {
    UInt32 a = 0;
    if (TryStrToIPv4Addr(host, a)) {
      FillIPv4(result, hints, a);
      return 0;
    }
    TSockAddr found{};
    if (LookUp(host, AF_INET, found)) {
      FillIPv4(result, hints, found.In4.sin_addr.s_addr);
      return 0;
    }
  }
  return -1;
}

int GetHostAddress(std::string_view host, TIPVersion ipVersion, TAddressInfo& result) {
  TAddressInfo hints;
  // Any value but the two single versions becomes 0, which lets both families be tried.
  hints.Family = ipVersion == ivIPv4 ? AF_INET : ipVersion == ivIPv6 ? AF_INET6 : 0;
  hints.SockType = SOCK_STREAM;
  hints.Protocol = IPPROTO_TCP;
  return ResolveHostAddress(host, hints, result);
}

TSocketHandle CreateSocket(int family, int type, int protocol) {
  // Setting the flag in the same call leaves no gap in which another thread's fork and exec could
  // inherit the descriptor.
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

int ShutdownSocket(TSocketHandle handle, int how) {
  if (handle == InvalidSocketHandle) return -1;
  return shutdown(static_cast<int>(handle), how);
}

void CloseSocketHandle(TSocketHandle handle) {
  if (handle != InvalidSocketHandle) close(static_cast<int>(handle));
}

ssize_t SocketRecv(TSocketHandle handle, void* buffer, size_t count, int flags) {
  return recv(static_cast<int>(handle), buffer, count, flags);
}

ssize_t SocketSend(TSocketHandle handle, const void* buffer, size_t count, int flags) {
  return send(static_cast<int>(handle), buffer, count, flags | MSG_NOSIGNAL);
}

// A value of 0 or less leaves the socket's present option as it is.
void SetSocketSendTimeout(TSocketHandle handle, Integer seconds) {
  if (handle != InvalidSocketHandle && seconds > 0) SetTimeOption(handle, SO_SNDTIMEO, seconds);
}

void SetSocketReceiveTimeout(TSocketHandle handle, Integer seconds) {
  if (handle != InvalidSocketHandle) SetTimeOption(handle, SO_RCVTIMEO, seconds);
}

void SetSocketSendBufferSize(TSocketHandle handle, Integer bytes) {
  if (handle != InvalidSocketHandle && bytes > 0)
    SetIntOption(handle, SOL_SOCKET, SO_SNDBUF, bytes);
}

void SetSocketReceiveBufferSize(TSocketHandle handle, Integer bytes) {
  if (handle != InvalidSocketHandle) SetIntOption(handle, SOL_SOCKET, SO_RCVBUF, bytes);
}

int SetSocketKeepAlive(TSocketHandle handle, bool value) {
  return SetIntOption(handle, SOL_SOCKET, SO_KEEPALIVE, value ? 1 : 0);
}

int SetSocketBroadcast(TSocketHandle handle, bool value) {
  return SetIntOption(handle, SOL_SOCKET, SO_BROADCAST, value ? 1 : 0);
}

int SetSocketNoDelay(TSocketHandle handle) {
  return SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1);
}

// handle must be open: poll ignores a negative descriptor and would just wait out the time.
bool WaitSocketReadable(TSocketHandle handle, Integer milliseconds, Int32& errorCode) {
  // poll, not select: a descriptor of 1024 or more does not fit a descriptor set.
  pollfd fd{};
  fd.fd = static_cast<int>(handle);
  fd.events = POLLIN;
  // The end is fixed once, so that repeated signals cannot stretch the wait: 500 ms from tick 1000
  // ends at 1500, and a signal at 1200 leaves 300.
  const UInt64 deadline = milliseconds >= 0 ? GetTickCount64() + UInt64(milliseconds) : 0;
  Integer wait = milliseconds >= 0 ? milliseconds : -1;
  for (;;) {
    const int rc = poll(&fd, 1, wait);
    if (rc > 0) {
      // poll reports a bad descriptor as an event, not through errno, so the code is supplied
      // here.
      if (fd.revents & POLLNVAL) {
        errorCode = EBADF;
        return false;
      }
      errorCode = 0;
      // As a read would: the end of the stream and a pending error do not block either.
      return (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    if (rc == 0) {
      errorCode = 0;
      return false;
    }
    if (errno != EINTR) {
      errorCode = GetLastSocketError();
      return false;
    }
    if (milliseconds >= 0) {
      const UInt64 now = GetTickCount64();
      // Past the deadline the unsigned difference would wrap; 0 instead allows one last poll that
      // does not block.
      wait = now >= deadline ? 0 : Integer(deadline - now);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TNyVioSocket

TNyVioSocket::TNyVioSocket() = default;

TNyVioSocket::TNyVioSocket(AnsiString hostname, Integer port, TIPVersion ipVersion)
    : Hostname(std::move(hostname)), Port(port), IPVersion(ipVersion) {}

// Virtual calls from here no longer reach a derived class, so one that overrides CloseSocket must
// do its own closing in its own destructor.
TNyVioSocket::~TNyVioSocket() {
  CloseForDestroy();
  // Close releases the handle only once per connection; nothing may outlive the object.
  TNyVioSocket::CloseSocket();
}

// Without an open socket the helper gets -1 and skips the call, so only the field changes.
void TNyVioSocket::SetSendTimeout(Integer value) {
  if (value == SendTimeout) return;
  SendTimeout = value;
  TLockGuard guard(SocketLock);
  SetSocketSendTimeout(Socket.load(), value);
}

void TNyVioSocket::SetReceiveTimeout(Integer value) {
  if (value == ReceiveTimeout) return;
  ReceiveTimeout = value;
  TLockGuard guard(SocketLock);
  SetSocketReceiveTimeout(Socket.load(), value);
}

void TNyVioSocket::SetSendBufferSize(Integer value) {
  if (value == SendBufferSize) return;
  SendBufferSize = value;
  TLockGuard guard(SocketLock);
  SetSocketSendBufferSize(Socket.load(), value);
}

void TNyVioSocket::SetReceiveBufferSize(Integer value) {
  if (value == ReceiveBufferSize) return;
  ReceiveBufferSize = value;
  TLockGuard guard(SocketLock);
  SetSocketReceiveBufferSize(Socket.load(), value);
}

// A snapshot: another thread may close the socket right after it.
bool TNyVioSocket::GetConnected() const {
  return Socket.load() != InvalidSocketHandle;
}

void TNyVioSocket::Abort() {
  TLockGuard guard(SocketLock);
  if (!OpenSocket) return;
  // Set before the shutdown, so that a call woken by it already finds the flag. The socket still
  // counts as connected until it is closed.
  AbortedFlag.store(true);
  ShutdownSocket(OpenSocket->Get(), SHUT_RDWR);
}

// Goes through the virtual CloseSocket, so a derived override runs too.
void TNyVioSocket::FreeHandle() {
  CloseSocket();
}

bool TNyVioSocket::WaitForData(Integer timeout) {
  // The reference keeps the descriptor number from being reused while poll runs without the lock.
  const TSocketRef socket = UseSocket();
  if (!socket) throw SocketException(ssocketnotconnected);
  ClearLastError();
  Int32 code = 0;
  const bool result = WaitSocketReadable(socket->Get(), timeout, code);
  if (code == 0) return result;
  // The wait failed because the socket was given up meanwhile: the code is kept without a text,
  // and nothing is raised.
  if (Socket.load() == InvalidSocketHandle) {
    StoreLastError(AnsiString(), code);
    return false;
  }
  RaiseLastError(Format(serrorondatawaiting, {SysErrorMessage(code), code, code}), code);
}

void TNyVioSocket::SetReadDeadline(Integer milliseconds) {
  // Zero or a negative limit removes the deadline. Otherwise 5000 set at tick 20000 stops reads at
  // 25000.
  if (milliseconds <= 0) return ClearReadDeadline();
  ReadDeadlineLimit.store(milliseconds);
  ReadDeadline.store(GetTickCount64() + static_cast<UInt64>(milliseconds));
}

void TNyVioSocket::ClearReadDeadline() {
  ReadDeadline.store(0);
}

UInt64 TNyVioSocket::GetReadDeadline(Integer& milliseconds) const {
  milliseconds = ReadDeadlineLimit.load();
  return ReadDeadline.load();
}

void TNyVioSocket::CloseSocket() {
  TLockGuard guard(SocketLock);
  // Declared after guard and so destroyed before it: if this is the last reference, the descriptor
  // is closed while the lock is still held. A second call finds null and does nothing.
  const TSocketRef socket = std::move(OpenSocket);
  OpenSocket.reset();
  Socket.store(InvalidSocketHandle);
  // A call still inside recv, send or poll wakes from the shutdown; it holds its own reference,
  // so the descriptor is closed as the last of them leaves (here when none is left).
  if (socket && socket.use_count() > 1) ShutdownSocket(socket->Get(), SHUT_RDWR);
}

// An earlier socket is only released here, not shut down, so close it first if calls may be
// blocked on it.
void TNyVioSocket::SetSocket(TUniqueSocket socket) {
  // Read before the move, which leaves the argument without its handle.
  const TSocketHandle handle = socket.Get();
  TSocketRef open = std::make_shared<TSocketDescriptor>(std::move(socket));
  TLockGuard guard(SocketLock);
  OpenSocket = std::move(open);
  Socket.store(handle);
  // Cleared under the same lock that Abort takes, so an abort of the new socket cannot be lost.
  AbortedFlag.store(false);
}

// Detach leaves -1 in the descriptor object, whose destructor then closes nothing.
TUniqueSocket TNyVioSocket::TakeSocket() {
  TLockGuard guard(SocketLock);
  const TSocketRef socket = std::move(OpenSocket);
  OpenSocket.reset();
  Socket.store(InvalidSocketHandle);
  if (!socket) return TUniqueSocket();
  // References are taken only under the lock: a count of one cannot grow meanwhile.
  if (socket.use_count() == 1) return socket->Detach();
  ShutdownSocket(socket->Get(), SHUT_RDWR);
  return TUniqueSocket();
}

// Copying under the lock is what lets TakeSocket rely on the reference count.
TSocketRef TNyVioSocket::UseSocket() const {
  TLockGuard guard(SocketLock);
  return OpenSocket;
}

// A refusal is also stored as the last error, with code 0 because no system call failed; the other
// endpoint setters do the same.
void TNyVioSocket::SetBindAddress(const AnsiString& value) {
  if (GetConnected()) RaiseLastError(scannotchangehost, 0);
  BindAddress = value;
}

void TNyVioSocket::SetBindPort(Integer value) {
  if (GetConnected()) RaiseLastError(scannotchangeport, 0);
  BindPort = value;
}

void TNyVioSocket::SetHostname(const AnsiString& value) {
  if (GetConnected()) RaiseLastError(scannotchangehost, 0);
  Hostname = value;
}

void TNyVioSocket::SetPort(Integer value) {
  if (GetConnected()) RaiseLastError(scannotchangeport, 0);
  Port = value;
}

void TNyVioSocket::SetIPVersion(TIPVersion value) {
  if (GetConnected()) RaiseLastError(scannotchangetcpversion, 0);
  IPVersion = value;
}

void TNyVioSocket::ClearLastError() {
  std::lock_guard<std::mutex> guard(ErrorLock);
  if (!LastError.empty()) LastError.clear();
  if (LastErrorCode != 0) LastErrorCode = 0;
}

void TNyVioSocket::StoreLastError(AnsiString text, Int32 code) {
  std::lock_guard<std::mutex> guard(ErrorLock);
  LastError = std::move(text);
  LastErrorCode = code;
}

// The text is copied into the store first because the exception then takes it by move; ErrorLock
// is free again before the throw.
void TNyVioSocket::RaiseLastError(AnsiString text, Int32 code) {
  StoreLastError(text, code);
  throw SocketException(std::move(text), code);
}
