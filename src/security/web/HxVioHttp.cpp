// Module HxVioHttp: the HTTP tunnel transport.

#include "security/web/HxVioHttp.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/CLRClasses_Cancellation.h"
#include "crypto/NyRNG.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxUtils.h"
#include "security/tls/HxSecureSocket.h"

// Carries the byte stream of a connection to a target host as HTTP requests to a script, each
// request marked with its action letter in the query. Connect keeps one request running on a
// thread of its own and sends test requests until one answers with a handle and an idle time;
// BuildRequest then puts the handle into the URL of later requests. Reads, writes, waits and
// closing are separate exchanges, and a timer thread sends one when the tunnel has been idle.
// PendingLock guards the partly read answer and the stored timer error, ActiveLock the exchanges
// that Abort must reach, and Lock the timer.
NY_CLASS_IMPL(TNyVioHttp, TNyVio)

using namespace hxviohttp;

using TLockGuard = std::lock_guard<TCriticalSection>;

// ---------------------------------------------------------------------------------------------
// Threads

// Runs the connect request while the caller tests the tunnel; freeing it aborts the request and
// waits for the thread.
class THttpConnector : public TThread {
 public:
  THttpConnector(std::function<void()> run, std::function<void()> abort)
      : run_(std::move(run)), abort_(std::move(abort)) {
    // Started in the body, when run_ and abort_ are already set, because Execute may begin at
    // once.
    Start();
  }
  ~THttpConnector() override {
    try {
      abort_();
    } catch (...) {
      // A destructor has no caller to tell.
    }
    // Execute uses run_, so the thread must have ended before the members go.
    WaitFor();
  }

 protected:
  void Execute() override {
    try {
      run_();
    } catch (...) {
      // The caller learns the outcome from the request's status.
    }
  }

 private:
  std::function<void()> run_;
  std::function<void()> abort_;
};

// Calls its callback once the tunnel has been idle for about an interval. The wait is cut into
// tenths so that fresh activity is noticed; Terminate wakes it at once.
class TTimerThread : public TThread {
 public:
  TTimerThread(UInt32 interval, const std::atomic<UInt32>& lastActivity,
               std::function<void()> callback)
      : interval_(std::max<UInt32>(interval, 1)),
        lastActivity_(lastActivity),
        callback_(std::move(callback)) {
    Start();
  }
  ~TTimerThread() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    // For an interval of 45000 ms the step is 4500, so the callback runs once the idle time
    // reaches 40500 ms, a little before the interval is over.
    const UInt32 step = std::max<UInt32>(interval_ / 10, 1);
    while (!Terminated()) {
      // Unsigned subtraction gives the right idle time even when the 32-bit tick count has wrapped
      // between the two readings.
      const UInt32 idle = GetTickCount() - lastActivity_.load();
      if (UInt64(idle) + step >= interval_) {
        try {
          callback_();
        } catch (...) {
          // The timer thread has no caller to tell; the next tick tries again.
        }
        // Looping without a wait relies on the callback renewing the activity time, as
        // KeepAliveTick does on its normal paths; a callback that left it alone would be called
        // again at once.
        continue;
      }
      // idle is below interval_ here, so the subtraction cannot wrap.
      wake_.WaitFor(std::min<UInt32>(step, interval_ - idle));
    }
  }
  // Without this the destructor would wait for up to a tenth of the interval.
  void TerminatedSet() override { wake_.SetEvent(); }

 private:
  const UInt32 interval_;
  const std::atomic<UInt32>& lastActivity_;  // the transport's, which outlives the thread
  std::function<void()> callback_;
  TEvent wake_{false, false};
};

// An exchange in progress, known to Abort while it runs.
class TActiveExchange {
 public:
  TActiveExchange(TNyVioHttp& vio, THxHttpWebRequest* request, THxHttpWebResponse* response,
                  char action)
      : vio_(vio), request_(request), response_(response) {
    vio_.Register(request_, response_, TNyVioHttp::PhaseOf(action));
  }
  ~TActiveExchange() { vio_.Unregister(request_, response_); }
  TActiveExchange(const TActiveExchange&) = delete;
  TActiveExchange& operator=(const TActiveExchange&) = delete;

 private:
  TNyVioHttp& vio_;
  THxHttpWebRequest* request_;
  THxHttpWebResponse* response_;
};

namespace {

constexpr int ConnectAttempts = 3;
constexpr Integer WaitPollSeconds = 15;
constexpr Integer KeepAliveSeconds = 30;
constexpr Integer CloseSeconds = 1;
// The pause after a failed test or poll, so that a script that fails at once is not flooded.
constexpr UInt32 RetryPauseMs = 100;

// Two numbers below 1,000,000 from the shared generator, joined by "_".
AnsiString MakeConnectionId() {
  const IHxRandomRef random = SharedRandom();
  if (!random) throw Exception("The random generator is not available");
  UInt32 numbers[2];
  random->Random(numbers, sizeof numbers);
  return Format("%d_%d",
                {static_cast<int>(numbers[0] % 1000000), static_cast<int>(numbers[1] % 1000000)});
}

// For action c, host db, port 3306 and id 12_34 the result is "?a=c&s=db&p=3306&id=12_34". Host
// and id are percent-encoded so that characters such as & cannot split the query.
AnsiString TargetQuery(char action, const AnsiString& host, Integer port, const AnsiString& id) {
  return Format("?a=%s&s=%s&p=%d&id=%s",
                {AnsiString(1, action), PercentEncode(host), port, PercentEncode(id)});
}

// Accepts digits with an optional leading minus; an empty text, a lone minus and a plus sign are
// refused.
bool IsDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return IsAsciiDigit(c); });
}

// Surrounding blanks are allowed, so a line that ends in a carriage return still parses. A number
// that does not fit 32 bits gives false.
bool ParseDecimal(std::string_view text, Int32& value) {
  const AnsiString trimmed = Trim(text);
  return IsDecimal(trimmed) && TryStrToInt(trimmed, value);
}

// Up to count bytes of the body, fewer only at its end.
AnsiString ReadText(THxHttpWebResponse& response, Integer count) {
  AnsiString text(static_cast<size_t>(count), '\0');
  Integer got = 0;
  while (got < count) {
    const Integer n = response.Read(text.data(), got, count - got);
    if (n <= 0) break;
    got += n;
  }
  text.resize(static_cast<size_t>(got));
  return text;
}

// A copy of the kind the tunnel reports, without what only the original exchange knew.
std::unique_ptr<Exception> CopyForLater(const Exception& e) {
  if (dynamic_cast<const SocketException*>(&e)) return std::make_unique<SocketException>(e.Message);
  if (dynamic_cast<const HttpException*>(&e)) return std::make_unique<HttpException>(e.Message);
  return std::make_unique<Exception>(e.Message);
}

std::unique_ptr<TNyVio> CreateHttpTransport(const THttpOptions* HttpOptions,
                                            const TProxyOptions* ProxyOptions,
                                            const AnsiString& Hostname, Integer Port,
                                            TIPVersion IPVersion) {
  return std::make_unique<TNyVioHttp>(nullptr, HttpOptions, ProxyOptions, Hostname, Port,
                                      IPVersion);
}

// Constructing this static object registers the factory during program start, without a call from
// elsewhere.
struct THxVioHttpModule {
  THxVioHttpModule() { HxVioHttpInit(); }
} HxVioHttpModule;

}  // namespace

void HxVioHttpInit() {
  SetHttpTransportFactory(CreateHttpTransport);
}

// ---------------------------------------------------------------------------------------------
// TNyVioHttp

TNyVioHttp::TNyVioHttp(TObject* owner, const THttpOptions* httpOptions,
                       const TProxyOptions* proxyOptions, const AnsiString& hostname, Integer port,
                       TIPVersion ipVersion)
    : Owner(owner), Hostname(hostname), Port(port), IPVersion(ipVersion) {
  if (httpOptions) HttpOptions.Assign(httpOptions);
  if (proxyOptions) ProxyOptions.Assign(proxyOptions);
  ConnectionId = MakeConnectionId();
  ScriptUrl = Trim(HttpOptions.Url);
  const std::string_view url = ScriptUrl;
  // The query is appended directly, so a URL that names a folder needs its slash: "tunnel" becomes
  // "tunnel/", and the connect URL goes on with "?a=c".
  if (!url.ends_with('/') && !url.ends_with(".php")) ScriptUrl += '/';
  // Both URLs are fixed here, after ConnectionId and ScriptUrl are ready; a later change of
  // Hostname or Port does not reach them. The shared id is what ties a test to its connect
  // request.
  ConnectUrl = ScriptUrl + TargetQuery('c', Hostname, Port, ConnectionId);
  TestUrl = ScriptUrl + TargetQuery('t', Hostname, Port, ConnectionId);
  Closed = true;
}

TNyVioHttp::~TNyVioHttp() {
  CloseForDestroy();
}

void TNyVioHttp::SetIPVersion(TIPVersion value) {
  if (!Closed) throw SocketException(scannotchangeipversion);
  IPVersion = value;
}

std::unique_ptr<THxHttpWebRequest> TNyVioHttp::BuildRequest(const AnsiString& base, char action,
                                                            THxRequestMethod method) const {
  AnsiString url = base;
  // ConnectUrl and TestUrl already contain their query with the action; the other actions start
  // from the bare ScriptUrl and get it here, as in "?a=r&port=5".
  if (action != 'c' && action != 't') url += AnsiString("?a=") + action;
  // The "port" parameter carries the handle that the script gave, not the target's port, which
  // TargetQuery sends as "p". Until a test has succeeded it is 0.
  url += "&port=" + IntToStr(Handle.load());
  auto request = std::make_unique<THxHttpWebRequest>(url);
  request->SetMethod(method);
  request->SetIPVersion(IPVersion);
  request->SetReadWriteTimeout(ReceiveTimeout);
  request->SetContentType("application/octet-stream");
  // Successive reads use the same URL, so a cached answer would hand out old data again.
  request->CachePolicy().Level = clNoCacheNoStore;
  // A script behind https is checked as any server is, unless its owner trusts it outright.
  THxSSLClientOptions& ssl = request->SSLOptions();
  ssl.IgnoreServerCertificateValidity = HttpOptions.TrustServerCertificate;
  ssl.IgnoreServerCertificateConstraints = HttpOptions.TrustServerCertificate;
  ssl.TrustServerCertificate = HttpOptions.TrustServerCertificate;
  THxNetworkCredential& credentials = request->Credentials();
  credentials.UserName = HttpOptions.Username;
  credentials.Password = HttpOptions.Password;
  credentials.Token = HttpOptions.Token;
  credentials.AuthenticationType =
      HttpOptions.AuthenticationType == atBearerToken ? watBearerToken : watBasic;
  THxWebProxy& proxy = request->Proxy();
  proxy.Address = ProxyOptions.Hostname;
  proxy.Port = ProxyOptions.Port;
  proxy.GetCredentials().UserName = ProxyOptions.Username;
  proxy.GetCredentials().Password = ProxyOptions.Password;
  proxy.UseSystemSettings = ProxyOptions.UseSystemSettings;
  return request;
}

// Consumes the three-byte flag that opens an answer and returns only for "OK:", leaving the body
// at the first byte after it. "ER:" raises the script's own text, or a general message if there is
// none; another flag becomes part of the message. At most 1024 bytes of text are taken.
void TNyVioHttp::CheckScriptResponse(THxHttpWebResponse& response) {
  const AnsiString flag = ReadText(response, 3);
  if (flag.size() < 3) throw HttpException(sinvalidflag);
  if (SameText(flag, "OK:")) return;
  AnsiString message = flag == "ER:" ? AnsiString() : sscriptunknownerror + flag;
  message += ReadText(response, 1024);
  throw HttpException(message.empty() ? AnsiString(sscriptreportederror) : message);
}

// Expects the handle on the first line and the script's idle limit in seconds on the second;
// further lines are ignored. On false the output parameters are untouched.
bool TNyVioHttp::ParseConnectAnswer(std::string_view text, Integer receiveTimeout, Int32& handle,
                                    Integer& keepAliveMs) {
  if (text.size() < 4) return false;
  const size_t end1 = text.find('\n');
  const std::string_view first = text.substr(0, end1);
  const std::string_view rest =
      end1 == std::string_view::npos ? std::string_view() : text.substr(end1 + 1);
  const std::string_view second = rest.substr(0, rest.find('\n'));
  Int32 number, seconds;
  if (!ParseDecimal(first, number) || !ParseDecimal(second, seconds)) return false;
  const Int64 margin = receiveTimeout > 0 ? receiveTimeout : 7;
  // Keeps the timer ahead of the script's limit by the margin, or at half the limit if that is too
  // short. With a margin of 15, a limit of 60 gives 45 s and a limit of 20 gives 10 s; zero or a
  // negative limit ends up as 1 s.
  Int64 interval = 2 * margin < seconds ? seconds - margin : seconds / 2;
  if (interval <= 0) interval = 1;
  handle = number;
  // From 2147484 seconds on, the product would exceed a 32-bit integer, so the interval stops at
  // the largest value.
  keepAliveMs = interval >= 2147484 ? 2147483647 : static_cast<Integer>(interval * 1000);
  return true;
}

void TNyVioHttp::ParseConnectResponse(THxHttpWebResponse& response) {
  Int32 handle;
  Integer interval;
  if (!ParseConnectAnswer(ReadText(response, 64), ReceiveTimeout, handle, interval))
    throw HttpException(sinvalidconnectresponse);
  // Stored only after the whole answer has parsed, so a malformed one changes neither field.
  Handle = handle;
  KeepAliveInterval = interval;
}

// Raises the error that KeepAliveTick left behind. It is moved out first, so it is reported once,
// and raised after the lock is released.
void TNyVioHttp::CheckPendingError() {
  std::unique_ptr<Exception> error;
  {
    TLockGuard guard(PendingLock);
    error = std::move(PendingError);
  }
  if (error) error->Raise();
}

// Sends a GET and returns the answer with its flag already checked and consumed. A negative
// timeout keeps the ReceiveTimeout set by BuildRequest; zero or more replaces it, in seconds.
std::unique_ptr<THxHttpWebResponse> TNyVioHttp::SendScriptRequest(const AnsiString& base,
                                                                  char action,
                                                                  bool checkPendingError,
                                                                  Integer timeout) {
  if (checkPendingError) CheckPendingError();
  std::unique_ptr<THxHttpWebRequest> request = BuildRequest(base, action, rmGET);
  if (timeout >= 0) request->SetReadWriteTimeout(timeout);
  std::unique_ptr<THxHttpWebResponse> response;
  {
    // The request is registered while it waits for the answer, then the response while its flag is
    // read. An abort that falls between the two is caught by Register, which checks the state
    // again.
    TActiveExchange active(*this, request.get(), nullptr, action);
    response = request->GetResponse();
  }
  TActiveExchange active(*this, nullptr, response.get(), action);
  CheckScriptResponse(*response);
  return response;
}

void TNyVioHttp::Register(THxHttpWebRequest* request, THxHttpWebResponse* response,
                          TExchangePhase phase) {
  // The state is checked under the same lock as the lists: an exchange is either listed in time
  // for Abort to find it, or it sees the flag here and is aborted at once.
  TLockGuard guard(ActiveLock);
  if (request) ActiveRequests.push_back(request);
  if (response) ActiveResponses.push_back(response);
  // Close sets Closed and Abort sets ConnectCanceled before they take ActiveLock.
  const bool late = (phase == epOpen && Closed) || (phase == epConnect && ConnectCanceled);
  if (!late) return;
  if (request) request->Abort();
  if (response) response->Abort();
}

void TNyVioHttp::Unregister(THxHttpWebRequest* request, THxHttpWebResponse* response) {
  TLockGuard guard(ActiveLock);
  if (request) std::erase(ActiveRequests, request);
  if (response) std::erase(ActiveResponses, response);
}

void TNyVioHttp::Abort() {
  ConnectCanceled = true;
  // Held during the calls, so that no exchange can unregister and free its object while it is
  // being aborted.
  TLockGuard guard(ActiveLock);
  for (THxHttpWebRequest* request : ActiveRequests) request->Abort();
  for (THxHttpWebResponse* response : ActiveResponses) response->Abort();
}

void TNyVioHttp::Connect() {
  {
    TLockGuard guard(Lock);
    // Connecting again needs a close first, which takes the timer away.
    NY_ASSERT(!KeepAliveTimer, "NyVioHttp");
  }
  TNyVio::TryConnect();
  // The tunnel counts as open only once an attempt has succeeded.
  Closed = true;
  ConnectCanceled = false;
  Handle = 0;
  LastError.clear();
  LastErrorCode = 0;
  // Zero means no limit on an attempt. The limit counts from the start of each attempt, so with 15
  // seconds three attempts can take about 45.
  const UInt64 timeoutMs = ConnectionTimeout > 0 ? UInt64(ConnectionTimeout) * 1000 : 0;
  // The single test request still needs a limit when ConnectionTimeout is 0, and gets 1 second.
  const Integer testTimeout = std::max<Integer>(ConnectionTimeout, 1);
  bool connected = false;
  AnsiString errorText;
  try {
    for (int attempt = 0; attempt < ConnectAttempts && !connected && !ConnectCanceled; ++attempt) {
      // A request of its own for every attempt: the abort that ended the previous one stays
      // with that request.
      std::unique_ptr<THxHttpWebRequest> request = BuildRequest(ConnectUrl, 'c', rmGET);
      THxHttpWebRequest* connectRequest = request.get();
      if (ConnectionTimeout > 0)
        connectRequest->SetReadWriteTimeout(ConnectionTimeout);
      else if (connectRequest->GetReadWriteTimeout() == 0)
        connectRequest->SetReadWriteTimeout(30);
      connectRequest->OnConnected = [this](TObject*) { ConnectedEvent.SetEvent(); };
      // An event left set by the previous attempt would end the wait below before this request has
      // connected.
      ConnectedEvent.ResetEvent();
      TActiveExchange active(*this, connectRequest, nullptr, 'c');
      const UInt64 start = GetTickCount64();
      {
        // Its scope ends before the request is freed, as the thread uses the plain pointer.
        // Leaving the scope aborts the connect request after a successful test as well, so the
        // open tunnel does not depend on it.
        THttpConnector connector(
            [this, connectRequest] {
              try {
                connectRequest->GetResponse().reset();
              } catch (...) {
                connectRequest->Disconnect();
                // Set on failure too, since OnConnected may not have fired and the waiting loop
                // would not end.
                ConnectedEvent.SetEvent();
                throw;
              }
              connectRequest->Disconnect();
              ConnectedEvent.SetEvent();
            },
            [connectRequest] { connectRequest->Abort(); });
        // Tests begin only once the connect request has its connection or has ended. The short
        // wait lets a cancel be noticed within about 50 ms, and the time spent here counts towards
        // the attempt's limit.
        while (ConnectedEvent.WaitFor(50) != wrSignaled && !ConnectCanceled) {
        }
        while (!ConnectCanceled && (timeoutMs == 0 || GetTickCount64() - start < timeoutMs)) {
          try {
            std::unique_ptr<THxHttpWebResponse> response =
                SendScriptRequest(TestUrl, 't', true, testTimeout);
            ParseConnectResponse(*response);
            connected = true;
            break;
          } catch (const Exception&) {
            // The script may not have opened the target yet.
          }
          // Once the connect request has ended, more tests in this attempt are pointless; the
          // outer loop starts a new one. Its status text is kept for the final message, except for
          // an OK status, which explains nothing.
          if (connector.Finished()) {
            errorText = connectRequest->StatusCode() == scOK ? AnsiString()
                                                             : connectRequest->StatusDescription();
            break;
          }
          TThread::Sleep(RetryPauseMs);
        }
      }
    }
  } catch (const Exception& e) {
    LastError = e.Message;
    throw;
  }
  if (connected && !ConnectCanceled) {
    TLockGuard guard(Lock);
    // Tells FreeHandle that the script holds a target connection which must be released.
    TunnelOpen = true;
    Closed = false;
    // Must come before the timer starts, or the idle time would be counted from an old activity
    // and the first tick could come at once.
    Touch();
    KeepAliveTimer = std::make_unique<TTimerThread>(static_cast<UInt32>(KeepAliveInterval),
                                                    LastActivity, [this] { KeepAliveTick(); });
    return;
  }
  if (connected) {
    // Closed while the last test answered: the script lets the target go.
    TunnelOpen = true;
    FreeHandle();
    errorText = SOperationCanceled;
  } else if (ConnectCanceled && errorText.empty()) {
    errorText = SOperationCanceled;
  }
  AnsiString message = scannotestablish;
  if (!errorText.empty()) message += ": " + errorText;
  LastError = message;
  throw HttpException(message);
}

void TNyVioHttp::Close() {
  // A connect in progress gives up; the base close below does nothing more while closed.
  if (Closed) Abort();
  TNyVio::Close();
}

void TNyVioHttp::FreeHandle() {
  std::unique_ptr<TTimerThread> timer;
  {
    TLockGuard guard(Lock);
    // Taken out under Lock but freed after it is released, because freeing waits for the timer
    // thread and would hold up others that need the lock.
    timer = std::move(KeepAliveTimer);
  }
  // The timer's request was aborted with the others; it ends at once.
  timer.reset();
  // The exchange lets only one caller send the closing request, however often this runs.
  if (TunnelOpen.exchange(false)) {
    try {
      // Stored errors are not checked, so an earlier keep-alive failure does not stop the script
      // from being told; the short timeout bounds the delay of closing.
      SendScriptRequest(ScriptUrl, 'x', false, CloseSeconds).reset();
    } catch (...) {
      // The script drops the target connection by itself in time.
    }
  }
  FreeConnectionState();
}

void TNyVioHttp::FreeConnectionState() {
  // The locals are destroyed after the inner block, so the error and the response are freed
  // without holding PendingLock.
  std::unique_ptr<Exception> error;
  std::unique_ptr<THxHttpWebResponse> response;
  {
    TLockGuard guard(PendingLock);
    error = std::move(PendingError);
    response = std::move(PendingResponse);
  }
}

std::unique_ptr<THxHttpWebResponse> TNyVioHttp::TakePending() {
  TLockGuard guard(PendingLock);
  return std::move(PendingResponse);
}

Integer TNyVioHttp::ReadBody(THxHttpWebResponse& response, Byte* dest, Integer count) {
  Integer got = 0;
  while (got < count) {
    const Integer n = response.Read(dest, got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// Serves the kept answer first and asks the script only when that has nothing left, so it may
// return fewer bytes than count. Failures are not raised: they go to LastError, with LastErrorCode
// set only for socket errors.
Integer TNyVioHttp::ReadNoWait(void* buffer, Integer offset, Integer count) {
  if (Closed || count <= 0) return 0;
  LastError.clear();
  LastErrorCode = 0;
  Byte* dest = static_cast<Byte*>(buffer) + offset;
  Integer got = 0;
  try {
    std::unique_ptr<THxHttpWebResponse> response = TakePending();
    if (response) {
      TActiveExchange active(*this, nullptr, response.get(), 'r');
      got = ReadBody(*response, dest, count);
      // A kept answer that has nothing left makes way for a new read.
      if (got == 0) response.reset();
    }
    if (!response) {
      // A stored timer error surfaces here, and so only after the kept data has been used up.
      response = SendScriptRequest(ScriptUrl, 'r', true, -1);
      Touch();
      TActiveExchange active(*this, nullptr, response.get(), 'r');
      got = ReadBody(*response, dest, count);
    }
    // Only a full buffer can leave part of the body unread; the rest waits for the next call.
    if (got == count && response->HasMoreData(0)) {
      TLockGuard guard(PendingLock);
      // Checked under the lock with which FreeConnectionState empties the slot, so an answer
      // finished after closing is not kept.
      if (!Closed) PendingResponse = std::move(response);
    }
  } catch (const SocketException& e) {
    LastError = e.Message;
    LastErrorCode = e.ErrorCode;
  } catch (const std::exception& e) {
    LastError = e.what();
  }
  return got;
}

// Sends the data in pieces of at most MaxWriteSize, one POST each, and stops at the first failure.
// The result counts only pieces the script confirmed: if the second of three fails, it is the size
// of the first, with the reason in LastError.
Integer TNyVioHttp::WriteNoWait(const void* buffer, Integer offset, Integer count) {
  if (Closed || count <= 0) return 0;
  LastError.clear();
  LastErrorCode = 0;
  const Byte* source = static_cast<const Byte*>(buffer) + offset;
  Integer done = 0;
  try {
    while (done < count) {
      const Integer piece = std::min(count - done, MaxWriteSize);
      // Inside the try block, so a keep-alive failure is reported through LastError like a failed
      // write.
      CheckPendingError();
      std::unique_ptr<THxHttpWebRequest> request = BuildRequest(ScriptUrl, 'w', rmPOST);
      request->SetContentLength(piece);
      request->WriteBuffer(source + done, piece);
      std::unique_ptr<THxHttpWebResponse> response;
      {
        TActiveExchange active(*this, request.get(), nullptr, 'w');
        response = request->GetResponse();
      }
      {
        TActiveExchange active(*this, nullptr, response.get(), 'w');
        CheckScriptResponse(*response);
      }
      Touch();
      done += piece;
    }
  } catch (const SocketException& e) {
    LastError = e.Message;
    LastErrorCode = e.ErrorCode;
  } catch (const std::exception& e) {
    LastError = e.what();
  }
  return done;
}

// The timeout is in milliseconds: zero only looks for a kept answer, and a negative one waits
// until data comes or the tunnel closes. Failed polls are repeated, but an answer shorter than its
// flag raises HttpException.
bool TNyVioHttp::WaitForData(Integer timeout) {
  {
    TLockGuard guard(PendingLock);
    if (PendingResponse) return true;
  }
  if (timeout == 0) return false;
  const UInt64 deadline = timeout > 0 ? GetTickCount64() + UInt64(timeout) : 0;
  while (!Closed) {
    Integer pollSeconds = WaitPollSeconds;
    if (deadline) {
      const UInt64 now = GetTickCount64();
      if (now >= deadline) return false;
      // Rounds up to whole seconds between 1 and 15: 2500 ms left gives a poll of 3 s, and 40000
      // ms gives 15. A poll can therefore end slightly after the deadline.
      pollSeconds = static_cast<Integer>(
          std::clamp<UInt64>((deadline - now + 999) / 1000, 1, WaitPollSeconds));
    }
    bool failed = false;
    bool shortAnswer = false;
    try {
      std::unique_ptr<THxHttpWebRequest> request = BuildRequest(ScriptUrl, 's', rmGET);
      request->SetReadWriteTimeout(pollSeconds);
      std::unique_ptr<THxHttpWebResponse> response;
      {
        TActiveExchange active(*this, request.get(), nullptr, 's');
        response = request->GetResponse();
      }
      TActiveExchange active(*this, nullptr, response.get(), 's');
      const AnsiString flag = ReadText(*response, 3);
      if (SameText(flag, "OK:")) {
        Touch();
        return true;
      }
      // A complete flag other than "OK:" means no data yet, and the script is asked again.
      shortAnswer = flag.size() < 3;
    } catch (const Exception&) {
      failed = true;
    }
    // Raised outside the try block, whose handler would take it for a failed poll and repeat it.
    if (shortAnswer) throw HttpException(sinvalidflag);
    if (Closed) break;
    if (!failed) Touch();
    if (deadline && GetTickCount64() >= deadline) return false;
    if (failed) TThread::Sleep(RetryPauseMs);
  }
  // A closed tunnel counts as readable, so the caller goes on to read and gets 0 at once instead
  // of waiting.
  return true;
}

// Runs on the timer thread. The closed path renews the activity time as well, since the timer loop
// would otherwise call again without a pause.
void TNyVioHttp::KeepAliveTick() {
  if (Closed) {
    Touch();
    return;
  }
  try {
    // Stored errors are not checked, which leaves an earlier one for the next read or write.
    SendScriptRequest(ScriptUrl, 'l', false, KeepAliveSeconds).reset();
  } catch (const Exception& e) {
    // Nobody waits for the timer; the next read or write reports it.
    if (!Closed) {
      std::unique_ptr<Exception> copy = CopyForLater(e);
      TLockGuard guard(PendingLock);
      // A newer failure replaces one that has not been picked up yet.
      PendingError = std::move(copy);
    }
  }
  // Also after a failure, so that the next try comes about an interval later.
  Touch();
}
