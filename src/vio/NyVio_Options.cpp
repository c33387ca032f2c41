#include "vio/NyVio_Options.h"

#include <string_view>

#include "core/CLRClasses.h"
#include "rtl/OS.h"
#include "rtl/SysUtils.h"
#include "vio/NyVio_Consts.h"
#include "vio/NyVio_Props.h"

NY_CLASS_IMPL(TProxyOptions, TPersistent)
NY_CLASS_IMPL(THttpOptions, TPersistent)
NY_CLASS_IMPL(TSSLOptions, TPersistent)
NY_CLASS_IMPL(TSSHOptions, TPersistent)

namespace {

// Dest as a T when it may take T's content: its class must bear T's name (a copy of the module
// elsewhere would have its own class of that name), and be T so that the copy is sound.
template <class T>
T* AssignableAs(TPersistent* dest) {
  if (!Is<T>(dest) || std::string_view(dest->ClassName()) != T::StaticClass()->ClassName())
    return nullptr;
  return static_cast<T*>(dest);
}

// Host and port of a proxy setting such as "http://user:secret@proxy:3128" or "[::1]:1080".
void SplitProxyAddress(std::string_view text, AnsiString& host, Integer& port) {
  const size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
  // The user part ends at the last "@" of the authority, which ends at the first "/".
  const size_t at = text.rfind('@', text.find('/'));
  if (at != std::string_view::npos) text.remove_prefix(at + 1);
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close != std::string_view::npos) {
      host = AnsiString(text.substr(1, close - 1));
      const std::string_view rest = text.substr(close + 1);
      port = rest.starts_with(':') ? StrToIntDef(rest.substr(1), 0) : 0;
      return;
    }
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    host = AnsiString(text);
    port = 0;
    return;
  }
  host = AnsiString(text.substr(0, colon));
  port = StrToIntDef(text.substr(colon + 1), 0);
}

}  // namespace

void ReadProxyEnvironment(TStrings& List) {
  List.Clear();
  for (const char* scheme : TProxyTypeArray) {
    const AnsiString name = AnsiString(scheme) + "_proxy";
    AnsiString value = GetEnvironmentVariable(name);
    if (value.empty()) value = GetEnvironmentVariable(UpperCase(name));
    if (!value.empty()) List.Add(AnsiString(scheme) + "=" + value);
  }
}

// ---------------------------------------------------------------------------------------------
// TProxyOptions

void TProxyOptions::AssignTo(TPersistent* Dest) const {
  TProxyOptions* dest = AssignableAs<TProxyOptions>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->Hostname = Hostname;
  dest->Port = Port;
  dest->Username = Username;
  dest->Password = Password;
  dest->SocksVersion = SocksVersion;
  dest->ResolveDNS = ResolveDNS;
  dest->IgnoreHttpProxy = IgnoreHttpProxy;
  dest->UseSystemSettings = UseSystemSettings;
  dest->OnSelectProxyType = OnSelectProxyType;
}

bool TProxyOptions::Equals(const TProxyOptions* Other) const {
  return Other && Hostname == Other->Hostname && Port == Other->Port &&
         Username == Other->Username && Password == Other->Password &&
         SocksVersion == Other->SocksVersion && IgnoreHttpProxy == Other->IgnoreHttpProxy &&
         UseSystemSettings == Other->UseSystemSettings;
}

bool TProxyOptions::GetSystemProxy(AnsiString& Host, Integer& Port) {
  Host.clear();
  Port = 0;
  TNyProxyType type = ptSocks;
  if (OnSelectProxyType) OnSelectProxyType(type);

  TStringList environment;
  ReadProxyEnvironment(environment);
  int index = type < TProxyTypeArray.size() ? environment.IndexOfName(TProxyTypeArray[type]) : -1;
  if (index < 0) index = environment.IndexOfName(TProxyTypeArray[ptAll]);
  if (index >= 0) SplitProxyAddress(environment.ValueFromIndex(index), Host, Port);

  SystemProxyFound = !Host.empty();
  return SystemProxyFound;
}

bool TProxyOptions::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prProxyHostname:
      Hostname = VarToStr(Value);
      return true;
    case prProxyPort:
      Port = VarToInt32(Value);
      return true;
    case prProxyUsername:
      Username = VarToStr(Value);
      return true;
    case prProxyPassword:
      Password = VarToStr(Value);
      return true;
    case prProxySocksVersion:
      SocksVersion = static_cast<TNySocksVersion>(VarToInt32(Value));
      return true;
    case prProxyResolveDNS:
      ResolveDNS = VarToBoolean(Value);
      return true;
    case prProxyUseSystemSettings:
      UseSystemSettings = VarToBoolean(Value);
      return true;
    default:
      return false;
  }
}

bool TProxyOptions::GetProp(Int32 Prop, Variant& Value) const {
  switch (Prop) {
    case prProxyHostname:
      Value = Hostname;
      return true;
    case prProxyPort:
      Value = Port;
      return true;
    case prProxyUsername:
      Value = Username;
      return true;
    case prProxyPassword:
      Value = Password;
      return true;
    case prProxySocksVersion:
      Value = static_cast<Integer>(SocksVersion);
      return true;
    case prProxyResolveDNS:
      Value = ResolveDNS;
      return true;
    case prProxyUseSystemSettings:
      Value = UseSystemSettings;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// THttpOptions

void THttpOptions::AssignTo(TPersistent* Dest) const {
  if (!Is<THttpOptions>(Dest)) {
    TPersistent::AssignTo(Dest);
    return;
  }
  THttpOptions* dest = static_cast<THttpOptions*>(Dest);
  dest->Enabled = Enabled;
  dest->Url = Url;
  dest->Username = Username;
  dest->Password = Password;
  dest->Token = Token;
  dest->AuthenticationType = AuthenticationType;
  dest->TrustServerCertificate = TrustServerCertificate;
  if (ProxyOptions && dest->ProxyOptions && ProxyOptions != dest->ProxyOptions)
    dest->ProxyOptions->Assign(ProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* Other) const {
  return Other && Url == Other->Url && Username == Other->Username && Password == Other->Password &&
         Token == Other->Token && AuthenticationType == Other->AuthenticationType &&
         TrustServerCertificate == Other->TrustServerCertificate;
}

TProxyOptions* THttpOptions::GetProxyOptions() const {
  if (!ProxyOptions) throw ArgumentException(SProxyOptionsArg);
  return ProxyOptions;
}

bool THttpOptions::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prHttpEnabled:
      Enabled = VarToBoolean(Value);
      return true;
    case prHttpUrl:
      Url = VarToStr(Value);
      return true;
    case prHttpUsername:
      Username = VarToStr(Value);
      return true;
    case prHttpPassword:
      Password = VarToStr(Value);
      return true;
    case prHttpToken:
      Token = VarToStr(Value);
      return true;
    case prHttpAuthenticationType:
      AuthenticationType = static_cast<THttpAuthenticationType>(VarToInt32(Value));
      return true;
    case prHttpTrustServerCertificate:
      TrustServerCertificate = VarToBoolean(Value);
      return true;
    default:
      return false;
  }
}

bool THttpOptions::GetProp(Int32 Prop, Variant& Value) const {
  switch (Prop) {
    case prHttpEnabled:
      Value = Enabled;
      return true;
    case prHttpUrl:
      Value = Url;
      return true;
    case prHttpUsername:
      Value = Username;
      return true;
    case prHttpPassword:
      Value = Password;
      return true;
    case prHttpToken:
      Value = Token;
      return true;
    case prHttpAuthenticationType:
      Value = static_cast<Integer>(AuthenticationType);
      return true;
    case prHttpTrustServerCertificate:
      Value = TrustServerCertificate;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// TSSLOptions

void TSSLOptions::AssignTo(TPersistent* Dest) const {
  TSSLOptions* dest = AssignableAs<TSSLOptions>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->Enabled = Enabled;
  dest->CA = CA;
  dest->Cert = Cert;
  dest->Key = Key;
  dest->KeyPassword = KeyPassword;
  dest->Cipher = Cipher;
  dest->IgnoreServerCertificateValidity = IgnoreServerCertificateValidity;
  dest->IgnoreServerCertificateConstraints = IgnoreServerCertificateConstraints;
  dest->IgnoreServerCertificateInsecurity = IgnoreServerCertificateInsecurity;
  dest->TrustServerCertificate = TrustServerCertificate;
}

bool TSSLOptions::Equals(const TSSLOptions* Other) const {
  return Other && Enabled == Other->Enabled && CA == Other->CA && Cert == Other->Cert &&
         Key == Other->Key && KeyPassword == Other->KeyPassword && Cipher == Other->Cipher &&
         IgnoreServerCertificateValidity == Other->IgnoreServerCertificateValidity &&
         IgnoreServerCertificateConstraints == Other->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == Other->IgnoreServerCertificateInsecurity &&
         TrustServerCertificate == Other->TrustServerCertificate;
}

bool TSSLOptions::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prSSLEnabled:
      Enabled = VarToBoolean(Value);
      return true;
    case prSSLCA:
      CA = VarToStr(Value);
      return true;
    case prSSLCert:
      Cert = VarToStr(Value);
      return true;
    case prSSLKey:
      Key = VarToStr(Value);
      return true;
    case prSSLCipher:
      Cipher = VarToStr(Value);
      return true;
    case prSSLIgnoreServerCertificateValidity:
      IgnoreServerCertificateValidity = VarToBoolean(Value);
      return true;
    case prSSLIgnoreServerCertificateConstraints:
      IgnoreServerCertificateConstraints = VarToBoolean(Value);
      return true;
    case prSSLTrustServerCertificate:
      TrustServerCertificate = VarToBoolean(Value);
      return true;
    case prSSLIgnoreServerCertificateInsecurity:
      IgnoreServerCertificateInsecurity = VarToBoolean(Value);
      return true;
    case prSSLKeyPassword:
      KeyPassword = VarToStr(Value);
      return true;
    default:
      return false;
  }
}

bool TSSLOptions::GetProp(Int32 Prop, Variant& Value) const {
  switch (Prop) {
    case prSSLEnabled:
      Value = Enabled;
      return true;
    case prSSLCA:
      Value = CA;
      return true;
    case prSSLCert:
      Value = Cert;
      return true;
    case prSSLKey:
      Value = Key;
      return true;
    case prSSLCipher:
      Value = Cipher;
      return true;
    case prSSLIgnoreServerCertificateValidity:
      Value = IgnoreServerCertificateValidity;
      return true;
    case prSSLIgnoreServerCertificateConstraints:
      Value = IgnoreServerCertificateConstraints;
      return true;
    case prSSLTrustServerCertificate:
      Value = TrustServerCertificate;
      return true;
    case prSSLIgnoreServerCertificateInsecurity:
      Value = IgnoreServerCertificateInsecurity;
      return true;
    case prSSLKeyPassword:
      Value = KeyPassword;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// TSSHOptions

void TSSHOptions::AssignTo(TPersistent* Dest) const {
  TSSHOptions* dest = AssignableAs<TSSHOptions>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->Enabled = Enabled;
  dest->Hostname = Hostname;
  dest->Port = Port;
  dest->Username = Username;
  dest->Password = Password;
  dest->ClientKey = ClientKey;
  dest->ClientKeyPassword = ClientKeyPassword;
  dest->ServerKey = ServerKey;
  dest->Path = Path;
}

bool TSSHOptions::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prSSHEnabled:
      Enabled = VarToBoolean(Value);
      return true;
    case prSSHHostname:
      Hostname = VarToStr(Value);
      return true;
    case prSSHPort:
      Port = VarToInt32(Value);
      return true;
    case prSSHUsername:
      Username = VarToStr(Value);
      return true;
    case prSSHPassword:
      Password = VarToStr(Value);
      return true;
    case prSSHClientKey:
      ClientKey = VarToStr(Value);
      return true;
    case prSSHServerKey:
      ServerKey = VarToStr(Value);
      return true;
    case prSSHPath:
      Path = VarToStr(Value);
      return true;
    case prSSHClientKeyPassword:
      ClientKeyPassword = VarToStr(Value);
      return true;
    default:
      return false;
  }
}

bool TSSHOptions::GetProp(Int32 Prop, Variant& Value) const {
  switch (Prop) {
    case prSSHEnabled:
      Value = Enabled;
      return true;
    case prSSHHostname:
      Value = Hostname;
      return true;
    case prSSHPort:
      Value = Port;
      return true;
    case prSSHUsername:
      Value = Username;
      return true;
    case prSSHPassword:
      Value = Password;
      return true;
    case prSSHClientKey:
      Value = ClientKey;
      return true;
    case prSSHServerKey:
      Value = ServerKey;
      return true;
    case prSSHPath:
      Value = Path;
      return true;
    case prSSHClientKeyPassword:
      Value = ClientKeyPassword;
      return true;
    default:
      return false;
  }
}
