#pragma once
// The network options of module NyVio: how a connection reaches its server through a proxy, an
// HTTP tunnel, SSL or SSH. Every connection owns one object of each class and fills it through
// its property identifiers (NyVio_Props.h, 50 to 82); pool parameters may carry copies; the
// transports read them when they connect. Also the reading of the system proxy settings from
// the environment ("<scheme>_proxy", falling back to the upper-case name).
//
// Passwords and keys are held as given, for the transports; nothing here shows or logs them.

#include <array>
#include <functional>

#include "rtl/Classes.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

enum TIPVersion : Byte { ivIPv4, ivIPv6, ivIPBoth };
// svNoSocks: an HTTP proxy.
enum TNySocksVersion : Byte { svNoSocks, svSocks4, svSocks5 };
enum TNyProxyType : Byte { ptAll, ptHttp, ptHttps, ptFtp, ptSocks };
enum THttpAuthenticationType : Byte { atBasic, atBearerToken };

// The scheme name of each proxy type; the environment variables are these names + "_proxy".
inline constexpr std::array<const char*, 5> TProxyTypeArray = {"all", "http", "https", "ftp",
                                                               "socks"};

// Chooses which scheme's system proxy applies.
using TOnSelectProxyTypeEvent = std::function<void(TNyProxyType& AType)>;

// Fills List with "scheme=value" for each scheme of TProxyTypeArray, in that order, whose
// variable is set: "<scheme>_proxy", or when that is empty "<SCHEME>_PROXY". Clears List first.
void ReadProxyEnvironment(TStrings& List);

// The proxy settings.
class TProxyOptions : public TPersistent {
  NY_CLASS(TProxyOptions, TPersistent)
 public:
  TProxyOptions() = default;

  // Into another TProxyOptions: every field but SystemProxyFound (the handler too).
  void AssignTo(TPersistent* Dest) const override;
  // Equal settings, strings with case; ResolveDNS does not count. False for nil.
  bool Equals(const TProxyOptions* Other) const;

  // The system proxy from the environment for the scheme that OnSelectProxyType chooses (SOCKS
  // when it is not assigned), else for "all". The value may be a URL: a "scheme://" prefix and a
  // "user:password@" part are skipped, and "[address]" gives an IPv6 address without brackets.
  // Port is the number after the host's ":", 0 when there is none or it is no integer (so also
  // with a "/" after it). Records the result in SystemProxyFound: true when Host is not empty.
  bool GetSystemProxy(AnsiString& Host, Integer& Port);

  // The identifiers 57 to 63; false for any other.
  bool SetProp(Int32 Prop, const Variant& Value);
  bool GetProp(Int32 Prop, Variant& Value) const;

  AnsiString Hostname;
  Integer Port = 0;
  AnsiString Username;
  AnsiString Password;
  TNySocksVersion SocksVersion = svNoSocks;
  bool ResolveDNS = true;
  // Set by the HTTP client in the options it hands to a TCP transport, which then drops
  // Hostname when SocksVersion is svNoSocks.
  bool IgnoreHttpProxy = false;
  bool UseSystemSettings = false;  // take the proxy from the environment
  bool SystemProxyFound = false;   // the result of the last GetSystemProxy
  TOnSelectProxyTypeEvent OnSelectProxyType;
};

// The HTTP tunnel settings. The proxy options are attached, not owned.
class THttpOptions : public TPersistent {
  NY_CLASS(THttpOptions, TPersistent)
 public:
  THttpOptions() = default;

  // Into a THttpOptions or descendant: the six values and Enabled, and the proxy options when
  // both objects have them attached.
  void AssignTo(TPersistent* Dest) const override;
  // Url, Username, Password, Token (with case), AuthenticationType and TrustServerCertificate;
  // Enabled and the proxy options do not count. False for nil.
  bool Equals(const THttpOptions* Other) const;

  // Raises ArgumentException "ProxyOptions" while none are attached.
  TProxyOptions* GetProxyOptions() const;
  void SetProxyOptions(TProxyOptions* Value) { ProxyOptions = Value; }
  bool HasProxyOptions() const { return ProxyOptions != nullptr; }

  // The identifiers 50 to 56; false for any other.
  bool SetProp(Int32 Prop, const Variant& Value);
  bool GetProp(Int32 Prop, Variant& Value) const;

  bool Enabled = false;
  AnsiString Url;
  AnsiString Username;
  AnsiString Password;
  AnsiString Token;
  THttpAuthenticationType AuthenticationType = atBasic;
  bool TrustServerCertificate = false;

 private:
  TProxyOptions* ProxyOptions = nullptr;  // not owned
};

class TSSLOptions : public TPersistent {
  NY_CLASS(TSSLOptions, TPersistent)
 public:
  TSSLOptions() = default;

  // Into another TSSLOptions: every field.
  void AssignTo(TPersistent* Dest) const override;
  // Every field equal, strings with case. False for nil.
  bool Equals(const TSSLOptions* Other) const;

  // The identifiers 64 to 73; false for any other.
  bool SetProp(Int32 Prop, const Variant& Value);
  bool GetProp(Int32 Prop, Variant& Value) const;

  bool Enabled = false;
  AnsiString CA;
  AnsiString Cert;
  AnsiString Key;
  AnsiString KeyPassword;
  AnsiString Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
};

class TSSHOptions : public TPersistent {
  NY_CLASS(TSSHOptions, TPersistent)
 public:
  TSSHOptions() = default;

  // Into another TSSHOptions: every field.
  void AssignTo(TPersistent* Dest) const override;

  // The identifiers 74 to 82; false for any other.
  bool SetProp(Int32 Prop, const Variant& Value);
  bool GetProp(Int32 Prop, Variant& Value) const;

  bool Enabled = false;
  AnsiString Hostname;
  Integer Port = 0;
  AnsiString Username;
  AnsiString Password;
  AnsiString ClientKey;
  AnsiString ClientKeyPassword;
  AnsiString ServerKey;
  AnsiString Path;
};
