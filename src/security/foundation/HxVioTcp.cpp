/*
 * Opens, uses and closes a TCP socket for a client or a server, in such a way that another thread
 * can give up a connect while it runs. TryConnect picks the target, OpenTarget runs the connect on
 * the calling thread or on a TConnector, Deliver puts the outcome into a shared TConnectJob, and
 * CollectConnect moves it into the transport. SocketLock guards the transport's addresses and its
 * pending job, and a job's own Lock is taken after it. TryConnect and TryBind answer false on a
 * socket failure, which Connect and Bind turn into an exception. A server calls Bind, Listen and
 * Accept in that order, then CreateAcceptedVio for the accepted handle.
 */
#include "security/foundation/HxVioTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "rtl/SysUtils.h"
#include "security/foundation/HxConsts.h"

NY_CLASS_IMPL(TNyVioTcp, TNyVioSocket)

// What a connect in progress and its transport share: the abort, the result and the event that
// tells the waiting thread. Either side may let go first.
class TConnectJob : public TConnectAbort {
 public:
  TCriticalSection Lock;  // guards the fields below; taken after a transport's SocketLock
  // Cleared when the transport took the result or gave the connect up; a result delivered
  // after that is closed by whoever delivers it.
  bool Attached = true;
  // Set only while Attached holds, so a result that came too late leaves it false.
  bool Delivered = false;
  TUniqueSocket Socket;  // a connected socket, until collected
  TSockAddr Address{};
  AnsiString ErrorText;
  Int32 ErrorCode = 0;
  TEvent ConnectEvent{true, false};  // signalled on delivery and on abort
};

using namespace hxviosocket;
using namespace hxviotcp;

namespace {

using TLockGuard = std::lock_guard<TCriticalSection>;

// Counts the repeats, not the receives: attempts 0 to 4 may go round again and attempt 5 may not,
// so a read makes at most six receives with 50 ms of pauses between them.
constexpr int ReadRetries = 5;
constexpr UInt32 ReadRetryPause = 10;  // milliseconds
// The largest int, which is what poll takes as its time-out. Seconds are multiplied by 1000 in 64
// bits and then cut to this: 2147483 s still fits as 2147483000 ms, 2147484 s is cut.
constexpr Int64 MaxConnectWait = 2147483647;

// Set once the module's finalisation has begun: failures are then no longer recorded.
std::atomic<bool> finalizing{false};
// The destructor of this static object runs with the module's other static destruction and so
// raises the flag.
struct TFinalization {
  ~TFinalization() { finalizing.store(true); }
} finalization;

// Answers what setsockopt answers, 0 or -1, and leaves errno for the caller to read.
int SetIntOption(TSocketHandle handle, int level, int option, int value) {
  return setsockopt(static_cast<int>(handle), level, option, &value, sizeof(value));
}

// Hands a connect's result to its job, or closes the socket when nobody waits for it any more.
void Deliver(TConnectJob& job, TUniqueSocket socket, const TSockAddr& address, AnsiString text,
             Int32 code) {
  {
    // The test of Attached and the hand-over share one lock, so the waiting side either finds the
    // whole result or has detached first and gets none of it.
    TLockGuard guard(job.Lock);
    if (job.Attached) {
      job.Socket = std::move(socket);
      job.Address = address;
      job.ErrorText = std::move(text);
      job.ErrorCode = code;
      job.Delivered = true;
    }
  }
  // Empty when the job took the socket above; otherwise this closes the socket nobody collects. It
  // runs outside the lock, so a close doesn't hold up the other side.
  socket.Reset();
  job.ConnectEvent.SetEvent();
}

// A connect on a thread of its own, for a connect with a time-out. It touches nothing but its
// job, so it may outlive the transport; it frees itself when it ends.
class TConnector : public TThread {
  NY_CLASS(TConnector, TThread)
 public:
  // Everything is taken by value, so the running thread refers to nothing that belongs to the
  // transport or its caller.
  TConnector(std::shared_ptr<TConnectJob> job, AnsiString host, Integer port, TIPVersion ipVersion,
             bool connectMode, TUniqueSocket socket)
      : Job(std::move(job)),
        Host(std::move(host)),
        Port(port),
        IPVersion(ipVersion),
        ConnectMode(connectMode),
        Socket(std::move(socket)) {}

 protected:
  // No exception may leave the thread, so each one becomes an error text with code 0. The waiting
  // side then sees a delivery without a socket, which CollectConnect treats as a failure.
  void Execute() override {
    TSockAddr address{};
    AnsiString text;
    Int32 code = 0;
    // A failed connect, raised or not, has closed the socket.
    try {
      TNyVioTcp::CreateConnection(Host, Port, IPVersion, ConnectMode, *Job, Socket, address, text,
                                  code);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = sunknownsocketerror;
    }
    try {
      Deliver(*Job, std::move(Socket), address, std::move(text), code);
    } catch (...) {
      // Only the job's lock can fail here: the socket has been closed, and the waiting side
      // times out.
    }
  }

 private:
  std::shared_ptr<TConnectJob> Job;
  AnsiString Host;
  Integer Port;
  TIPVersion IPVersion;
  bool ConnectMode;
  TUniqueSocket Socket;  // handed over by the transport: a bound socket, or none
};

NY_CLASS_IMPL(TConnector, TThread)

// A non-blocking connect whose wait ends when it completes or when abort is signalled. Answers
// true when connected; false with the reason in code (0 when aborted).
bool ConnectSocket(TSocketHandle handle, const TAddressInfo& info, TConnectAbort& abort,
                   Int32& code) {
  const int fd = static_cast<int>(handle);
  // The flags are kept to be put back at the end; only the connect itself runs in non-blocking
  // mode.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    code = GetLastSocketError();
    return false;
  }
  bool ok = true;
  code = 0;
  if (connect(fd, &info.Addr.Any, socklen_t(info.AddrLen)) != 0) {
    const int err = errno;
    // An interrupted connect goes on in the background just like one that answers EINPROGRESS, so
    // both wait for the socket to become writable instead of calling connect again.
    if (err != EINPROGRESS && err != EINTR) {
      code = err;
      ok = false;
    } else {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {abort.WakeHandle(), POLLIN, 0}};
      // Without a wake descriptor only the socket is polled, and an abort is noticed once that
      // poll ends.
      const nfds_t count = abort.WakeHandle() >= 0 ? 2 : 1;
      int rc;
      do {
        // The flag is read before each poll, so an abort that came earlier, or during an
        // interrupted wait, skips the wait; the 0 leads to the aborted branch below. The wait
        // itself has no limit: a connection time-out is kept by the thread that waits for the
        // connector, which aborts the job when it runs out.
        rc = abort.Aborted() ? 0 : poll(fds, count, -1);
      } while (rc < 0 && errno == EINTR);
      if (rc < 0) {
        code = GetLastSocketError();
        ok = false;
      } else if (abort.Aborted() || (count == 2 && fds[1].revents != 0)) {
        ok = false;
      } else {
        int err2 = 0;
        socklen_t len = sizeof(err2);
        // A writable socket only says that the connect has ended. A refused connection gets here
        // too, and SO_ERROR then holds ECONNREFUSED; 0 means connected.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err2, &len) != 0) err2 = errno;
        if (err2 != 0) {
          code = err2;
          ok = false;
        }
      }
    }
  }
  // Reads and writes need the original mode back: on a non-blocking socket EAGAIN would mean
  // "nothing yet", while ReadNoWait and WriteNoWait take it for a time-out when one is set. The
  // error code was saved before this call, which may change errno.
  fcntl(fd, F_SETFL, flags);
  return ok;
}

// Resolves, creates, then connects or binds, and stops at the first step that fails. It may leave
// the socket open on failure; CreateConnection, its caller, closes it.
bool OpenConnection(const AnsiString& host, Integer port, TIPVersion ipVersion, bool connectMode,
                    TConnectAbort& abort, TUniqueSocket& socket, TSockAddr& address,
                    AnsiString& text, Int32& code) {
  TAddressInfo info;
  if (GetHostAddress(host, ipVersion, info) != 0) {
    code = GetLastSocketError();
    text = Format(sunknownhost, {host, code, code});
    return false;
  }
  // The name lookup isn't given the abort and can't be woken by it, so the flag is read as soon as
  // the lookup returns.
  if (abort.Aborted()) {
    text = ssocketaborted;
    return false;
  }
  if (!socket) {
    socket.Reset(CreateSocket(info.Family, SOCK_STREAM, IPPROTO_TCP));
    if (!socket) {
      code = GetLastSocketError();
      text = Format(scannotcreatesocket, {SysErrorMessage(code), code, code});
      return false;
    }
    SetSocketKeepAlive(socket.Get(), true);
  }
  if (abort.Aborted()) {
    text = ssocketaborted;
    return false;
  }
  // The port goes into the address in network byte order: 443 is 0x01BB and is stored as the bytes
  // 01 BB. IPv4 and IPv6 addresses keep it in different members, hence the choice by family.
  const uint16_t netPort = htons(static_cast<uint16_t>(port));
  if (info.Family == AF_INET6)
    info.Addr.In6.sin6_port = netPort;
  else
    info.Addr.In4.sin_port = netPort;
  if (connectMode) {
    if (!ConnectSocket(socket.Get(), info, abort, code)) {
      if (abort.Aborted())
        text = ssocketaborted;
      else
        text = Format(scannotconnect, {host, SysErrorMessage(code), code, code});
      return false;
    }
  } else {
    // Has to come before bind to have an effect. It lets a server bind its port again while
    // connections of an earlier run are still in TIME_WAIT.
    SetIntOption(socket.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
    if (bind(static_cast<int>(socket.Get()), &info.Addr.Any, socklen_t(info.AddrLen)) != 0) {
      code = GetLastSocketError();
      text = Format(scannotbind, {host, SysErrorMessage(code), code, code});
      return false;
    }
  }
  // This is the address that was asked for. After a bind to port 0 it still says 0;
  // GetLocalSockAddr gets the port the system chose.
  address = info.Addr;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TConnectAbort

TConnectAbort::TConnectAbort() : WakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TConnectAbort::Abort() {
  // The flag goes up before the descriptor is written, so a connect woken by the descriptor finds
  // the flag set.
  AbortFlag.store(true);
  if (WakeFd) {
    const uint64_t one = 1;
    // An eventfd takes exactly eight bytes. Nothing here reads the counter back, so the descriptor
    // stays readable and a wait that starts later ends at once. The result can be ignored because
    // the flag is set already.
    [[maybe_unused]] const ssize_t n = write(WakeFd.Get(), &one, sizeof(one));
  }
}

// ---------------------------------------------------------------------------------------------
// Free routines

AnsiString GetLocalHostName() {
  utsname name{};
  if (uname(&name) != 0) return AnsiString();
  return AnsiString(name.nodename);
}

// ---------------------------------------------------------------------------------------------
// TNyVioTcp

TNyVioTcp::TNyVioTcp() = default;

TNyVioTcp::TNyVioTcp(const TProxyOptions* proxyOptions, AnsiString userAgent, AnsiString hostname,
                     Integer port, TIPVersion ipVersion)
    : TNyVioSocket(std::move(hostname), port, ipVersion), UserAgent(std::move(userAgent)) {
  if (proxyOptions) ProxyOptions.Assign(proxyOptions);
}

// A running connector isn't waited for. It holds its own reference to the job, finds itself
// detached and closes its own socket.
TNyVioTcp::~TNyVioTcp() {
  try {
    AbortConnector();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  CloseForDestroy();
}

Integer TNyVioTcp::HasData() {
  if (!GetConnected()) throw SocketException(hxviosocket::ssocketnotconnected);
  return WaitForData(0) ? 1 : 0;
}

// Ask this after TryConnect, which may clear the proxy's host name.
bool TNyVioTcp::UsesProxy() const {
  return !ProxyOptions.Hostname.empty() || ProxyOptions.SystemProxyFound;
}

// First drops whatever an earlier connect left behind, then chooses where the TCP connection goes.
// In connect mode a system proxy comes first, then the given proxy, then the host itself: with
// host "a" and proxy "p" on port 8080 the socket is connected to p:8080, and Connect runs the
// handshake afterwards.
bool TNyVioTcp::TryConnect() {
  TNyVio::TryConnect();
  AbortConnector();
  {
    TLockGuard guard(SocketLock);
    LocalAddress.reset();
    RemoteAddress.reset();
  }
  ClearLastError();
  // Changes the stored host name, so the default stays for later connects.
  if (Hostname.empty()) Hostname = "localhost";

  AnsiString host;
  Integer port = 0;
  if (!ConnectMode) {
    host = BindAddress;
    port = BindPort;
  } else {
    // The HTTP client does its own proxy requests over this transport.
    if (ProxyOptions.IgnoreHttpProxy && ProxyOptions.SocksVersion == svNoSocks)
      ProxyOptions.Hostname.clear();
    AnsiString systemHost;
    Integer systemPort = 0;
    if (ProxyOptions.UseSystemSettings && ProxyOptions.GetSystemProxy(systemHost, systemPort)) {
      host = systemHost;
      port = systemPort;
    } else if (!ProxyOptions.Hostname.empty()) {
      host = ProxyOptions.Hostname;
      port = ProxyOptions.Port;
    } else {
      host = Hostname;
      port = Port;
    }
  }

  bool ok = false;
  try {
    ok = OpenTarget(host, port);
    // Has to follow OpenTarget, since the options are set on the socket that CollectConnect has
    // installed.
    if (ok) ApplySettings();
  } catch (...) {
    CloseSocket();
    throw;
  }
  if (!ok) CloseSocket();
  return ok;
}

// Both ways of connecting end in CollectConnect, so a time-out, an abort and a failure are sorted
// out in one place.
bool TNyVioTcp::OpenTarget(const AnsiString& host, Integer port) {
  auto job = std::make_shared<TConnectJob>();
  TUniqueSocket socket;
  {
    // A socket that is open already (bound for a given local address) is connected as it is;
    // the connect owns it until it delivers.
    TLockGuard guard(SocketLock);
    // The socket leaves the transport and the job is published under one lock. Another thread's
    // Close therefore finds either the socket or the pending job, never neither.
    socket = TakeSocket();
    PendingConnect = job;
  }
  AnsiString waitText;
  try {
    // Without a time-out the connect runs on this thread for as long as the system lets it, but
    // Close on another thread can still end it through the job.
    if (ConnectionTimeout <= 0) {
      TSockAddr address{};
      AnsiString text;
      Int32 code = 0;
      CreateConnection(host, port, IPVersion, ConnectMode, *job, socket, address, text, code);
      Deliver(*job, std::move(socket), address, std::move(text), code);
    } else {
      // The connector owns the socket from here; one that never starts closes it as it goes.
      auto connector =
          std::make_unique<TConnector>(job, host, port, IPVersion, ConnectMode, std::move(socket));
      // Has to be set before Start, because the thread may end before Start returns.
      connector->SetFreeOnTerminate(true);
      // If this raises, the unique_ptr still owns the connector and deletes it, and with it the
      // socket.
      connector->Start();
      (void)connector.release();  // frees itself when its thread ends
      // The time-out is in seconds and the wait in milliseconds, so 30 becomes 30000.
      const Int64 wait = std::min<Int64>(Int64(ConnectionTimeout) * 1000, MaxConnectWait);
      // The answer isn't used: CollectConnect looks at the job under its lock, so a result that
      // arrives just as the wait runs out is still taken.
      WaitForConnect(static_cast<UInt32>(wait), waitText);
    }
  } catch (...) {
    TLockGuard guard(SocketLock);
    // Another thread may have cleared the field or put a newer connect there meanwhile, so only
    // this call's own job is removed.
    if (PendingConnect == job) PendingConnect.reset();
    TLockGuard jobGuard(job->Lock);
    job->Attached = false;
    job->Abort();
    throw;
  }
  return CollectConnect(job, host, waitText);
}

bool TNyVioTcp::WaitForConnect(UInt32 milliseconds, AnsiString& text) {
  text.clear();
  std::shared_ptr<TConnectJob> job;
  {
    TLockGuard guard(SocketLock);
    // The copy keeps the job alive during the wait, which runs without SocketLock; AbortConnector
    // needs that lock to reach the job and end the wait.
    job = PendingConnect;
  }
  if (!job) return true;  // given up meanwhile
  return job->ConnectEvent.WaitFor(milliseconds) == wrSignaled;
}

bool TNyVioTcp::CollectConnect(const std::shared_ptr<TConnectJob>& job, const AnsiString& host,
                               const AnsiString& waitText) {
  // Held until the new socket is installed. AbortConnector on another thread thus either detaches
  // the job before this point or runs when the socket is already in place for the close that
  // follows.
  TLockGuard guard(SocketLock);
  if (PendingConnect == job) PendingConnect.reset();
  bool abandoned;
  bool delivered;
  TUniqueSocket socket;
  TSockAddr address{};
  AnsiString text;
  Int32 code = 0;
  {
    TLockGuard jobGuard(job->Lock);
    // A Close that began during the connect has released the handle already (or will, after
    // this lock): a socket opened now would outlive it.
    abandoned = !job->Attached || Closed.load();
    delivered = job->Delivered;
    // Cleared on every path: a connector that delivers after this closes its socket itself.
    job->Attached = false;
    if (delivered) {
      socket = std::move(job->Socket);
      address = job->Address;
      text = job->ErrorText;
      code = job->ErrorCode;
    } else {
      // Timed out or given up: the connector is woken and closes its own socket as it ends.
      job->Abort();
    }
  }
  if (abandoned) {
    socket.Reset();
    StoreLastError(ssocketaborted, 0);
    return false;
  }
  if (!delivered) {
    // Stored with code 0, unlike the reading and writing time-outs, which carry TimedOutErrorCode.
    StoreLastError(waitText.empty() ? Format(hxviotcp::sconnectiontimeout, {host}) : waitText, 0);
    return false;
  }
  if (!socket || !text.empty()) {
    socket.Reset();
    StoreLastError(text, code);
    return false;
  }
  SetSocket(std::move(socket));
  // After a bind this holds the bound address. GetLocalSockAddr and Accept need it to know the
  // length of the socket's address family.
  RemoteAddress = address;
  return true;
}

bool TNyVioTcp::CreateConnection(const AnsiString& host, Integer port, TIPVersion ipVersion,
                                 bool connectMode, TConnectAbort& abort, TUniqueSocket& socket,
                                 TSockAddr& address, AnsiString& errorText, Int32& errorCode) {
  errorText.clear();
  errorCode = 0;
  bool ok = false;
  try {
    ok = OpenConnection(host, port, ipVersion, connectMode, abort, socket, address, errorText,
                        errorCode);
  } catch (...) {
    socket.Reset();
    throw;
  }
  // Catches an abort that came after the last check in OpenConnection, for instance while a bind
  // or a connect that succeeded at once was running.
  if (ok && abort.Aborted()) {
    ok = false;
    errorText = ssocketaborted;
  }
  if (!ok) socket.Reset();
  return ok;
}

void TNyVioTcp::ApplySettings() {
  TLockGuard guard(SocketLock);
  const TSocketHandle handle = Socket.load();
  // Another thread may have closed the socket since it was installed; there is nothing to set
  // then.
  if (handle == InvalidSocketHandle) return;
  if (ConnectMode) SetSocketNoDelay(handle);
  // A send time-out of 0 and a buffer size equal to DefaultBufferSize leave the socket's own
  // values alone, while the receive time-out is set in any case.
  if (SendTimeout != 0) SetSocketSendTimeout(handle, SendTimeout);
  SetSocketReceiveTimeout(handle, ReceiveTimeout);
  if (SendBufferSize != DefaultBufferSize) SetSocketSendBufferSize(handle, SendBufferSize);
  if (ReceiveBufferSize != DefaultBufferSize) SetSocketReceiveBufferSize(handle, ReceiveBufferSize);
}

// With a proxy, TryConnect only reaches the proxy, and the handshake for the chosen SOCKS version
// opens the way to the host. Anything but SOCKS4 and SOCKS5 means an HTTP CONNECT.
void TNyVioTcp::Connect() {
  ConnectMode = true;
  if (!TryConnect()) {
    if (LastError.empty()) throw SocketException(sunknownsocketerror);
    throw SocketException(LastError, LastErrorCode);
  }
  if (!UsesProxy()) return;
  try {
    switch (ProxyOptions.SocksVersion) {
      case svSocks4:
        NegotiateSocks4();
        break;
      case svSocks5:
        NegotiateSocks5();
        break;
      default:
        SendHttpConnect();
        break;
    }
  } catch (...) {
    // The socket leads to the proxy and the handshake stopped part way, so it can't serve as a
    // connection to the host.
    CloseSocket();
    throw;
  }
}

void TNyVioTcp::Close() {
  // Goes first because a socket that is still connecting belongs to OpenTarget or its connector,
  // not to the transport, and the close below wouldn't find it.
  AbortConnector();
  TNyVioSocket::Close();
}

void TNyVioTcp::AbortConnector() {
  std::shared_ptr<TConnectJob> job;
  {
    TLockGuard guard(SocketLock);
    job = std::move(PendingConnect);
    PendingConnect.reset();
    if (!job) return;
    TLockGuard jobGuard(job->Lock);
    if (job->Attached) {
      job->Attached = false;
      job->Abort();
    }
  }
  // Signalled after both locks are released, so the woken thread doesn't run straight into them.
  // WaitForConnect then answers true, and CollectConnect sees from Attached that the connect was
  // given up.
  job->ConnectEvent.SetEvent();
}

void TNyVioTcp::CloseSocket() {
  // A connect on this thread or a connector in progress is given up with the socket.
  AbortConnector();
  TLockGuard guard(SocketLock);
  TNyVioSocket::CloseSocket();
  LocalAddress.reset();
  RemoteAddress.reset();
}

void TNyVioTcp::StoreTimedOut(const char* text, Integer seconds) {
  if (finalizing.load()) return;
  // The message gets milliseconds, so a limit of 30 s is passed to it as 30000.
  const Int64 milliseconds = std::min<Int64>(Int64(seconds) * 1000, MaxConnectWait);
  StoreLastError(Format(text, {milliseconds}), TimedOutErrorCode);
}

// Two limits run side by side and the nearer one sets the wait. With the deadline 10000 ms away
// and a receive time-out of 4 s, poll waits 4000 ms and the next round stores the receive
// time-out; with the deadline 2500 ms away it waits 2500 ms and the next round stores the
// deadline's.
bool TNyVioTcp::WaitWithinDeadline(TSocketHandle handle) {
  Integer limit = 0;
  const UInt64 deadline = GetReadDeadline(limit);
  if (deadline == 0) return true;
  const Integer receiveTimeout = GetReceiveTimeout();
  const UInt64 start = GetTickCount64();
  // Goes round again after an interrupted or an expired poll. What is left is worked out from the
  // clock each time, so signals can't stretch either limit.
  for (;;) {
    const UInt64 now = GetTickCount64();
    if (now >= deadline) {
      if (!finalizing.load()) StoreLastError(Format(sreadingtimedout, {limit}), TimedOutErrorCode);
      return false;
    }
    UInt64 wait = deadline - now;
    if (receiveTimeout > 0) {
      const UInt64 spent = now - start;
      const UInt64 each = UInt64(receiveTimeout) * 1000;
      if (spent >= each) {
        StoreTimedOut(sreadingtimedout, receiveTimeout);
        return false;
      }
      wait = std::min(wait, each - spent);
    }
    pollfd p{static_cast<int>(handle), POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(std::min<UInt64>(wait, MaxConnectWait)));
    // Readable, the end of the stream or a failure: the receive tells which.
    if (rc > 0 || (rc < 0 && errno != EINTR)) return true;
  }
}

Integer TNyVioTcp::ReadNoWait(void* buffer, Integer offset, Integer count) {
  const TSocketRef socket = UseSocket();
  if (!socket) throw SocketException(hxviosocket::ssocketnotconnected);
  ClearLastError();
  Byte* dest = static_cast<Byte*>(buffer) + offset;
  // A negative count is treated as 0, since turned into a size_t it would become a huge length.
  const size_t size = count > 0 ? size_t(count) : 0;
  // An empty read skips the wait, because it needs no data to arrive.
  if (size > 0 && !WaitWithinDeadline(socket->Get())) return 0;
  for (int attempt = 0;; ++attempt) {
    const ssize_t n = SocketRecv(socket->Get(), dest, size, 0);
    if (n > 0 || (n == 0 && size == 0)) return Integer(n);
    // Read at once, before another call can change errno.
    const Int32 code = n < 0 ? GetLastSocketError() : 0;
    // An abort or a close on another thread ends the read as a failure, not as the end of the
    // stream (the shutdown makes recv answer 0).
    if (GetAborted() || Socket.load() != socket->Get()) {
      if (!finalizing.load()) StoreLastError(ssocketaborted, ECONNABORTED);
      return 0;
    }
    // The peer has ended the stream: 0 is answered with LastError still clear, whereas the
    // failures store their reason.
    if (n == 0) return 0;
    // With a receive time-out set, EAGAIN is that time-out: retrying would make it last
    // several times as long.
    const bool retry = code == EINTR || (code == EAGAIN && GetReceiveTimeout() <= 0);
    if (retry && attempt < ReadRetries) {
      TThread::Sleep(ReadRetryPause);
      continue;
    }
    if ((code == EAGAIN || code == EWOULDBLOCK) && GetReceiveTimeout() > 0)
      StoreTimedOut(sreadingtimedout, GetReceiveTimeout());
    else if (!finalizing.load())
      StoreLastError(Format(serrorondatareading, {SysErrorMessage(code), code, code}), code);
    return 0;
  }
}

Integer TNyVioTcp::WriteNoWait(const void* buffer, Integer offset, Integer count) {
  const TSocketRef socket = UseSocket();
  if (!socket) throw SocketException(hxviosocket::ssocketnotconnected);
  ClearLastError();
  const Byte* source = static_cast<const Byte*>(buffer) + offset;
  // One send, which may take fewer bytes than asked; the answer tells how many went out.
  const ssize_t n = SocketSend(socket->Get(), source, count > 0 ? size_t(count) : 0, 0);
  if (n >= 0) return Integer(n);
  const Int32 code = GetLastSocketError();
  // SO_SNDTIMEO ends a send that could not go on in time with EAGAIN.
  if ((code == EAGAIN || code == EWOULDBLOCK) && GetSendTimeout() > 0)
    StoreTimedOut(swritingtimedout, GetSendTimeout());
  else if (!finalizing.load())
    StoreLastError(Format(serrorondatawriting, {SysErrorMessage(code), code, code}), code);
  return 0;
}

Integer TNyVioTcp::Write(const void* buffer, Integer offset, Integer count) {
  if (!GetConnected()) {
    StoreLastError(sinvaliddatawriting, 0);
    return 0;
  }
  return TNyVioSocket::Write(buffer, offset, count);
}

bool TNyVioTcp::TryBind() {
  if (GetConnected()) RaiseLastError(ssocketerror, 0);
  // The wildcard address accepts connections on every local interface; each IP version other than
  // ivIPv4 gets the IPv6 form.
  if (BindAddress.empty()) BindAddress = IPVersion == ivIPv4 ? "0.0.0.0" : "::";
  ConnectMode = false;
  try {
    const bool ok = TryConnect();
    // Put back on success, failure and exception alike; left false, it would make a later
    // TryConnect bind instead of connect.
    ConnectMode = true;
    return ok;
  } catch (...) {
    ConnectMode = true;
    throw;
  }
}

void TNyVioTcp::Bind() {
  if (TryBind()) return;
  if (LastError.empty()) throw SocketException(sunknownsocketerror);
  throw SocketException(LastError, LastErrorCode);
}

void TNyVioTcp::Listen(Integer backlog) {
  try {
    const TSocketRef socket = UseSocket();
    if (!socket) throw SocketException(hxviosocket::ssocketnotconnected);
    const TSocketHandle handle = socket->Get();
    linger value{};
    value.l_onoff = 1;
    value.l_linger = 5;
    setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_LINGER, &value, sizeof(value));
    // The exception raised below is caught by this method's own handler, so a failed listen closes
    // the socket before the caller hears of it.
    if (listen(static_cast<int>(handle), backlog) != 0) {
      const Int32 code = GetLastSocketError();
      RaiseLastError(Format(serroronlistening, {SysErrorMessage(code), code, code}), code);
    }
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TNyVioTcp::Accept(TSocketHandle& handle, TSockAddr& address) {
  const TSocketRef listener = UseSocket();
  if (!listener) throw SocketException(hxviosocket::ssocketnotconnected);
  socklen_t length;
  {
    TLockGuard guard(SocketLock);
    // The listener's bound address tells how much room the peer's address needs: 16 bytes for
    // IPv4, 28 for IPv6. The lock is released before accept4, which may block for a long time
    // while other threads need it.
    length = socklen_t(GetSockAddrLength(RemoteAddress ? &*RemoteAddress : nullptr));
  }
  TSockAddr peer{};
  // SOCK_CLOEXEC keeps the accepted socket out of programs this process starts.
  const int fd = accept4(static_cast<int>(listener->Get()), &peer.Any, &length, SOCK_CLOEXEC);
  if (fd < 0) {
    const Int32 code = GetLastSocketError();
    RaiseLastError(Format(serroronaccepting, {SysErrorMessage(code), code, code}), code);
  }
  // Written only on success. The handle is a plain number here, and the caller has to close it or
  // pass it to CreateAcceptedVio.
  handle = fd;
  address = peer;
}

std::unique_ptr<TNyVioTcp> TNyVioTcp::CreateAcceptedVio(TSocketHandle handle,
                                                        const TSockAddr& address) {
  // Wrapped before anything else, so the socket is closed even if creating the transport raises.
  TUniqueSocket socket(handle);
  auto vio = std::make_unique<TNyVioTcp>();
  // From here on the new transport owns the socket and closes it if anything fails.
  vio->IPVersion = IPVersion;
  {
    TLockGuard guard(vio->SocketLock);
    vio->SetSocket(std::move(socket));
    vio->RemoteAddress = address;
  }
  SetSocketNoDelay(handle);
  // Copies the listener's keep-alive setting. Reading it raises if the listener has been closed,
  // and the new transport then closes the accepted socket.
  vio->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, GetSocketOption(SOL_SOCKET, SO_KEEPALIVE));
  return vio;
}

void TNyVioTcp::Shutdown(Integer how) {
  TLockGuard guard(SocketLock);
  ShutdownSocket(Socket.load(), how);
}

Int32 TNyVioTcp::GetSocketOption(Integer level, Integer option) {
  // The handle is loaded and used under the lock, so CloseSocket on another thread can't close it
  // in between. Only options whose value is an int fit here.
  TLockGuard guard(SocketLock);
  const TSocketHandle handle = Socket.load();
  if (handle == InvalidSocketHandle) throw SocketException(hxviosocket::ssocketnotconnected);
  int value = 0;
  socklen_t length = sizeof(value);
  if (getsockopt(static_cast<int>(handle), level, option, &value, &length) != 0) {
    const Int32 code = GetLastSocketError();
    RaiseLastError(Format(serroronretrievingoptions, {SysErrorMessage(code), code, code}), code);
  }
  return value;
}

int TNyVioTcp::SetSocketOption(Integer level, Integer option, Int32 value) {
  TLockGuard guard(SocketLock);
  const TSocketHandle handle = Socket.load();
  if (handle == InvalidSocketHandle) throw SocketException(hxviosocket::ssocketnotconnected);
  // A failure is answered as -1 and not raised, unlike in GetSocketOption.
  return SetIntOption(handle, level, option, value);
}

TSockAddr TNyVioTcp::GetLocalSockAddr() {
  TLockGuard guard(SocketLock);
  // The system is asked once and the answer kept until CloseSocket or the next TryConnect drops
  // it.
  if (!LocalAddress && RemoteAddress) {
    TSockAddr local{};
    socklen_t length = socklen_t(GetSockAddrLength(&*RemoteAddress));
    if (getsockname(static_cast<int>(Socket.load()), &local.Any, &length) != 0) {
      const Int32 code = GetLastSocketError();
      throw SocketException(Format(ssocketerrwitherr, {code, code}), code);
    }
    LocalAddress = local;
  }
  if (!LocalAddress) throw SocketException(hxviosocket::ssocketnotconnected);
  return *LocalAddress;
}

TSockAddr TNyVioTcp::GetRemoteSockAddr() {
  TLockGuard guard(SocketLock);
  if (!RemoteAddress) throw SocketException(hxviosocket::ssocketnotconnected);
  return *RemoteAddress;
}

AnsiString TNyVioTcp::SockAddrToIP(const TSockAddr& address) {
  if (address.Any.sa_family == AF_INET6) {
    const Byte* b = address.In6.sin6_addr.s6_addr;
    AnsiString result;
    for (int i = 0; i < 8; ++i) {
      if (i > 0) result += ':';
      // Two bytes make one group, high byte first: 0D and B8 give 0x0DB8, written "0DB8". Leading
      // zeros stay, so the loopback address ends in "0001".
      result += Format("%.4X", {unsigned(b[2 * i] << 8 | b[2 * i + 1])});
    }
    return result;
  }
  if (address.Any.sa_family == AF_INET) return IPv4AddrToStr(address.In4.sin_addr.s_addr);
  throw SocketException(sunknownsocketerror);
}

Integer TNyVioTcp::SockAddrToPort(const TSockAddr& address) {
  // Turns network byte order back: the stored bytes 01 BB give 443 on any machine.
  if (address.Any.sa_family == AF_INET6) return ntohs(address.In6.sin6_port);
  if (address.Any.sa_family == AF_INET) return ntohs(address.In4.sin_port);
  throw SocketException(sunknownsocketerror);
}
