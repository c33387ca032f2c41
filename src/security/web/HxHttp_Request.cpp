// THxHttpWebRequest: the exchange with its connection, tunnel, redirects, repeats and
// authentication.

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "rtl/SysUtils.h"
#include "security/foundation/HxVioSocket.h"
#include "security/keys/HxStorage.h"
#include "security/web/HxHttp.h"
#include "vio/NyVio.h"

NY_CLASS_IMPL(THxRequestCachePolicy, TPersistent)
NY_CLASS_IMPL(THxHttpWebRequest, TComponent)

namespace {

// Tells ExecuteRequest which methods may be sent again after the server might already have acted
// on them.
bool IsIdempotent(THxRequestMethod method) {
  return method != rmPOST && method != rmPATCH && method != rmCONNECT;
}

// WriteRequestHead calls SendRequestBody for these methods alone. Leaving out CONNECT keeps the
// body of the real request out of the tunnel handshake with the proxy.
bool HasBodyMethod(THxRequestMethod method) {
  switch (method) {
    case rmOPTIONS:
    case rmPOST:
    case rmPUT:
    case rmDELETE:
    case rmTRACE:
    case rmPATCH:
      return true;
    default:
      return false;
  }
}

// A stale idle connection is readable (its peer closed it); a few are tried before a new one.
constexpr int MaxStaleConnections = 4;

}  // namespace

void THxRequestCachePolicy::AssignTo(TPersistent* Dest) const {
  if (auto* d = dynamic_cast<THxRequestCachePolicy*>(Dest)) {
    d->Level = Level;
    return;
  }
  TPersistent::AssignTo(Dest);
}

THxHttpWebRequest::THxHttpWebRequest() {
  FCookies.Delimiter = ';';
}

THxHttpWebRequest::THxHttpWebRequest(std::string_view URL) : THxHttpWebRequest() {
  FRequestUri = Trim(URL);
  CurrentUrl = FRequestUri;
  FAsyncReading = true;
}

// The reference is taken under the lock but dropped after the lock is released, so tearing down
// the connection does not happen while RequestLock is held.
THxHttpWebRequest::~THxHttpWebRequest() {
  TRef<THxSecureConnection> c;
  {
    std::lock_guard<TCriticalSection> guard(RequestLock);
    c = std::move(Connection);
  }
}

void THxHttpWebRequest::SetSSLOptions(const THxSSLClientOptions& Value) {
  CheckNotExecuting();
  FSSLOptions.Assign(&Value);
}

// The request keeps its own copy, so the caller's object may go away afterwards. Null clears the
// stored session, and passing the stored object itself changes nothing.
void THxHttpWebRequest::SetSSLSession(const THxSSLSessionInfo* Value) {
  CheckNotExecuting();
  if (!Value) {
    FSSLSession.reset();
    return;
  }
  if (Value == FSSLSession.get()) return;
  if (!FSSLSession) FSSLSession = std::make_unique<THxSSLSessionInfo>();
  FSSLSession->Assign(Value);
}

// Copies the TLS session of another request's live connection, so that this request can offer it
// for resumption. The other request's lock is held until the copy is done; otherwise Disconnect
// there could take the connection away while its session is being read. Throws when the other
// request has no secure connection or no session.
void THxHttpWebRequest::AssignSSLSession(const THxHttpWebRequest& Other) {
  std::unique_lock<TCriticalSection> other(Other.RequestLock, std::defer_lock);
  if (&Other != this) other.lock();
  const THxSSLSessionInfo* session = Other.Connection && Other.Connection->GetIsSecure()
                                         ? Other.Connection->GetSessionInfo()
                                         : nullptr;
  if (!session) throw HttpException(hxhttp::srequestnotexecuted);
  if (session == FSSLSession.get()) return;
  if (!FSSLSession) FSSLSession = std::make_unique<THxSSLSessionInfo>();
  FSSLSession->Assign(session);
}

// The TLS options hold a plain pointer to the storage component. It is cleared when that component
// is removed, or it would point at a destroyed object.
void THxHttpWebRequest::Notification(TComponent* Component, TOperation Operation) {
  TComponent::Notification(Component, Operation);
  if (Operation == opRemove && Component != nullptr && Component == FSSLOptions.GetStorage())
    FSSLOptions.SetStorage(nullptr);
}

// Guards the setters: a request counts as executing from the moment OpenConnection stores
// Connection until Disconnect or ReleaseConnection takes it out. After a successful GetResponse
// the connection stays, so the properties remain locked while the response is read.
void THxHttpWebRequest::CheckNotExecuting() const {
  if (Connection) throw HttpException(hxhttp::srequestexecuted);
}

// The lock matters although the flag is atomic: Abort sets the flag and aborts the connection
// under the same lock, so this check cannot fall between the two steps.
void THxHttpWebRequest::CheckAborted() {
  std::lock_guard<TCriticalSection> guard(RequestLock);
  if (Aborted.load()) throw OperationCanceledException(SOperationCanceled);
}

// Meant to be called from another thread. Before a connection exists only the flag is set, and the
// next CheckAborted throws. ExecuteRequest tests the flag first and does not clear it, so an
// aborted request stays aborted.
void THxHttpWebRequest::Abort() {
  std::lock_guard<TCriticalSection> guard(RequestLock);
  Aborted = true;
  if (Connection) Connection->Abort();
}

// Taking the connection out under the lock and closing it afterwards keeps a concurrent Abort from
// waiting for the close. The buffered body is dropped too, so it must be written again before
// another POST.
void THxHttpWebRequest::Disconnect() {
  TRef<THxSecureConnection> c;
  {
    std::lock_guard<TCriticalSection> guard(RequestLock);
    c = std::move(Connection);
  }
  // A pooled connection belongs to its response until that gives it back.
  if (c && !ConnectionFromPool) c->CloseQuietly();
  c.Reset();
  ClearRequestBuffer();
}

// Ends one attempt, pooled or not, by closing its connection. The response is detached before the
// close so that it no longer refers to the connection. Unlike Disconnect it keeps the request
// buffer, which the next attempt sends again.
void THxHttpWebRequest::ReleaseConnection(THxHttpWebResponse* Response) {
  TRef<THxSecureConnection> c;
  {
    std::lock_guard<TCriticalSection> guard(RequestLock);
    c = std::move(Connection);
  }
  if (Response) Response->DetachConnection();
  if (c) c->CloseQuietly();
}

// ---------------------------------------------------------------------------------------------
// Properties

void THxHttpWebRequest::SetRequestUri(std::string_view Value) {
  CheckNotExecuting();
  FRequestUri = Trim(Value);
  CurrentUrl = FRequestUri;
}

// "binary" and chunked sending exclude each other. Here the conflict throws; SetSendChunked
// resolves it the other way, by replacing "binary" with "chunked".
void THxHttpWebRequest::SetTransferEncoding(std::string_view Value) {
  CheckNotExecuting();
  if (FSendChunked && SameText(Value, "binary")) throw ArgumentException(hxhttp::sbinarychunked);
  FTransferEncoding = AnsiString(Value);
}

void THxHttpWebRequest::SetSendChunked(bool Value) {
  CheckNotExecuting();
  FSendChunked = Value;
  if (Value && SameText(FTransferEncoding, "binary")) FTransferEncoding = "chunked";
}

void THxHttpWebRequest::SetKeepAlive(bool Value) {
  CheckNotExecuting();
  if (Value == FKeepAlive) return;
  FKeepAlive = Value;
  UpdateConnectionHeader();
}

void THxHttpWebRequest::SetReadWriteTimeout(Int32 Value) {
  CheckNotExecuting();
  FReadWriteTimeout = Value;
}

void THxHttpWebRequest::SetCachePolicy(const THxRequestCachePolicy& Value) {
  CheckNotExecuting();
  FCachePolicy.Assign(&Value);
}

void THxHttpWebRequest::SetCookies(const TStrings& Value) {
  CheckNotExecuting();
  FCookies.Assign(&Value);
}

void THxHttpWebRequest::SetCredentials(const THxNetworkCredential& Value) {
  CheckNotExecuting();
  FCredentials.Assign(&Value);
}

void THxHttpWebRequest::SetHeaders(const THxWebHeaderCollection& Value) {
  CheckNotExecuting();
  FHeaders.Clear();
  for (Integer i = 0; i < Value.GetCount(); ++i) FHeaders.Add(Value.GetKey(i), Value.GetValue(i));
}

void THxHttpWebRequest::SetProtocolVersion(const THxVersion& Value) {
  CheckNotExecuting();
  FProtocolVersion.Assign(&Value);
}

void THxHttpWebRequest::SetProxy(const THxWebProxy& Value) {
  CheckNotExecuting();
  FProxy.Assign(&Value);
}

// Rewrites the Connection tokens to match FKeepAlive: the opposite token is removed, the wanted
// one is added if absent, and other tokens the caller has put there are kept.
void THxHttpWebRequest::UpdateConnectionHeader() {
  AnsiString list;
  if (FKeepAlive) {
    THxHttpParser::ReplaceToken(list, FConnection, "close", "");
    // The second call gets a copy of list because list is also the string it writes to.
    if (!THxHttpParser::HasToken("keep-alive", list))
      THxHttpParser::ReplaceToken(list, AnsiString(list), "keep-alive", "keep-alive");
  } else {
    THxHttpParser::ReplaceToken(list, FConnection, "keep-alive", "");
    if (!THxHttpParser::HasToken("close", list))
      THxHttpParser::ReplaceToken(list, AnsiString(list), "close", "close");
  }
  FConnection = list;
}

// ---------------------------------------------------------------------------------------------
// The request buffer

void THxHttpWebRequest::WriteBuffer(const void* Buffer, Integer Count) {
  if (FSendChunked) throw HttpException(hxhttp::swritebufferedchunked);
  if (Count <= 0) return;
  const Byte* p = static_cast<const Byte*>(Buffer);
  RequestBuffer.insert(RequestBuffer.end(), p, p + Count);
}

void THxHttpWebRequest::WriteBuffer(const TBytes& Buffer, Integer Offset, Integer Count) {
  // The sum is formed in size_t, where two large Integers cannot overflow. With a 10-byte buffer,
  // offset 8 and count 2 pass, while offset 8 and count 3 throw.
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + Count > Buffer.size())
    throw ArgumentException(hxsecureconnection::sinvalidinputargs);
  WriteBuffer(Buffer.data() + Offset, Count);
}

// Replaces the buffered body, where WriteBuffer appends to it. Reading starts at the stream's
// current position and ends at the first read that returns nothing. FContentLength is not set
// here; a POST or PUT still needs it.
void THxHttpWebRequest::WriteStream(TStream* Stream) {
  if (FSendChunked) throw HttpException(hxhttp::swritebufferedchunked);
  ClearRequestBuffer();
  Byte chunk[16384];
  for (;;) {
    const Int64 n = Stream->Read(chunk, sizeof chunk);
    if (n <= 0) break;
    RequestBuffer.insert(RequestBuffer.end(), chunk, chunk + n);
  }
}

void THxHttpWebRequest::ClearRequestBuffer() {
  RequestBuffer.clear();
  RequestBufferReadPosition = 0;
}

// Reads back the body as it would be sent, which ends at FContentLength when that is set. With 100
// bytes buffered, a length of 60 and the position at 50, asking for 20 gives 10. At the end it
// returns S_OK with a count of zero.
HRESULT THxHttpWebRequest::Read(void* Buffer, UInt32 Count, UInt32* Done) {
  size_t end = RequestBuffer.size();
  if (FContentLength >= 0) end = std::min<UInt64>(end, static_cast<UInt64>(FContentLength));
  // The position may lie past the end if the content length was lowered after an earlier read;
  // without the clamp, end - start would wrap around.
  const size_t start = std::min(RequestBufferReadPosition, end);
  const size_t n = std::min<size_t>(Count, end - start);
  if (n > 0) std::memcpy(Buffer, RequestBuffer.data() + start, n);
  RequestBufferReadPosition = start + n;
  if (Done) *Done = static_cast<UInt32>(n);
  return S_OK;
}

HRESULT THxHttpWebRequest::Write(const void* Buffer, UInt32 Count, UInt32* Done) {
  // Set before anything can throw, so a failed write reports zero bytes.
  if (Done) *Done = 0;
  if (Count > 0x7FFFFFFF) throw ArgumentException(hxsecureconnection::sinvalidinputargs);
  WriteBuffer(Buffer, static_cast<Integer>(Count));
  if (Done) *Done = Count;
  return S_OK;
}

// Returns a copy cut to FContentLength; a length of -1 means not set and leaves the whole buffer.
TBytes THxHttpWebRequest::GetBuffer() const {
  TBytes copy = RequestBuffer;
  if (FContentLength >= 0 && static_cast<UInt64>(FContentLength) < copy.size())
    copy.resize(static_cast<size_t>(FContentLength));
  return copy;
}

void THxHttpWebRequest::WriteFormFields(const TStrings& Fields, const Encoding* Enc) {
  AnsiString text;
  for (int i = 0; i < Fields.Count(); ++i) {
    const AnsiString item = Fields.Strings(i);
    if (i > 0) text += '&';
    // Splitting at the first '=' keeps later ones in the value: "a=b=c" becomes name "a" and value
    // "b=c", whose '=' is then encoded. An item without '=' is encoded whole, as a bare name.
    const size_t eq = item.find('=');
    if (eq == AnsiString::npos) {
      text += THxHttpParser::UrlEncode(item, Enc);
    } else {
      text += THxHttpParser::UrlEncode(std::string_view(item).substr(0, eq), Enc) + "=" +
              THxHttpParser::UrlEncode(std::string_view(item).substr(eq + 1), Enc);
    }
  }
  WriteBuffer(text.data(), static_cast<Integer>(text.size()));
}

// ---------------------------------------------------------------------------------------------
// Writing

void THxHttpWebRequest::ValidateRequestBody() const {
  const char* verb = RequestMethodNames[FMethod];
  if ((FMethod == rmGET || FMethod == rmHEAD) && (FContentLength >= 0 || FSendChunked))
    throw HttpException(Format(hxhttp::scontentbodyverb, {verb}));
  if ((FMethod == rmPOST || FMethod == rmPUT) && FContentLength == -1 && !FSendChunked)
    throw HttpException(hxhttp::scontentlengthrequired);
  if (FSendChunked) {
    if (!FRequestStream && !OnGetNextChunkData) throw HttpException(hxhttp::srequeststreamrequired);
    if (!RequestBuffer.empty()) throw HttpException(hxhttp::sbufferedchunked);
  } else {
    if (FRequestStream) throw HttpException(hxhttp::srequeststreamnotallowed);
    // SendRequestBody reads FContentLength bytes straight from the buffer, so a shorter buffer
    // would be read past its end. A longer one is accepted and its tail is not sent.
    if (FContentLength > 0 && static_cast<UInt64>(FContentLength) > RequestBuffer.size())
      throw HttpException(hxhttp::scontentlengthnotwritten);
    // The header would announce chunk framing that the unchunked branch of SendRequestBody does
    // not write.
    if (FTransferEncoding == "chunked") throw HttpException(hxhttp::ssendchunkedrequired);
  }
}

AnsiString THxHttpWebRequest::GetRequestTarget() const {
  // The fragment stays with the client; blanks are percent-encoded.
  const AnsiString target = UrlPath + UrlDocument + UrlParams + UrlQuery;
  AnsiString out;
  out.reserve(target.size());
  for (char c : target) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

// UsedSystemProxy is known only after Connect, so OpenConnection asks this question after
// connecting, not while it fills in the parameters.
bool THxHttpWebRequest::UsesHttpProxy() const {
  return (!FProxy.Address.empty() || UsedSystemProxy) && FProxy.SocksVersion == svNoSocks;
}

// BytesSent grows after the write has succeeded and counts body bytes alone, not chunk framing.
// The event therefore sees the number of bytes sent before this piece, and can cancel by setting
// its last argument.
void THxHttpWebRequest::SendData(const void* Data, Integer Count, THxCancellationToken* Token) {
  if (BeforeSendData) {
    bool cancel = false;
    BeforeSendData(this, BytesSent, FContentLength, cancel);
    if (cancel) throw OperationCanceledException(hxhttp::sdatasendingcanceled);
  }
  Connection->Write(Data, 0, Count);
  BytesSent += Count;
  if (Token) Token->ThrowIfCancellationRequested();
}

void THxHttpWebRequest::SendRequestBody(THxCancellationToken* Token) {
  // Starting at zero lets a repeat, a redirect or an answer to a 401 send the buffered body again
  // from its beginning.
  BytesSent = 0;
  if (!FSendChunked) {
    while (BytesSent < FContentLength) {
      Int64 piece = FContentLength - BytesSent;
      // With a length of 40000 and a block size of 16384 the pieces are 16384, 16384 and 7232
      // bytes. Without a block size the body goes out in one piece.
      if (FSendBlockSize > 0) piece = std::min<Int64>(piece, FSendBlockSize);
      SendData(RequestBuffer.data() + BytesSent, static_cast<Integer>(piece), Token);
    }
    return;
  }
  // The chunk size is the block size if set, else the content length if positive, else 16384. A
  // known length thus travels as a single chunk when the source delivers it in one read.
  const Integer size = FSendBlockSize > 0 ? FSendBlockSize
                       : FContentLength > 0
                           ? static_cast<Integer>(std::min<Int64>(FContentLength, 0x7FFFFFFF))
                           : 16384;
  TBytes chunk(static_cast<size_t>(size));
  // An unknown length runs until the source has no more data; a known one also stops once that
  // many bytes are sent. A length of zero skips the loop and sends just the terminator.
  while (FContentLength == -1 || BytesSent < FContentLength) {
    const void* data = chunk.data();
    Int32 count = 0;
    if (FRequestStream) {
      const Int64 want =
          FContentLength == -1 ? size : std::min<Int64>(size, FContentLength - BytesSent);
      count = static_cast<Int32>(FRequestStream->Read(chunk.data(), want));
    } else {
      // The callback may point data at its own memory instead of filling the chunk buffer, which
      // is why data is what gets sent.
      OnGetNextChunkData(this, data, count);
    }
    // An empty chunk must not be written here: a chunk of size zero tells the server that the body
    // is over.
    if (count <= 0) break;
    // The size line is in hexadecimal and is followed by the data and a line break: 26 bytes are
    // announced as 1A.
    Connection->WriteLine(IntToHex(static_cast<UInt32>(count), 1));
    SendData(data, count, Token);
    Connection->Write("\r\n", 0, 2);
  }
  Connection->Write("0\r\n\r\n", 0, 5);
}

// Sends the request line, the headers and, if the method has one, the body. It works from FMethod,
// so OpenConnection can use it for the tunnel's CONNECT as well, whose target is host and port,
// such as "example.org:443".
void THxHttpWebRequest::WriteRequestHead(THxCancellationToken* Token) {
  if (FSendChunked && FTransferEncoding.empty()) FTransferEncoding = "chunked";
  const AnsiString target =
      FMethod == rmCONNECT ? UrlHost + ":" + IntToStr(EffectivePort) : GetRequestTarget();
  const AnsiString head = AnsiString(RequestMethodNames[FMethod]) + " " + target + " HTTP/" +
                          FProtocolVersion.ToString() + "\r\n" + FHeaders.GetText() + "\r\n";
  // Set before the first byte goes out, so a request that was partly sent counts as sent and a
  // POST is not repeated. The tunnel's CONNECT does not count, since the server has not seen the
  // request yet.
  if (!SendingTunnelConnect) RequestWritten = true;
  Connection->StartBuffering();
  Connection->Write(head.data(), 0, static_cast<Integer>(head.size()));
  if (Token) Token->ThrowIfCancellationRequested();
  if (HasBodyMethod(FMethod)) SendRequestBody(Token);
  // The head and body were written under StartBuffering; what is still held back must go out
  // before anyone waits for the answer.
  Connection->FlushBuffer();
}

// ---------------------------------------------------------------------------------------------
// One attempt

void THxHttpWebRequest::SplitCurrentUrl() {
  AnsiString user, password;
  THxHttpParser::ParseURL(CurrentUrl, UrlScheme, user, password, UrlHost, UrlPort, UrlPath,
                          UrlDocument, UrlParams, UrlQuery, UrlFragment);
  if (UrlScheme.empty()) UrlScheme = "http:";
  if (!user.empty() || !password.empty()) {
    FCredentials.UserName = user;
    FCredentials.Password = password;
  }
  // UrlPort carries its colon, so ":8080" becomes "8080"; without a port the scheme decides.
  const AnsiString port = UrlPort.empty() ? DefaultPortForScheme(UrlScheme) : UrlPort.substr(1);
  EffectivePort = StrToInt(port);
}

// Carries out one attempt: get a connection from the pool or create one, connect, open a proxy
// tunnel, switch to TLS, send the request and read the response head. That order is fixed, as TLS
// must run inside the tunnel. The outcome is left in Response.StatusNumber for ExecuteRequest to
// judge; failures to connect or transfer come out as exceptions.
void THxHttpWebRequest::OpenConnection(THxHttpWebResponse& Response, THxCancellationToken* Token) {
  const bool httpProxy = !FProxy.Address.empty() && FProxy.SocksVersion == svNoSocks;
  const bool secure = SameText(UrlScheme, "https:") || SameText(UrlScheme, "wss:");

  THxSecureConnectionParameters params;
  params.ConnectionGroupName = FConnectionGroupName;
  params.HostName = httpProxy ? FProxy.Address : UrlHost;
  params.Port = httpProxy ? FProxy.Port : EffectivePort;
  params.IPVersion = FIPVersion;
  params.Timeout = FReadWriteTimeout;
  params.IsSecure = secure;
  if (secure) {
    // The server name is set on the copy in params, so FSSLOptions keeps the caller's settings and
    // a redirect to another host gets the right name.
    params.SSLOptions.Assign(&FSSLOptions);
    params.SSLOptions.ServerName = UrlHost;
  }
  params.AsyncReading = FAsyncReading;
  TProxyOptions& po = params.ProxyOptions;
  po.Hostname = FProxy.Address;
  po.Port = FProxy.Port;
  po.SocksVersion = FProxy.SocksVersion;
  po.UseSystemSettings = FProxy.UseSystemSettings;
  po.Username = FProxy.GetCredentials().UserName;
  po.Password = FProxy.GetCredentials().Password;
  po.IgnoreHttpProxy = true;
  const TNySocksVersion socks = FProxy.SocksVersion;
  const AnsiString scheme = UrlScheme;
  // Captured by value, so the callback does not depend on members that SplitCurrentUrl overwrites
  // on the next attempt.
  po.OnSelectProxyType = [socks, scheme](TNyProxyType& type) {
    if (socks != svNoSocks)
      type = ptSocks;
    else if (SameText(scheme, "http:"))
      type = ptHttp;
    else if (SameText(scheme, "https:"))
      type = ptHttps;
    else
      type = ptSocks;
  };

  CheckAborted();
  TRef<THxSecureConnection> held;
  // Pooling needs both a group name and keep-alive; otherwise the connection is created for this
  // attempt alone.
  const bool pooled = !FConnectionGroupName.empty() && FKeepAlive;
  if (pooled) {
    THxSecureConnection* fromPool;
    // Up to four stale connections are closed, at tries 0 to 3. The fifth one is taken without the
    // readability test, which bounds the loop; if it fails too, ExecuteRequest can retry.
    for (int tries = 0;; ++tries) {
      fromPool = THxConnectionPoolManager::GetConnection(params);
      // An idle connection that its server has closed meanwhile is readable at once.
      if (!fromPool->IsValid() || tries >= MaxStaleConnections || !fromPool->WaitForData(0)) break;
      fromPool->Close();
    }
    held = TRef<THxSecureConnection>::Share(fromPool);
    // A pooled connection may still have the timeout of the request that used it before.
    held->SetTimeout(FReadWriteTimeout);
  } else {
    held = THxSecureConnection::Create(params);
  }
  THxSecureConnection* const c = held.Get();
  {
    // Connection and ConnectionFromPool change together under the lock, and from here on Abort can
    // reach the connection. An Abort that came just before found none to stop; the CheckAborted
    // below catches that case through the flag.
    std::lock_guard<TCriticalSection> guard(RequestLock);
    Connection = std::move(held);
    ConnectionFromPool = pooled;
  }
  Response.AttachConnection(c);
  // Zero marks "no answer yet", so a status seen after the connect step can only come from the
  // proxy's reply to CONNECT.
  Response.StatusNumber = 0;
  if (Token) Token->ThrowIfCancellationRequested();
  CheckAborted();

  // A pooled connection that is already open skips this block, since its tunnel was set up when it
  // was first connected.
  if (!c->IsValid()) {
    c->Connect(Token);
    UsedSystemProxy = c->GetUsedSystemProxy();
    FProxy.UsedSystemProxy = UsedSystemProxy;
    // Through an HTTP proxy a tunnel is opened for plain http: URLs as well, so the request itself
    // can keep its path-only target.
    if (UsesHttpProxy() && FMethod != rmCONNECT) {
      // FMethod is borrowed for the handshake and must be restored on both ways out; otherwise the
      // real request, or a repeat of it, would go out as CONNECT.
      const THxRequestMethod saved = FMethod;
      FMethod = rmCONNECT;
      SendingTunnelConnect = true;
      try {
        WriteRequestHead(Token);
        Response.Method = rmCONNECT;
        Response.RetrieveHeaders(Token);
      } catch (...) {
        FMethod = saved;
        SendingTunnelConnect = false;
        throw;
      }
      FMethod = saved;
      SendingTunnelConnect = false;
    }
  }
  AttemptConnected = true;
  const Int32 s = Response.StatusNumber;
  // The proxy refused the tunnel. Returning with its status lets ExecuteRequest handle it like any
  // other answer; the real request has not been sent.
  if (s != 0 && s != 200) return;
  Response.StatusNumber = 0;
  // A reused connection may be secure already and then needs no second switch. The stored session
  // has to be in place before the switch, or it could not be offered for resumption.
  if (secure && !c->GetIsSecure()) {
    if (FSSLSession) c->SetSessionInfo(FSSLSession.get());
    CheckAborted();
    c->SetIsSecure(true);
  }
  WriteRequestHead(Token);
  if (AfterSendRequest) AfterSendRequest(this);
  if (OnConnected) OnConnected(this);
  CheckAborted();
  Response.Method = FMethod;
  Response.RetrieveHeaders(Token);
  if (AfterRetrieveHeaders) AfterRetrieveHeaders(this);
}

// Works out the redirect's target and prepares the request for it. Returns false, with nothing
// changed, when the target equals the current URL, which would loop; ExecuteRequest then reports
// the 3xx as an error. Throws on a step from a secure to an insecure scheme unless that is
// allowed.
bool THxHttpWebRequest::ApplyRedirect(THxHttpWebResponse& Response) {
  const AnsiString location = Trim(Response.Location());
  AnsiString scheme, user, password, host, port, path, document, params, query, fragment;
  THxHttpParser::ParseURL(location, scheme, user, password, host, port, path, document, params,
                          query, fragment);
  AnsiString target;
  if (!scheme.empty())
    target = location;
  else if (location.starts_with("//"))
    target = UrlScheme + location;
  else if (location.starts_with("/"))
    target = UrlScheme + "//" + UrlHost + UrlPort + location;
  else  // relative to the directory of the current path (a last segment without "." too)
    target =
        UrlScheme + "//" + UrlHost + UrlPort + UrlPath.substr(0, UrlPath.rfind('/') + 1) + location;
  if (target == CurrentUrl) return false;

  THxHttpParser::ParseURL(target, scheme, user, password, host, port, path, document, params, query,
                          fragment);
  if (scheme.empty()) scheme = "http:";
  const bool fromSecure = SameText(UrlScheme, "https:") || SameText(UrlScheme, "wss:");
  const bool toSecure = SameText(scheme, "https:") || SameText(scheme, "wss:");
  if (fromSecure && !toSecure && !FAllowInsecureRedirect)
    throw HttpException(Response.StatusNumber, hxhttp::sinsecureredirect);
  const AnsiString newPort = port.empty() ? DefaultPortForScheme(scheme) : port.substr(1);
  const AnsiString oldPort = UrlPort.empty() ? DefaultPortForScheme(UrlScheme) : UrlPort.substr(1);
  const bool crossOrigin =
      !SameText(scheme, UrlScheme) || !SameText(host, UrlHost) || newPort != oldPort;
  // The flag stays set for the rest of this ExecuteRequest, even if a later redirect leads back to
  // the first origin; ApplyDigestAuthentication checks it.
  if (crossOrigin) {
    // Nothing that proves who the user is at one origin goes to another.
    CredentialsDropped = true;
    while (FHeaders.IndexOf("Authorization") >= 0) FHeaders.Remove("Authorization");
    FCookies.Clear();
  } else if (Response.Cookies.Count() > 0) {
    FCookies.Assign(&Response.Cookies);
  }
  // The body settings are reset together, because a GET with a content length or chunked sending
  // would break the rules of ValidateRequestBody. Other redirect codes keep the method and the
  // body.
  if (Response.StatusNumber == 303 && FMethod != rmHEAD) {
    // See Other: the new resource is fetched, not sent the body again.
    FMethod = rmGET;
    FContentLength = -1;
    FSendChunked = false;
    FRequestStream = nullptr;
    FTransferEncoding.clear();
    ClearRequestBuffer();
  }
  if (FMethod == rmCONNECT) FMethod = rmGET;
  CurrentUrl = target;
  return true;
}

// Runs attempts in a loop until one gives a final answer. Each pass opens a connection, then sorts
// the status: 502 to 504 may repeat, 3xx may redirect, 401 may authenticate, and other errors
// throw. Every branch that loops releases its connection first. The outer handler turns failures
// into the last status, honours the allowed status codes and cleans up. On a normal return the
// connection stays attached, so the caller can read the body.
void THxHttpWebRequest::ExecuteRequest(THxHttpWebResponse& Response, THxCancellationToken* Token) {
  CheckAborted();
  CheckNotExecuting();
  ValidateRequestBody();
  LastStatusCode = scUnknown;
  LastStatusDescription.clear();
  CurrentUrl = FRequestUri;
  CredentialsDropped = false;
  Int32 repeats = 0;
  Int32 redirects = 0;
  bool socketFailure = false;
  bool digestTried = false;
  Int32 s = 0;
  AnsiString errorText;
  std::exception_ptr socketError;

  // Sleeps in slices of at most 50 ms so that an abort or cancellation is noticed quickly: 120 ms
  // becomes 50, 50 and 20.
  auto pause = [&](Int64 milliseconds) {
    for (Int64 waited = 0; waited < milliseconds; waited += 50) {
      CheckAborted();
      if (Token) Token->ThrowIfCancellationRequested();
      TThread::Sleep(static_cast<UInt32>(std::min<Int64>(50, milliseconds - waited)));
    }
  };
  auto allowed = [&](Int32 status) { return FAllowedStatusCodes.test(StatusCodeIndex(status)); };

  try {
    try {
      for (;;) {
        if (BeforeSendRequest) BeforeSendRequest(this);
        SplitCurrentUrl();
        socketFailure = false;
        RequestWritten = false;
        AttemptConnected = false;
        errorText.clear();
        // The status of an earlier answer says nothing about this attempt's failures.
        s = 0;
        Response.StatusDescription.clear();
        try {
          OpenConnection(Response, Token);
          s = Response.StatusNumber;
        } catch (const SocketException& e) {
          // Only an exchange on a pooled connection that was open already is retried, and not
          // after a time-out: another attempt would only make the wait longer.
          if (!ConnectionFromPool || !AttemptConnected ||
              e.ErrorCode == hxviosocket::TimedOutErrorCode)
            throw;
          // Treating the failure as a 504 sends it through the same repeat logic as a gateway
          // error. The original exception is kept, because it can no longer be rethrown with a
          // plain throw once this handler has ended.
          socketFailure = true;
          socketError = std::current_exception();
          s = 504;
        }

        if (s >= 502 && s <= 504) {
          ++repeats;
          // Only what may safely run twice is sent again.
          const bool repeatable = IsIdempotent(FMethod) || (socketFailure && !RequestWritten);
          // With a limit of 3, three repeats are made and the fourth failure is reported. A lost
          // connection surfaces as its own socket error, a server's answer as an HttpException
          // with its status.
          if (repeats > FMaximumAutomaticReconnections || !repeatable) {
            if (socketFailure) std::rethrow_exception(socketError);
            throw HttpException(s, Response.StatusDescription);
          }
          if (s == 503 && !socketFailure) {
            const Int32 wait = Response.RetryAfter();
            if (wait < 1 || wait > FReadWriteTimeout)
              throw HttpException(s, Response.StatusDescription);
            // The connection is given up before the pause, so it is not held open while waiting.
            ReleaseConnection(&Response);
            pause(Int64(wait) * 1000);
          } else {
            ReleaseConnection(&Response);
            // The wait grows with each repeat: one second, then two, then three.
            pause(Int64(repeats) * 1000);
          }
          CheckAborted();
          continue;
        }
        // A 304, or a redirect that is not followed, ends in the throw below; if its status is
        // among the allowed ones, the outer handler still returns the response normally.
        if (s >= 300 && s <= 308) {
          ++redirects;
          // 305 would let a server choose the proxy; it is not followed.
          if (redirects <= FMaximumAutomaticRedirections && !Response.Location().empty() &&
              s != 305 && ApplyRedirect(Response)) {
            // Released after ApplyRedirect, which still reads the location and cookies from the
            // response.
            ReleaseConnection(&Response);
            CheckAborted();
            continue;
          }
          throw HttpException(s, Response.StatusDescription);
        }
        if (s >= 400) {
          CheckAborted();
          // The error text goes into the exception. For an allowed status the body is left unread,
          // since the caller will get the response and read it.
          if ((Response.ContentLength > 0 || Response.IsChunked()) && !allowed(s))
            errorText = Response.ReadAsString();
          if (s == 401) {
            // Digest is tried once per execution. A second 401 means the credentials were refused,
            // and repeating the same answer would loop.
            if (!digestTried && ApplyDigestAuthentication(*this, Response.Challenge())) {
              digestTried = true;
              ReleaseConnection(&Response);
              CheckAborted();
              continue;
            }
            // The handler can change the credentials or headers before the next attempt. Nothing
            // here counts these rounds; a handler that wants to give up can call Abort, which the
            // CheckAborted below turns into an exception.
            if (OnAuthenticationNeeded) {
              OnAuthenticationNeeded(this);
              ReleaseConnection(&Response);
              CheckAborted();
              continue;
            }
          }
          throw HttpException(s, Response.StatusDescription, errorText);
        }
        break;
      }
      Response.ResponseUri = CurrentUrl;
    } catch (...) {
      if (OnConnected) OnConnected(this);
      throw;
    }
    // Placed outside the inner try, so an exception from this handler does not run it a second
    // time. The event also fires within each attempt, right after the request is sent, so handlers
    // must accept several calls.
    if (OnConnected) OnConnected(this);
  } catch (const Exception& e) {
    LastStatusCode = StatusCodeIndex(s);
    LastStatusDescription =
        Response.StatusDescription.empty() ? e.Message : Response.StatusDescription;
    if (Aborted.load()) {
      // Whatever the abort broke on the way (a read, a write, the head), it was the abort.
      ReleaseConnection(&Response);
      throw OperationCanceledException(SOperationCanceled);
    }
    // A status the caller allows counts as success: the connection is not released, so the error
    // body can still be read.
    if (s != 0 && allowed(s)) {
      Response.ResponseUri = CurrentUrl;
      return;
    }
    ReleaseConnection(&Response);
    const auto* http = dynamic_cast<const HttpException*>(&e);
    // A failure of another kind after an HTTP status arrived, such as a broken read of an error
    // body, is reported with that status. Exceptions that already carry a status, and socket
    // failures, go on unchanged.
    if (!(http && http->StatusNumber != 0) && !socketFailure && s != 0 && s != 200)
      throw HttpException(s, LastStatusDescription, errorText);
    throw;
  } catch (...) {
    // Exceptions not derived from Exception skip the status handling, but the connection must be
    // released all the same.
    ReleaseConnection(&Response);
    throw;
  }
}

std::unique_ptr<THxHttpWebResponse> THxHttpWebRequest::GetResponse(THxCancellationToken* Token) {
  auto response = std::make_unique<THxHttpWebResponse>();
  try {
    ExecuteRequest(*response, Token);
  } catch (...) {
    // The response is about to be destroyed and must not keep its link to a connection of this
    // request.
    response->DetachConnection();
    throw;
  }
  return response;
}

// ---------------------------------------------------------------------------------------------
// Start-up

namespace {

// Fetches a revocation list with a request of its own, using the caller's proxy settings if given.
// A failed download throws instead of returning an empty list.
TBytes DownloadCRL(const AnsiString& URL, const TProxyOptions* ProxyOptions) {
  THxHttpWebRequest request(URL);
  if (ProxyOptions) {
    THxWebProxy& proxy = request.Proxy();
    proxy.Address = ProxyOptions->Hostname;
    proxy.Port = ProxyOptions->Port;
    proxy.SocksVersion = ProxyOptions->SocksVersion;
    proxy.UseSystemSettings = ProxyOptions->UseSystemSettings;
    proxy.GetCredentials().UserName = ProxyOptions->Username;
    proxy.GetCredentials().Password = ProxyOptions->Password;
  }
  // Declared after request and so destroyed before it, while the request that holds the connection
  // still exists.
  std::unique_ptr<THxHttpWebResponse> response = request.GetResponse();
  return response->ReadAsBytes();
}

// A static object whose constructor registers the downloader during program start-up, without a
// call from the application.
struct THxHttpModule {
  THxHttpModule() { HxHttpInit(); }
} HxHttpModule;

}  // namespace

// Can also be called directly; a repeated call registers the same function again.
void HxHttpInit() {
  SetCRLDownloader(DownloadCRL);
}
