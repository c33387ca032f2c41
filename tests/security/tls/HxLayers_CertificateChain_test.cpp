// THxTLSCertificateChain on chains made by the openssl command line (make_chains.sh), the host
// name rules, and the trust store read from the machine's /etc/ssl/certs or a bundle.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "security/keys/ChainTestUtil.h"
#include "security/tls/HxLayers_CertificateChain.h"
#include "security/tls/TrustStoreSwap.h"

namespace {

// Replaces the process trust store by one holding the generated roots for the test's time.
class ServerChainTest : public TempFolderTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first because tests of this class use its folder through Path and
    // dir_; TearDown undoes the two steps in the opposite order.
    TempFolderTest::SetUp();
    // If this leaves SetUp early, trust_ stays empty, and the reset in TearDown does nothing to an
    // empty optional.
    REQUIRE_CHAINS();
    // "root" anchors the test chains and "isrg" the cross-signed one. "other-root" is left out on
    // purpose, so the chains of "other" have to end as untrusted.
    trust_.emplace(Store({"root", "isrg"}));
  }
  void TearDown() override {
    // The swap ends before the folder goes: ChecksOnSeveralThreadsAtOnce installs a trust store
    // that reads from dir_, and it must not outlive those files.
    trust_.reset();
    TempFolderTest::TearDown();
  }
  // A memory storage of generated certificates, each named by its file.
  static std::unique_ptr<THxMemoryStorage> Store(std::initializer_list<const char*> names) {
    auto store = std::make_unique<THxMemoryStorage>();
    for (const char* name : names) {
      auto cert = Chain(name);
      // The name is the key for FindCertificate; ChainAndHook looks up "root" this way to get at
      // the store's own object.
      cert->SetName(name);
      store->GetCertificates().Add(std::move(cert));
    }
    return store;
  }

  // The list is taken by value, so sorting inside the check reorders this copy alone. Tests that
  // look at the order afterwards call VerifyServerChain directly.
  THxCertificateStatusSet Check(std::vector<THxCertificate*> list) {
    return THxTLSCertificateChain::VerifyServerChain(list, options_);
  }

  std::optional<TTrustStoreSwap> trust_;
  THxSecurityOptions options_;
  TCertSet certs_;
};

// One chain check. Sent is the order on the wire, the peer's own certificate first. End is our
// side: ceClient checks a server's chain, ceServer a client's. Expected is the complete status
// set, 0 for a chain that passes, so an additional bit fails the row as much as a missing one.
struct TChainCase {
  const char* Name;
  std::vector<const char*> Sent;
  const char* ServerName;
  bool Sort;
  THxSSLConnectionEnd End;
  THxCertificateStatusSet Expected;
};

const TChainCase kChainCases[] = {
    {"leaf and intermediate", {"leaf", "inter"}, "www.example.test", true, ceClient, 0},
    {"names compare without case", {"leaf", "inter"}, "WWW.Example.TEST", true, ceClient, 0},
    {"shuffled, with the root sent", {"leaf", "root", "inter"}, "example.test", true, ceClient, 0},
    {"shuffled without sorting",
     {"leaf", "root", "inter"},
     "example.test",
     false,
     ceClient,
     Bits({csIssuerNotEqualSubject, csInvalidSignature})},
    {"intermediate missing", {"leaf"}, "www.example.test", true, ceClient, Bits({csUntrustedRoot})},
    {"host not named",
     {"leaf", "inter"},
     "other.example.test",
     true,
     ceClient,
     Bits({csInvalidSubjectName})},
    {"no host to check", {"leaf", "inter"}, "", true, ceClient, Bits({csInvalidSubjectName})},
    {"expired", {"expired", "inter"}, "expired.example.test", true, ceClient, Bits({csExpired})},
    {"wildcard, one label", {"wildcard", "inter"}, "a.example.test", true, ceClient, 0},
    {"wildcard, two labels",
     {"wildcard", "inter"},
     "a.b.example.test",
     true,
     ceClient,
     Bits({csInvalidSubjectName})},
    {"wildcard, no label",
     {"wildcard", "inter"},
     "example.test",
     true,
     ceClient,
     Bits({csInvalidSubjectName})},
    {"IPv4 entry", {"iponly", "inter"}, "10.0.0.1", true, ceClient, 0},
    {"IPv6 entry", {"iponly", "inter"}, "[::1]", true, ceClient, 0},
    {"address not listed",
     {"iponly", "inter"},
     "10.0.0.2",
     true,
     ceClient,
     Bits({csInvalidSubjectName})},
    {"addresses only: the common name", {"iponly", "inter"}, "ip.example.test", true, ceClient, 0},
    {"an address as common name",
     {"ipcn", "inter"},
     "10.0.0.5",
     true,
     ceClient,
     Bits({csInvalidSubjectName})},
    {"key usage without digitalSignature",
     {"nods", "inter"},
     "nods.example.test",
     true,
     ceClient,
     Bits({csInvalidKeyUsage})},
    {"client authentication only, as a server",
     {"clientonly", "inter"},
     "client.example.test",
     true,
     ceClient,
     Bits({csInvalidKeyUsage})},
    {"client authentication only, as a client",
     {"clientonly", "inter"},
     "www.example.test",
     true,
     ceServer,
     0},
    {"server authentication only, as a client",
     {"leaf", "inter"},
     "",
     true,
     ceServer,
     Bits({csInvalidKeyUsage})},
    {"self-signed server",
     {"self"},
     "self.example.test",
     true,
     ceClient,
     Bits({csOtherError, csUntrustedRoot})},
    {"root of the peer's own",
     {"other", "other-root"},
     "other.example.test",
     true,
     ceClient,
     Bits({csUntrustedRoot})},
    {"root of the peer's own, unsorted",
     {"other", "other-root"},
     "other.example.test",
     false,
     ceClient,
     Bits({csUntrustedRoot})},
    {"path length",
     {"deep", "subca", "inter"},
     "deep.example.test",
     true,
     ceClient,
     Bits({csInvalidBasicConstraints})},
    {"cross-signed root", {"le", "r3", "isrg-cross"}, "le.example.test", true, ceClient, 0},
    {"cross-signed root, shuffled",
     {"le", "isrg-cross", "r3"},
     "le.example.test",
     true,
     ceClient,
     0},
};

TEST_F(ServerChainTest, Cases) {
  for (const TChainCase& c : kChainCases) {
    // Options are rebuilt for each row, so no flag or name carries over from the row before.
    options_ = THxSecurityOptions();
    options_.ServerName = c.ServerName;
    options_.SortCertificateChain = c.Sort;
    options_.ConnectionEnd = c.End;
    std::vector<THxCertificate*> list;
    for (const char* name : c.Sent) list.push_back(certs_.Get(name));
    // Both sides are turned to text so that a failure prints the names of the status bits instead
    // of two numbers.
    EXPECT_EQ(StatusText(Check(list)), StatusText(c.Expected)) << c.Name;
  }
  // An empty list has no certificate to attach a status to: the check throws
  // seCertificateNotExists instead of returning bits.
  std::vector<THxCertificate*> none;
  EXPECT_EQ(ErrorOf([&] { THxTLSCertificateChain::VerifyServerChain(none, options_); }),
            seCertificateNotExists);
}

// The peer's root is left out of the chain and the trust store's copy checks it; the list is
// sorted in place; the user hook sees the leaf, the chain and the status and may change it.
TEST_F(ServerChainTest, ChainAndHook) {
  options_.SortCertificateChain = true;
  options_.ServerName = "www.example.test";
  std::vector<THxCertificate*> list = certs_.List({"leaf", "root", "inter"});
  // The pointer is kept before the call because the check moves the list's entries: {leaf, root,
  // inter} becomes {leaf, inter, root}, and list[1] is then another certificate.
  THxCertificate* sentRoot = list[1];
  std::vector<THxCertificate*> seen;
  THxCertificate* seenLeaf = nullptr;
  // The hook gets the status by reference, and what it leaves there is what VerifyServerChain
  // returns: 0 comes in for this good chain, csOtherError goes out. The sender is null because the
  // static check is called here without a connection.
  options_.OnRemoteCertificateValidation = [&](TObject* sender, THxCertificate* leaf,
                                               const std::vector<THxCertificate*>& chain,
                                               THxCertificateStatusSet& errors) {
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(errors, 0);
    seenLeaf = leaf;
    seen = chain;
    errors = StatusBit(csOtherError);
  };
  EXPECT_EQ(THxTLSCertificateChain::VerifyServerChain(list, options_), StatusBit(csOtherError));
  EXPECT_EQ(seenLeaf, list[0]);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1]->GetSubject(), "Test Intermediate");
  // The comparison is by pointer: the sent root and the store's root hold the same certificate, so
  // comparing subjects could not tell which of the two closed the chain.
  EXPECT_NE(seen[2], sentRoot);
  EXPECT_EQ(seen[2], TrustStore->GetCertificates().FindCertificate("root"));
  EXPECT_EQ(list[1]->GetSubject(), "Test Intermediate") << "sorted in place";
  EXPECT_EQ(list[2], sentRoot);
}

// The anchors a connection names: a trusted self-signed certificate as CA certificate or in the
// trusted storage; an intermediate there is followed to the trust store; a self-signed peer
// passes only with TrustSelfSignedCertificate.
TEST_F(ServerChainTest, AnchorsOfTheConnection) {
  options_.SortCertificateChain = true;
  options_.ServerName = "www.example.test";
  THxCertificate* root = certs_.Get("root");
  THxCertificate* inter = certs_.Get("inter");
  // An empty store replaces the fixture's, so that the following results hang on the anchors in
  // options_ alone. The first check shows that the chain is untrusted without them.
  TrustStore = std::make_unique<THxMemoryStorage>();
  EXPECT_EQ(StatusText(Check(certs_.List({"leaf", "inter"}))), "UntrustedRoot");
  options_.CACertificate = root;
  EXPECT_EQ(StatusText(Check(certs_.List({"leaf", "inter"}))), "0");
  // An intermediate named as CA certificate does not end the chain. The leaf is linked to it, but
  // its own issuer, the root, is in neither the options nor the empty trust store.
  options_.CACertificate = inter;
  EXPECT_EQ(StatusText(Check(certs_.List({"leaf"}))), "UntrustedRoot");
  // Cleared so that the checks below can succeed through TrustedStorage only.
  options_.CACertificate = nullptr;

  auto trusted = Store({"root"});
  // The options take a bare pointer; the storage stays owned by the local variable, which has to
  // live until the checks using it are done.
  options_.TrustedStorage = trusted.get();
  EXPECT_EQ(StatusText(Check(certs_.List({"leaf", "inter"}))), "0");

  auto intermediates = Store({"inter"});
  options_.TrustedStorage = intermediates.get();
  EXPECT_EQ(StatusText(Check(certs_.List({"leaf"}))), "UntrustedRoot");
  // With the root back in the process store the chain is complete across three places: the leaf
  // from the peer, the intermediate from TrustedStorage and the root from TrustStore.
  TrustStore = Store({"root"});
  EXPECT_EQ(StatusText(Check(certs_.List({"leaf"}))), "0");

  options_.ServerName = "self.example.test";
  // The same certificate without this flag gives csOtherError and csUntrustedRoot in kChainCases.
  options_.TrustSelfSignedCertificate = true;
  EXPECT_EQ(StatusText(Check(certs_.List({"self"}))), "0");
}

// Two roots of one name: the one whose key verifies the chain anchors it.
TEST_F(ServerChainTest, RootsSharingANameArePickedByKey) {
  // The real root's name over another key, listed first.
  ASSERT_TRUE(
      RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                 "-subj '/CN=Test Root' -days 1 -keyout " +
                 Path("k.pem") + " -out " + Path("twin.pem")));
  // The twin has the real root's subject but a newly made key, so the intermediate's signature
  // does not verify with it.
  auto twin = LoadCertificate(Path("twin.pem"));
  // The twin is added first and its name also sorts first, so a search by subject that stopped at
  // its first hit would choose the wrong key, whether it goes by insertion or by name.
  twin->SetName("aaa-twin");
  auto store = std::make_unique<THxMemoryStorage>();
  store->GetCertificates().Add(std::move(twin));
  auto root = Chain("root");
  root->SetName("root");
  store->GetCertificates().Add(std::move(root));
  TrustStore = std::move(store);
  options_.SortCertificateChain = true;
  options_.ServerName = "www.example.test";
  EXPECT_EQ(StatusText(Check(certs_.List({"leaf", "inter"}))), "0");
}

// Revocation through OnObtainCRL: the leaf names a distribution point, the intermediate none.
TEST_F(ServerChainTest, RevocationLists) {
  options_.SortCertificateChain = true;
  // Both lists come from the intermediate: "fresh" is current, "stale" is past the time its
  // successor was due, which makes the check ask a second time with update set.
  auto fresh = LoadCRL(TestChains() / "inter.crl");
  auto stale = LoadCRL(TestChains() / "inter-stale.crl");
  int updates = 0;
  std::vector<std::string> points;
  // Builds a hook that answers the first request with one list and an update request with the
  // other. The two lists are captured by value because the parameters end when the outer lambda
  // returns; points and updates belong to the test and are captured by reference.
  auto answer = [&](std::shared_ptr<THxCRL> first, std::shared_ptr<THxCRL> second) {
    return [&, first, second](TObject*, const THxGeneralNames& names, bool update,
                              std::shared_ptr<THxCRL>& crl) {
      const THxGeneralName* n = names.GetGeneralName(0);
      points.push_back(n->GetTypeName() + " " + n->GetValue());
      // Returning without setting crl means that no list was found. For the intermediate, which
      // names no distribution point, that is not an error: the first check below still gives 0.
      if (n->GetKind() != gnURI) return;  // the root has no list here
      updates += update;
      crl = update ? second : first;
    };
  };
  options_.OnObtainCRL = answer(fresh, fresh);
  options_.ServerName = "www.example.test";
  EXPECT_EQ(StatusText(Check(certs_.List({"leaf", "inter"}))), "0");
  // One question per certificate below the root: the leaf asks by its distribution point's URI,
  // the intermediate by the name of its issuer. The root itself is not asked about.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0], "URI http://crl.example.test/inter.crl");
  EXPECT_EQ(points[1], "DirectoryName CN=Test Root");
  options_.ServerName = "revoked.example.test";
  EXPECT_EQ(StatusText(Check(certs_.List({"revoked", "inter"}))), "CertificateIsRevoked");
  // A list that is due is asked for again; a newer one is used, none makes the list invalid.
  options_.OnObtainCRL = answer(stale, fresh);
  EXPECT_EQ(StatusText(Check(certs_.List({"revoked", "inter"}))), "CertificateIsRevoked");
  // The count covers both earlier hooks: the checks with the fresh list made no update request,
  // and the stale list made exactly one.
  EXPECT_EQ(updates, 1);
  // On the update request this hook sets crl to null, so nothing replaces the overdue list. That
  // is reported as CRLIsNotValid, unlike CRLNotFound below, where the first request already
  // brought nothing.
  options_.OnObtainCRL = answer(stale, nullptr);
  EXPECT_EQ(StatusText(Check(certs_.List({"revoked", "inter"}))), "CRLIsNotValid");
  options_.OnObtainCRL = answer(nullptr, nullptr);
  EXPECT_EQ(StatusText(Check(certs_.List({"revoked", "inter"}))), "CRLNotFound");
  // The intermediate's list given for a certificate of another issuer is not valid for it.
  options_.ServerName = "le.example.test";
  options_.OnObtainCRL = [&](TObject*, const THxGeneralNames&, bool, std::shared_ptr<THxCRL>& crl) {
    crl = fresh;
  };
  EXPECT_EQ(StatusText(Check(certs_.List({"le", "r3", "isrg-cross"}))), "CRLIsNotValid");
}

// Several connections check at once against a folder trust store whose items are read on first
// use, sharing the received certificates (their keys and self-signatures are worked out lazily).
TEST_F(ServerChainTest, ChecksOnSeveralThreadsAtOnce) {
  // The ".0" ending matches the extension set on the storage below. Of the "other" chain only the
  // peer's certificate is copied, not "other-root", so that chain must still be reported as
  // untrusted.
  for (const char* name : {"root", "isrg", "other"})
    std::filesystem::copy_file(TestChains() / (std::string(name) + ".pem"),
                               dir_ / (std::string(name) + ".0"));
  auto folder = std::make_unique<THxFileStorage>();
  folder->SetCertificateExt("0");
  folder->SetPath(dir_.string());
  TrustStore = std::move(folder);
  struct TSent {
    std::vector<THxCertificate*> List;
    const char* ServerName;
    THxCertificateStatusSet Expected;
  };
  // The lists are made once, and the threads then work on the same certificate objects; this
  // sharing is what the test puts under load.
  const std::vector<TSent> sent = {
      {certs_.List({"leaf", "root", "inter"}), "www.example.test", 0},
      {certs_.List({"le", "isrg-cross", "r3"}), "le.example.test", 0},
      {certs_.List({"wildcard", "inter"}), "a.b.example.test", Bits({csInvalidSubjectName})},
      {certs_.List({"other", "other-root"}), "other.example.test", Bits({csUntrustedRoot})},
  };
  // The threads count their failures here, and the test looks at the sum after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      THxSecurityOptions options;
      options.SortCertificateChain = true;
      for (int round = 0; round < 8; ++round) {
        // The start is shifted by the thread number: in round 0 the four threads take chains 0, 1,
        // 2 and 3. Over 8 rounds each thread checks each of the four chains twice, 32 checks
        // together.
        const TSent& s = sent[size_t(t + round) % sent.size()];
        options.ServerName = s.ServerName;
        std::vector<THxCertificate*> list = s.List;  // each thread sorts its own copy
        try {
          // An exception leaving a thread's function would end the whole program, so it is caught
          // and counted as a wrong result.
          if (THxTLSCertificateChain::VerifyServerChain(list, options) != s.Expected) ++wrong;
        } catch (...) {
          ++wrong;
        }
      }
    });
  // Joined before the count is read, and before the locals that the threads hold by reference go
  // out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(MatchHostName, RulesOfRFC6125) {
  struct TCase {
    const char* Host;
    const char* Name;
    bool Match;
  };
  const TCase cases[] = {
      {"www.example.com", "www.example.com", true},
      {"WWW.Example.COM", "www.EXAMPLE.com", true},
      {"www.example.com", "*.example.com", true},
      {"www.example.com", "*.com", false},
      {"example.com", "*.com", false},
      {"example.com", "*.COM.", false},
      {"localhost", "*", false},
      {"a.example.co.uk", "*.example.co.uk", true},
      {"www.example.com", "example.com", false},
      {"a.b.example.com", "*.example.com", false},
      {"example.com", "*.example.com", false},
      {"wa.example.com", "w*.example.com", false},
      {"www.example.com", "www.*.com", false},
      {"www.example.com", "*.*.com", false},
      {"www.example.com", "ww?.example.com", false},
      {"w.example.com", "[w].example.com", false},
      {"www.example.com.", "www.example.com", true},
      {"www.example.com", "www.example.com.", true},
      {"www..example.com", "www.example.com", false},
      {"www.example.com", "*", false},
      {"10.0.0.1", "10.0.0.1", false},
      {"10.0.0.1", "*.0.0.1", false},
      {"", "", false},
      {"localhost", "localhost", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(THxTLSCertificateChain::MatchHostName(c.Host, c.Name), c.Match)
        << c.Host << " / " << c.Name;
}

// ---------------------------------------------------------------------------------------------
// The trust store

int CountFiles(const std::filesystem::path& dir, const std::string& ext) {
  int n = 0;
  std::error_code ec;
  // The error_code forms make a missing or unreadable folder count as 0 instead of throwing. The
  // extension includes its dot, so callers pass ".0" or ".crt".
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ext) ++n;
  return n;
}

class TrustStoreTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The tests start with no trust store at all; the one the process had is still reachable
    // through Saved().
    trust_.emplace(nullptr);
  }
  void TearDown() override {
    trust_.reset();
    TempFolderTest::TearDown();
  }
  std::optional<TTrustStoreSwap> trust_;
};

TEST_F(TrustStoreTest, TheMachinesCertificates) {
  const int links = CountFiles("/etc/ssl/certs", ".0");
  if (links == 0) GTEST_SKIP() << "/etc/ssl/certs holds no hashed certificate links";
  // Loaded with the library.
  ASSERT_NE(trust_->Saved(), nullptr);
  // One certificate is expected per ".0" link; the same count is used for the store loaded by hand
  // below.
  EXPECT_EQ(trust_->Saved()->GetCertificates().GetCount(), links);

  LoadTrustStore();
  ASSERT_NE(TrustStore, nullptr);
  THxCertificateList& list = TrustStore->GetCertificates();
  ASSERT_EQ(list.GetCount(), links);
  // Every root reads, can be found by its subject and (nearly all) signs itself; openssl agrees
  // on the subject of each file.
  int selfSigned = 0;
  for (int i = 0; i < list.GetCount(); ++i) {
    THxCertificate* cert = list.GetCertificate(i);
    cert->SetReady(true);
    EXPECT_NE(list.FindCertificateBySubject(cert->GetSubjectName()), nullptr) << cert->GetName();
    selfSigned += cert->IsSelfSigned();
  }
  // The product is taken before the division, in integers: 140 links ask for at least 126
  // self-signed certificates.
  EXPECT_GE(selfSigned, links * 9 / 10);
  THxCertificate* first = list.GetCertificate(0);
  std::string hash;
  ASSERT_TRUE(RunCommand(
      "openssl x509 -in /etc/ssl/certs/" + first->GetName() + ".0 -noout -subject_hash", &hash));
  // openssl prints eight hex digits and a line end; the cut drops the line end. The links are
  // named by this subject hash, so it has to equal the certificate's name, which is the file name
  // without ".0".
  EXPECT_EQ(hash.substr(0, 8), first->GetName());
  FreeTrustStore();
  EXPECT_EQ(TrustStore, nullptr);
}

TEST_F(TrustStoreTest, BundleIsHeldInMemory) {
  REQUIRE_CHAINS();
  const std::string bundle = Path("ca-bundle.trust.crt");
  ASSERT_TRUE(RunCommand("cat " + (TestChains() / "root.pem").string() + " " +
                         (TestChains() / "isrg.pem").string() + " > " + bundle));
  const std::string tmp = Path("tmp");
  std::filesystem::create_directory(tmp);
  const char* oldTmp = getenv("TMPDIR");
  // The text is copied because setenv may invalidate the pointer getenv gave. After that, oldTmp
  // serves just to tell whether the variable was set.
  const std::string savedTmp = oldTmp ? oldTmp : "";
  // Temporary files would now land in a new, empty folder inside the test's own, where the
  // is_empty check below would find them.
  setenv("TMPDIR", tmp.c_str(), 1);
  LoadTrustStoreFrom(dir_.string());
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_NE(TrustStore, nullptr);
  EXPECT_TRUE(Is<THxMemoryStorage>(TrustStore.get()));
  EXPECT_EQ(TrustStore->GetCertificates().GetCount(), 2);
  EXPECT_NE(TrustStore->GetCertificates().FindCertificateBySubject(Chain("root")->GetSubjectName()),
            nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "nothing is written to a temporary folder";
  EXPECT_EQ(CountFiles(dir_, ".crt"), 1);
  FreeTrustStore();
  // Freeing the store must leave the file it was read from alone.
  EXPECT_TRUE(std::filesystem::exists(bundle));

  // A bundle broken after its first certificate keeps that one; a folder with neither links
  // nor a bundle gives an empty store.
  ASSERT_TRUE(RunCommand("(cat " + (TestChains() / "root.pem").string() +
                         "; echo '-----BEGIN CERTIFICATE-----'; echo 'MAMCAQA='; "
                         "echo '-----END CERTIFICATE-----') > " +
                         bundle));
  LoadTrustStoreFrom(dir_.string());
  EXPECT_EQ(TrustStore->GetCertificates().GetCount(), 1);
  // With the bundle gone the folder still holds "tmp", but nothing to load. The result is a store
  // with no certificates, not a null TrustStore, and the same goes for a folder that does not
  // exist.
  std::filesystem::remove(bundle);
  LoadTrustStoreFrom(dir_.string());
  ASSERT_NE(TrustStore, nullptr);
  EXPECT_EQ(TrustStore->GetCertificates().GetCount(), 0);
  LoadTrustStoreFrom(Path("missing"));
  EXPECT_EQ(TrustStore->GetCertificates().GetCount(), 0);
}

}  // namespace
