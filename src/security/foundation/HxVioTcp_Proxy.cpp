// The proxy handshakes of TNyVioTcp: HTTP CONNECT, SOCKS4 and SOCKS5 as a client, and the
// server side of a SOCKS request. Replies are read to their exact length: a reply split over
// several reads is whole, and bytes the proxy sends after it stay for the caller's first read.
// Credentials go only onto the wire, never into a message.

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "crypto/NyBase64.h"
#include "crypto/NyCryptoUtils.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxVioTcp.h"

using namespace hxviotcp;

namespace {

constexpr Integer HttpReplyLimit = 1024;
constexpr Integer SocksBufferSize = 1024;
constexpr size_t SocksFieldLimit = 255;

void AppendText(TBytes& message, std::string_view text) {
  message.insert(message.end(), text.begin(), text.end());
}

void AppendPort(TBytes& message, Integer port) {
  message.push_back(Byte(port >> 8));
  message.push_back(Byte(port));
}

// A blank or a control character would end or split the request line.
bool IsValidConnectTarget(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host)
    if (Byte(c) <= 0x20 || Byte(c) == 0x7F) return false;
  return true;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The length of a SOCKS5 reply or request from its first five bytes; 0 for an unknown address
// type.
Integer Socks5MessageLength(const Byte* head) {
  switch (head[3]) {
    case 1:
      return 10;
    case 3:
      return Integer(head[4]) + 7;
    case 4:
      return 22;
    default:
      return 0;
  }
}

}  // namespace

void TNyVioTcp::ReadFully(Byte* buffer, Integer count) {
  Integer done = 0;
  while (done < count) {
    const Integer n = ReadNoWait(buffer, done, count - done);
    if (n <= 0) RaiseShortTransfer();
    done += n;
  }
}

void TNyVioTcp::WriteFully(const TBytes& message) {
  const Integer count = Integer(message.size());
  if (Write(message.data(), 0, count) != count) RaiseShortTransfer();
}

void TNyVioTcp::RaiseShortTransfer() {
  throw SocketException(LastError, LastErrorCode);
}

TAddressInfo TNyVioTcp::ResolveOrRaise(const AnsiString& host, TIPVersion ipVersion) {
  TAddressInfo info;
  if (GetHostAddress(host, ipVersion, info) != 0) {
    const Int32 code = GetLastSocketError();
    RaiseLastError(Format(sunknownhost, {host, code, code}), code);
  }
  return info;
}

// ---------------------------------------------------------------------------------------------
// HTTP CONNECT

void TNyVioTcp::SendHttpConnect() {
  if (!IsValidConnectTarget(Hostname))
    throw SocketException(Format(sinvalidproxytarget, {Hostname}));
  if (HasLineBreak(UserAgent)) throw SocketException(sinvaliduseragent);
  // No host name holds a ":", so one means an IPv6 address, which the port must not run into.
  const bool bracket = Hostname.find(':') != AnsiString::npos && Hostname.front() != '[';
  const AnsiString target = bracket ? "[" + Hostname + "]" : Hostname;
  const AnsiString agent = Trim(UserAgent).empty() ? AnsiString() : "\r\nUser-Agent: " + UserAgent;

  AnsiString request;
  if (!ProxyOptions.Username.empty()) {
    TBytes pair;
    AppendText(pair, ProxyOptions.Username);
    pair.push_back(':');
    AppendText(pair, ProxyOptions.Password);
    TBytes encoded = TBase64::Encode(pair);
    WipeBytes(pair);
    AnsiString credentials(encoded.begin(), encoded.end());
    WipeBytes(encoded);
    request = Format("CONNECT %s:%d HTTP/1.1%s\r\nProxy-Authorization: Basic %s\r\n\r\n",
                     {target, Port, agent, credentials});
    WipeBuffer(credentials.data(), credentials.size());
  } else {
    request = Format("CONNECT %s:%d HTTP/1.0%s\r\n\r\n", {target, Port, agent});
  }
  TBytes message(request.begin(), request.end());
  WipeBuffer(request.data(), request.size());
  try {
    WriteFully(message);
  } catch (...) {
    WipeBytes(message);
    throw;
  }
  WipeBytes(message);
  CheckHttpProxyReply(ReadHttpProxyReply());
}

AnsiString TNyVioTcp::ReadHttpProxyReply() {
  std::array<Byte, HttpReplyLimit> buffer;
  Integer count = 0;
  int state = 0;  // how much of CR LF CR LF has been seen
  auto scan = [&](Integer from, Integer to) {
    for (Integer i = from; i < to && state < 4; ++i) {
      const Byte c = buffer[size_t(i)];
      if (c == '\r')
        state = state == 0 || state == 2 ? state + 1 : 1;
      else if (c == '\n' && (state == 1 || state == 3))
        ++state;
      else
        state = 0;
      if (state == 4) return i + 1;
    }
    return Integer(-1);
  };

  // No reply that passes the checks ends within its first 16 bytes, and after them no more is
  // read than the end mark still lacks: nothing of the tunnelled stream is taken.
  Integer n = ReadNoWait(buffer.data(), 0, 16);
  if (n <= 0) RaiseShortTransfer();
  count = n;
  Integer end = scan(0, count);
  while (end < 0) {
    if (count + 4 >= HttpReplyLimit) throw SocketException(shttpresponsetoolarge);
    n = ReadNoWait(buffer.data(), count, 4 - state);
    if (n <= 0) RaiseShortTransfer();
    end = scan(count, count + n);
    count += n;
  }
  return AnsiString(reinterpret_cast<const char*>(buffer.data()), size_t(end - 4));
}

void TNyVioTcp::CheckHttpProxyReply(const AnsiString& reply) {
  const AnsiString version = reply.substr(0, 9);
  if (version != "HTTP/1.1 " && version != "HTTP/1.0 ")
    throw SocketException(AnsiString(sunknownhttpversion) + version);
  if (reply.compare(9, 3, "200") != 0)
    throw SocketException(AnsiString(shttperror) + reply.substr(std::min<size_t>(9, reply.size())));
}

// ---------------------------------------------------------------------------------------------
// SOCKS4 and SOCKS5

void TNyVioTcp::NegotiateSocks4() {
  UInt32 address = 0;
  if (!TryStrToIPv4Addr(Hostname, address))
    address = ResolveOrRaise(Hostname, ivIPv4).Addr.In4.sin_addr.s_addr;
  TBytes request{4, 1};
  AppendPort(request, Port);
  const Byte* a = reinterpret_cast<const Byte*>(&address);
  request.insert(request.end(), a, a + 4);
  AppendText(request, ProxyOptions.Username);
  request.push_back(0);
  WriteFully(request);

  Byte reply[8];
  ReadFully(reply, 8);
  if (reply[1] != 90) throw SocketException(ssocksaccessdenided);
}

void TNyVioTcp::ResolveForSocks(TBytes& message, const AnsiString& host, Integer port) {
  UInt32 v4 = 0;
  in6_addr v6{};
  if (TryStrToIPv4Addr(host, v4)) {
    message.push_back(1);
    const Byte* a = reinterpret_cast<const Byte*>(&v4);
    message.insert(message.end(), a, a + 4);
  } else if (ProxyOptions.ResolveDNS) {
    const TAddressInfo info = ResolveOrRaise(host, IPVersion);
    if (info.Family == AF_INET6) {
      message.push_back(4);
      const Byte* a = info.Addr.In6.sin6_addr.s6_addr;
      message.insert(message.end(), a, a + 16);
    } else {
      message.push_back(1);
      const Byte* a = reinterpret_cast<const Byte*>(&info.Addr.In4.sin_addr.s_addr);
      message.insert(message.end(), a, a + 4);
    }
  } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    // An address is no name for the proxy to look up.
    message.push_back(4);
    message.insert(message.end(), v6.s6_addr, v6.s6_addr + 16);
  } else {
    // A longer name cannot be sent; cutting it would name another host.
    if (host.size() > SocksFieldLimit) throw SocketException(ssockshosttoolong);
    message.push_back(3);
    message.push_back(Byte(host.size()));
    AppendText(message, host);
  }
  AppendPort(message, port);
}

void TNyVioTcp::NegotiateSocks5() {
  const AnsiString& username = ProxyOptions.Username;
  const AnsiString& password = ProxyOptions.Password;
  if (username.size() > SocksFieldLimit || password.size() > SocksFieldLimit)
    throw SocketException(ssockscredentialstoolong);
  // Built first, so that a target that cannot be sent fails before anything is.
  TBytes request{5, 1, 0};
  ResolveForSocks(request, Hostname, Port);

  WriteFully(username.empty() ? TBytes{5, 1, 0} : TBytes{5, 2, 0, 2});
  Byte answer[2];
  ReadFully(answer, 2);
  if (answer[0] != 5 || answer[1] == 255) throw SocketException(ssocksaccessdenided);
  if (answer[1] == 2) {
    TBytes auth{1, Byte(username.size())};
    AppendText(auth, username);
    auth.push_back(Byte(password.size()));
    AppendText(auth, password);
    try {
      WriteFully(auth);
    } catch (...) {
      WipeBytes(auth);
      throw;
    }
    WipeBytes(auth);
    ReadFully(answer, 2);
    if (answer[1] != 0) throw SocketException(ssocksaccessdenided);
  }

  WriteFully(request);
  std::array<Byte, 22 + SocksFieldLimit> reply;
  ReadFully(reply.data(), 5);
  if (reply[1] != 0)
    throw SocketException(Format("%s [%d]", {ssocksaccessdenided, Integer(reply[1])}));
  const Integer length = Socks5MessageLength(reply.data());
  if (length == 0)
    throw SocketException(Format("%s [%d]", {sunknownsocksaddresstype, Integer(reply[3])}));
  ReadFully(reply.data() + 5, length - 5);
}

// ---------------------------------------------------------------------------------------------
// SOCKS server side

void TNyVioTcp::NegotiateSocksServer(AnsiString& host, Integer& port) {
  std::array<Byte, SocksBufferSize> buffer;
  Byte* b = buffer.data();
  ReadFully(b, 2);
  if (b[0] == 4) {
    SocksServerState = 1;
    ReadFully(b + 2, 7);
    Integer count = 9;
    // The user name ends with a zero byte; a request that does not end within the buffer fails
    // as a short read.
    while (b[count - 1] != 0) {
      if (count >= SocksBufferSize) RaiseShortTransfer();
      ReadFully(b + count, 1);
      ++count;
    }
    if (b[1] != 1) throw SocketException(sunsupportedcommandtype);
    port = Integer(b[2]) << 8 | b[3];
    UInt32 address;
    std::memcpy(&address, b + 4, 4);
    host = IPv4AddrToStr(address);
    return;
  }
  if (b[0] != 5) throw SocketException(sunknownsocksversion);

  SocksServerState = 2;
  const Integer methods = b[1];
  ReadFully(b + 2, methods);
  bool acceptable = false;
  for (Integer i = 0; i < methods; ++i)
    if (b[2 + i] == 0 || b[2 + i] == 2) acceptable = true;
  if (!acceptable) throw SocketException(sunsupportedauthtype);
  WriteFully(TBytes{5, 0});

  ReadFully(b, 5);
  if (b[0] != 5) throw SocketException(sunknownsocksversion);
  if (b[1] != 1) throw SocketException(sunsupportedcommandtype);
  const Integer length = Socks5MessageLength(b);
  if (length == 0) throw SocketException(sunknownsocksaddresstype);
  ReadFully(b + 5, length - 5);
  switch (b[3]) {
    case 1: {
      UInt32 address;
      std::memcpy(&address, b + 4, 4);
      host = IPv4AddrToStr(address);
      break;
    }
    case 3:
      host.assign(reinterpret_cast<const char*>(b + 5), b[4]);
      break;
    default: {
      host.clear();
      for (int i = 0; i < 8; ++i) {
        if (i > 0) host += ':';
        host += Format("%.4X", {unsigned(b[4 + 2 * i] << 8 | b[5 + 2 * i])});
      }
      break;
    }
  }
  port = Integer(b[length - 2]) << 8 | b[length - 1];
}

void TNyVioTcp::ReplySocksServer(const AnsiString& host, Integer port) {
  switch (SocksServerState) {
    case 1:
      WriteFully(TBytes{0, 90, 0, 0, 0, 0, 0, 0});
      break;
    case 2: {
      TBytes reply{5, 0, 0};
      ResolveForSocks(reply, host, port);
      WriteFully(reply);
      break;
    }
    default:
      throw SocketException(sunknownsocksversion);
  }
}
