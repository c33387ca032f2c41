// The network option classes: every property identifier 50 to 82, assignment and equality, and
// the system proxy settings read from the environment.

#include "vio/NyVio_Options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/CLRClasses.h"
#include "rtl/SysUtils.h"
#include "vio/NyVio_Props.h"

namespace {

// One object of each option class, asked in turn as a connection does.
struct TOptionSet {
  THttpOptions Http;
  TProxyOptions Proxy;
  TSSLOptions SSL;
  TSSHOptions SSH;

  // How many of the four take the identifier.
  int Set(Int32 prop, const Variant& value) {
    // The bool results are added, not joined with ||, so each class is asked even after another
    // has accepted. An identifier claimed by two classes gives 2 and fails the tests that expect
    // exactly 1.
    return Http.SetProp(prop, value) + Proxy.SetProp(prop, value) + SSL.SetProp(prop, value) +
           SSH.SetProp(prop, value);
  }
  // All four classes get the same Variant, so a class that declines an identifier has to leave the
  // value of the accepting one alone.
  int Get(Int32 prop, Variant& value) const {
    return Http.GetProp(prop, value) + Proxy.GetProp(prop, value) + SSL.GetProp(prop, value) +
           SSH.GetProp(prop, value);
  }
};

// One row of the identifier table. The field function reads the member directly instead of through
// GetProp, so a setter and a getter that are wrong in the same way cannot hide each other.
struct PropCase {
  Int32 id;
  // Written to the property and expected back unchanged. It has to differ from the constructed
  // default, which is why the ResolveDNS row uses false, and it needs the variant type the getter
  // returns, hence the Integer casts on enumerations and ports.
  Variant value;
  std::function<Variant(const TOptionSet&)> field;
};

TEST(NetworkOptionsTest, EveryIdentifierReachesItsField) {
  const auto text = [](const char* s) { return Variant(s); };
  // Rows stand in ascending identifier order without gaps, because the loop below derives the
  // expected identifier from the row's position: row 0 is 50, row 7 (the proxy host name) is 57,
  // the last of the 33 rows is 82.
  const PropCase cases[] = {
      {prHttpEnabled, true, [](const TOptionSet& o) { return Variant(o.Http.Enabled); }},
      {prHttpUrl, text("https://h/t"), [](const TOptionSet& o) { return Variant(o.Http.Url); }},
      {prHttpUsername, text("hu"), [](const TOptionSet& o) { return Variant(o.Http.Username); }},
      {prHttpPassword, text("hp"), [](const TOptionSet& o) { return Variant(o.Http.Password); }},
      {prHttpToken, text("tok"), [](const TOptionSet& o) { return Variant(o.Http.Token); }},
      {prHttpAuthenticationType, Integer(atBearerToken),
       [](const TOptionSet& o) { return Variant(Integer(o.Http.AuthenticationType)); }},
      {prHttpTrustServerCertificate, true,
       [](const TOptionSet& o) { return Variant(o.Http.TrustServerCertificate); }},
      {prProxyHostname, text("px"), [](const TOptionSet& o) { return Variant(o.Proxy.Hostname); }},
      {prProxyPort, Integer(3128), [](const TOptionSet& o) { return Variant(o.Proxy.Port); }},
      {prProxyUsername, text("pu"), [](const TOptionSet& o) { return Variant(o.Proxy.Username); }},
      {prProxyPassword, text("pp"), [](const TOptionSet& o) { return Variant(o.Proxy.Password); }},
      {prProxySocksVersion, Integer(svSocks5),
       [](const TOptionSet& o) { return Variant(Integer(o.Proxy.SocksVersion)); }},
      {prProxyResolveDNS, false, [](const TOptionSet& o) { return Variant(o.Proxy.ResolveDNS); }},
      {prProxyUseSystemSettings, true,
       [](const TOptionSet& o) { return Variant(o.Proxy.UseSystemSettings); }},
      {prSSLEnabled, true, [](const TOptionSet& o) { return Variant(o.SSL.Enabled); }},
      {prSSLCA, text("ca.pem"), [](const TOptionSet& o) { return Variant(o.SSL.CA); }},
      {prSSLCert, text("c.pem"), [](const TOptionSet& o) { return Variant(o.SSL.Cert); }},
      {prSSLKey, text("k.pem"), [](const TOptionSet& o) { return Variant(o.SSL.Key); }},
      {prSSLCipher, text("AES"), [](const TOptionSet& o) { return Variant(o.SSL.Cipher); }},
      {prSSLIgnoreServerCertificateValidity, true,
       [](const TOptionSet& o) { return Variant(o.SSL.IgnoreServerCertificateValidity); }},
      {prSSLIgnoreServerCertificateConstraints, true,
       [](const TOptionSet& o) { return Variant(o.SSL.IgnoreServerCertificateConstraints); }},
      {prSSLTrustServerCertificate, true,
       [](const TOptionSet& o) { return Variant(o.SSL.TrustServerCertificate); }},
      {prSSLIgnoreServerCertificateInsecurity, true,
       [](const TOptionSet& o) { return Variant(o.SSL.IgnoreServerCertificateInsecurity); }},
      {prSSLKeyPassword, text("kp"),
       [](const TOptionSet& o) { return Variant(o.SSL.KeyPassword); }},
      {prSSHEnabled, true, [](const TOptionSet& o) { return Variant(o.SSH.Enabled); }},
      {prSSHHostname, text("sh"), [](const TOptionSet& o) { return Variant(o.SSH.Hostname); }},
      {prSSHPort, Integer(22), [](const TOptionSet& o) { return Variant(o.SSH.Port); }},
      {prSSHUsername, text("su"), [](const TOptionSet& o) { return Variant(o.SSH.Username); }},
      {prSSHPassword, text("sp"), [](const TOptionSet& o) { return Variant(o.SSH.Password); }},
      {prSSHClientKey, text("ck"), [](const TOptionSet& o) { return Variant(o.SSH.ClientKey); }},
      {prSSHServerKey, text("sk"), [](const TOptionSet& o) { return Variant(o.SSH.ServerKey); }},
      {prSSHPath, text("/p"), [](const TOptionSet& o) { return Variant(o.SSH.Path); }},
      {prSSHClientKeyPassword, text("ckp"),
       [](const TOptionSet& o) { return Variant(o.SSH.ClientKeyPassword); }},
  };
  // An identifier added inside the range without a row here stops the test: 82 - 50 + 1 = 33 rows
  // are required.
  ASSERT_EQ(std::size(cases), size_t(prLastNetworkOption - prFirstNetworkOption + 1));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const PropCase& c = cases[i];
    // Together with the row count this proves that no identifier is missing or listed twice.
    EXPECT_EQ(c.id, prFirstNetworkOption + Int32(i));
    // A new set for each row, so that a value left by an earlier row cannot pass for the result of
    // this one.
    TOptionSet options;
    const Variant before = c.field(options);
    ASSERT_EQ(options.Set(c.id, c.value), 1) << c.id;
    // Guards the row itself as well: with a value equal to the default, a setter that does nothing
    // would otherwise go unnoticed.
    EXPECT_NE(before, c.field(options)) << c.id;
    EXPECT_EQ(c.field(options), c.value) << c.id;
    Variant read;
    ASSERT_EQ(options.Get(c.id, read), 1) << c.id;
    EXPECT_EQ(read, c.value) << c.id;
    // The type is compared apart from the value, so a getter that returns an equal value as
    // another variant type still fails.
    EXPECT_EQ(read.VarType(), c.value.VarType()) << c.id;
  }
  TOptionSet options;
  Variant read;
  // 101: an identifier of the connection itself (its time kind).
  for (Int32 id : {prFirstNetworkOption - 1, prLastNetworkOption + 1, 101}) {
    // Identifiers next to either end of the range are declined with a plain 0 and no exception, so
    // a caller can go on to ask someone else.
    EXPECT_EQ(options.Set(id, 1), 0) << id;
    EXPECT_EQ(options.Get(id, read), 0) << id;
  }
}

// Setters convert the Variant to the type of the field: "8080" becomes the number 8080, "False"
// the boolean, and 42 the text "42".
TEST(NetworkOptionsTest, PropValuesConvertLikeVariants) {
  TOptionSet options;
  options.Set(prProxyPort, "8080");
  options.Set(prProxyResolveDNS, "False");
  options.Set(prSSHHostname, 42);
  EXPECT_EQ(options.Proxy.Port, 8080);
  EXPECT_FALSE(options.Proxy.ResolveDNS);
  EXPECT_EQ(options.SSH.Hostname, "42");
  // A known identifier with a value that cannot be converted raises; it is not reported as
  // declined.
  EXPECT_THROW(options.Set(prSSHPort, "twenty-two"), EVariantError);
}

// The rows of the identifier table depend on these defaults, since each row must change its field.
// A new default may need another value there.
TEST(NetworkOptionsTest, ConstructedDefaults) {
  TOptionSet o;
  EXPECT_EQ(o.Proxy.SocksVersion, svNoSocks);
  EXPECT_TRUE(o.Proxy.ResolveDNS);
  EXPECT_FALSE(o.Proxy.IgnoreHttpProxy || o.Proxy.UseSystemSettings || o.Proxy.SystemProxyFound);
  EXPECT_EQ(o.Proxy.Port, 0);
  EXPECT_EQ(o.Http.AuthenticationType, atBasic);
  EXPECT_FALSE(o.Http.TrustServerCertificate);
  EXPECT_FALSE(o.Http.HasProxyOptions());
}

// ---------------------------------------------------------------------------------------------
// Assign and Equals

TProxyOptions FilledProxy() {
  // Settings are given values unlike the constructed ones, such as ResolveDNS false where the
  // default is true, so that a member left out by Assign shows. Each call builds an equal object,
  // which the comparisons below start from.
  TProxyOptions p;
  p.Hostname = "proxy";
  p.Port = 1080;
  p.Username = "u";
  p.Password = "p";
  p.SocksVersion = svSocks4;
  p.ResolveDNS = false;
  p.IgnoreHttpProxy = true;
  p.UseSystemSettings = true;
  p.SystemProxyFound = true;
  p.OnSelectProxyType = [](TNyProxyType& type) { type = ptHttps; };
  return p;
}

TEST(NetworkOptionsTest, ProxyAssignAndEquals) {
  const TProxyOptions source = FilledProxy();
  TProxyOptions copy;
  copy.Assign(&source);
  // Holds although SystemProxyFound is true in the source and false in the copy, so Equals leaves
  // that member out.
  EXPECT_TRUE(copy.Equals(&source));
  EXPECT_EQ(copy.ResolveDNS, false);
  EXPECT_FALSE(copy.SystemProxyFound);  // a result, not a setting
  ASSERT_TRUE(copy.OnSelectProxyType);
  // Starts with a value other than the one the handler sets, so the change proves that the copied
  // handler ran.
  TNyProxyType type = ptAll;
  copy.OnSelectProxyType(type);
  EXPECT_EQ(type, ptHttps);

  // A null argument compares as unequal and does not raise.
  EXPECT_FALSE(source.Equals(nullptr));
  // Each entry alters one setting that Equals must notice. The texts differ in letter case only,
  // "proxy" against "PROXY", which also requires a case-sensitive comparison.
  const std::vector<std::function<void(TProxyOptions&)>> changes = {
      [](TProxyOptions& p) { p.Hostname = "PROXY"; },
      [](TProxyOptions& p) { p.Port = 1081; },
      [](TProxyOptions& p) { p.Username = "U"; },
      [](TProxyOptions& p) { p.Password = "P"; },
      [](TProxyOptions& p) { p.SocksVersion = svSocks5; },
      [](TProxyOptions& p) { p.IgnoreHttpProxy = false; },
      [](TProxyOptions& p) { p.UseSystemSettings = false; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    TProxyOptions other = FilledProxy();
    changes[i](other);
    EXPECT_FALSE(other.Equals(&source)) << i;
  }
  // ResolveDNS is copied by Assign but ignored by Equals: two objects that count as equal may
  // still resolve names differently.
  TProxyOptions onlyDNS = FilledProxy();
  onlyDNS.ResolveDNS = true;
  EXPECT_TRUE(onlyDNS.Equals(&source));
}

TEST(NetworkOptionsTest, HttpAssignAndEquals) {
  TProxyOptions sourceProxy = FilledProxy();
  THttpOptions source;
  source.Enabled = true;
  source.Url = "https://tunnel/x";
  source.Username = "hu";
  source.Password = "hp";
  source.Token = "t";
  source.AuthenticationType = atBearerToken;
  source.TrustServerCertificate = true;
  // Only the address is handed over. The proxy object is a local of this test, so the HTTP options
  // must not free it, and it is declared first so that it outlives them.
  source.SetProxyOptions(&sourceProxy);

  // Without proxy options at the destination only the own values are copied.
  THttpOptions bare;
  bare.Assign(&source);
  EXPECT_TRUE(bare.Equals(&source));
  EXPECT_TRUE(bare.Enabled);
  EXPECT_FALSE(bare.HasProxyOptions());
  // Caught by hand because the message is checked too. Asking for proxy options that were never
  // set raises instead of returning null; HasProxyOptions is the way to ask first.
  try {
    bare.GetProxyOptions();
    ADD_FAILURE() << "no error";
  } catch (const ArgumentException& e) {
    EXPECT_EQ(e.Message, "ProxyOptions");
  }

  TProxyOptions destProxy;
  THttpOptions withProxy;
  withProxy.SetProxyOptions(&destProxy);
  withProxy.Assign(&source);
  // Assign copies the values into the destination's own proxy object and keeps its pointer. Taking
  // over the source's pointer would tie both HTTP objects to one proxy object.
  EXPECT_EQ(withProxy.GetProxyOptions(), &destProxy);
  EXPECT_TRUE(destProxy.Equals(&sourceProxy));

  THttpOptions other;
  other.Assign(&source);
  other.Enabled = false;
  other.SetProxyOptions(nullptr);
  EXPECT_TRUE(other.Equals(&source));  // Enabled and the proxy do not count
  other.Token = "T";
  EXPECT_FALSE(other.Equals(&source));
  EXPECT_FALSE(source.Equals(nullptr));
}

TEST(NetworkOptionsTest, SSLAndSSHAssign) {
  TSSLOptions ssl;
  ssl.Enabled = true;
  ssl.CA = "ca";
  ssl.Cert = "cert";
  ssl.Key = "key";
  ssl.KeyPassword = "kp";
  ssl.Cipher = "c";
  ssl.IgnoreServerCertificateValidity = true;
  ssl.IgnoreServerCertificateConstraints = true;
  ssl.IgnoreServerCertificateInsecurity = true;
  ssl.TrustServerCertificate = true;
  TSSLOptions sslCopy;
  sslCopy.Assign(&ssl);
  EXPECT_TRUE(sslCopy.Equals(&ssl));
  EXPECT_FALSE(ssl.Equals(nullptr));
  // One change per setting, ten in all. Enabled counts here, unlike in the Equals of the HTTP
  // options.
  const std::vector<std::function<void(TSSLOptions&)>> changes = {
      [](TSSLOptions& s) { s.Enabled = false; },
      [](TSSLOptions& s) { s.CA = "CA"; },
      [](TSSLOptions& s) { s.Cert = "Cert"; },
      [](TSSLOptions& s) { s.Key = "Key"; },
      [](TSSLOptions& s) { s.KeyPassword = "KP"; },
      [](TSSLOptions& s) { s.Cipher = "C"; },
      [](TSSLOptions& s) { s.IgnoreServerCertificateValidity = false; },
      [](TSSLOptions& s) { s.IgnoreServerCertificateConstraints = false; },
      [](TSSLOptions& s) { s.IgnoreServerCertificateInsecurity = false; },
      [](TSSLOptions& s) { s.TrustServerCertificate = false; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    TSSLOptions other;
    other.Assign(&ssl);
    changes[i](other);
    EXPECT_FALSE(other.Equals(&ssl)) << i;
  }

  TSSHOptions ssh;
  ssh.Enabled = true;
  ssh.Hostname = "h";
  ssh.Port = 2222;
  ssh.Username = "u";
  ssh.Password = "p";
  ssh.ClientKey = "ck";
  ssh.ClientKeyPassword = "ckp";
  ssh.ServerKey = "sk";
  ssh.Path = "/x";
  TSSHOptions sshCopy;
  sshCopy.Assign(&ssh);
  // Compares the copy through the property identifiers, which run without gaps from the first to
  // the last SSH one. An SSH property numbered after the client key password would need a new
  // upper bound here.
  for (Int32 id = prSSHEnabled; id <= prSSHClientKeyPassword; ++id) {
    Variant a, b;
    ASSERT_TRUE(ssh.GetProp(id, a));
    ASSERT_TRUE(sshCopy.GetProp(id, b));
    EXPECT_EQ(a, b) << id;
  }
}

TEST(NetworkOptionsTest, AssignToAnotherClassFails) {
  TProxyOptions proxy;
  TSSLOptions ssl;
  THttpOptions http;
  TSSHOptions ssh;
  // Held as TPersistent pointers, so the mismatch compiles and can only be detected at run time.
  // Both directions of each pair are tried, as the destination and the source class both take
  // part.
  const std::vector<std::pair<TPersistent*, const TPersistent*>> pairs = {
      {&ssl, &proxy}, {&proxy, &ssl}, {&ssh, &http}, {&http, &ssh}};
  for (const auto& [dest, source] : pairs) {
    try {
      dest->Assign(source);
      ADD_FAILURE() << source->ClassName() << " to " << dest->ClassName();
    } catch (const EConvertError& e) {
      // The source class is named first and the destination second, the reverse of the order in
      // each pair.
      EXPECT_EQ(e.Message,
                Format("Cannot assign a %s to a %s", {source->ClassName(), dest->ClassName()}));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// System proxy settings

// Clears the ten proxy variables for a test and restores them afterwards.
class ProxyEnvironmentTest : public ::testing::Test {
 protected:
  // Names are built from TProxyTypeArray, so a scheme added there is cleared and restored as well.
  // Without this step the proxy settings of the machine running the tests would leak into the
  // results.
  void SetUp() override {
    for (const char* scheme : TProxyTypeArray)
      for (const std::string& name :
           {std::string(scheme) + "_proxy", UpperCase(std::string(scheme) + "_proxy")}) {
        const char* value = std::getenv(name.c_str());
        // The text is copied before unsetenv, after which the pointer from getenv may no longer be
        // valid. An empty optional marks a variable that was not set, as distinct from one set to
        // an empty text.
        Saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name.c_str());
      }
  }
  // Variables that were absent before are removed again, so values set by a test do not reach
  // later ones in the same process.
  void TearDown() override {
    for (const auto& [name, value] : Saved)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }
  // Use it only with the names that SetUp saves; a variable of another name would stay set after
  // the test.
  static void Set(const char* name, const char* value) { setenv(name, value, 1); }

  // GetSystemProxy for the type the handler chooses (none: no handler).
  static std::tuple<bool, std::string, Integer> Lookup(std::optional<TNyProxyType> type) {
    TProxyOptions proxy;
    if (type) proxy.OnSelectProxyType = [t = *type](TNyProxyType& chosen) { chosen = t; };
    // Both outputs start with values no case expects, so a lookup that leaves either one unwritten
    // is noticed even when nothing is found.
    AnsiString host = "stale";
    Integer port = -1;
    const bool found = proxy.GetSystemProxy(host, port);
    // Checked on each lookup: the returned result and the SystemProxyFound member have to agree.
    EXPECT_EQ(found, proxy.SystemProxyFound);
    return {found, host, port};
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(ProxyEnvironmentTest, ReadsLowerCaseThenUpperCase) {
  Set("https_proxy", "lower:1");
  Set("HTTPS_PROXY", "upper:2");
  Set("FTP_PROXY", "ftp:3");
  // An empty lower-case variable counts as not set, so the upper-case one is used: "all" gets
  // all:4. For https both have text and the lower-case value wins.
  Set("all_proxy", "");
  Set("ALL_PROXY", "all:4");
  TStringList list;
  list.Add("stale=1");
  ReadProxyEnvironment(list);
  // The old "stale=1" entry is gone, schemes without a value have no line, and the order is fixed
  // as all, https, ftp, whatever order the variables were set in.
  EXPECT_EQ(list.Text(), "all=all:4\nhttps=lower:1\nftp=ftp:3\n");
}

TEST_F(ProxyEnvironmentTest, HostAndPort) {
  struct Case {
    const char* value;
    std::string host;
    Integer port;
  };
  // Port 0 means that no number could be read after the host; the lookup still succeeds. For
  // bracketed addresses the brackets are dropped and the colons inside do not start a port, so
  // "[::1]:8080" gives "::1" and 8080.
  const Case cases[] = {
      {"proxy.example:3128", "proxy.example", 3128},
      {"http://proxy.example:3128", "proxy.example", 3128},
      {"proxy.example:3128/", "proxy.example", 0},
      {"proxy.example", "proxy.example", 0},
      {"proxy.example:x", "proxy.example", 0},
      // The user part is no host.
      {"http://user:pa:ss@proxy.example:8080", "proxy.example", 8080},
      {"user@proxy.example", "proxy.example", 0},
      {"http://u:p@w@proxy.example:81/path@x", "proxy.example", 0},
      // Bracketed IPv6 addresses.
      {"[::1]:8080", "::1", 8080},
      {"socks5://u:p@[fe80::1%25eth0]:1080", "fe80::1%25eth0", 1080},
      {"[2001:db8::2]", "2001:db8::2", 0},
  };
  // Only http_proxy is set, and each round overwrites it, so neither the "all" entry nor an
  // earlier case can supply the answer.
  for (const Case& c : cases) {
    Set("http_proxy", c.value);
    EXPECT_EQ(Lookup(ptHttp), std::make_tuple(true, c.host, c.port)) << c.value;
  }
}

TEST_F(ProxyEnvironmentTest, SchemeChoiceAndFallback) {
  // Without a handler the SOCKS entry is wanted; "all" stands in for it.
  Set("ALL_PROXY", "everything:1");
  EXPECT_EQ(Lookup(std::nullopt), std::make_tuple(true, std::string("everything"), 1));
  Set("socks_proxy", "socks:2");
  // The scheme's own entry now wins over "all", which is still set; the variables in this test add
  // up from step to step.
  EXPECT_EQ(Lookup(std::nullopt), std::make_tuple(true, std::string("socks"), 2));
  Set("HTTP_PROXY", "web:3");
  EXPECT_EQ(Lookup(ptHttp), std::make_tuple(true, std::string("web"), 3));
  // No ftp entry exists, so the lookup falls back to "all" and not to the socks or http entries
  // that are also present.
  EXPECT_EQ(Lookup(ptFtp), std::make_tuple(true, std::string("everything"), 1));
}

TEST_F(ProxyEnvironmentTest, NothingSet) {
  // A failed lookup still writes its outputs: the host becomes empty and the port 0.
  EXPECT_EQ(Lookup(std::nullopt), std::make_tuple(false, std::string(), 0));
  Set("http_proxy", ":3128");  // no host
  // The port is filled in although the lookup fails, so callers have to go by the result and not
  // by a port other than 0.
  EXPECT_EQ(Lookup(ptHttp), std::make_tuple(false, std::string(), 3128));
}

}  // namespace
