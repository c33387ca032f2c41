// The memory and folder storages, the import of PEM bundles, the free notification, and
// ObtainCRL with its hook, storage, cache folder and downloader.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ChainTestUtil.h"

namespace {

// Takes both kinds of storage through one shared sequence of list operations, then checks what
// differs between them or lies around them: files on disk, naming of imported certificates,
// release of a storage still in use, and the order in which CRL sources are tried. Each test based
// on this fixture gets a scratch folder and the test chains. ObtainCRLTest derives from it and
// also replaces process-wide settings, the cache folder and the downloader, so its teardown has to
// follow its setup closely.
class StorageTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    REQUIRE_CHAINS();
  }
  // Loads a chain certificate and names it in one step, because a list refuses a certificate
  // without a name.
  static std::unique_ptr<THxCertificate> Named(const std::string& file, const std::string& name) {
    auto cert = Chain(file);
    cert->SetName(name);
    return cert;
  }
};

// What both kinds of storage must do with their lists.
void ExerciseLists(THxStorage& storage) {
  // Kept as a reference to the end, so the counts after Clear are those of the storage's own list.
  THxCertificateList& list = storage.GetCertificates();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(ErrorOf([&] { list.Add(Chain("leaf")); }), seCertificateNameMissing);
  auto named = Chain("leaf");
  named->SetName("leaf");
  THxStorageItem* added = list.Add(std::move(named));
  EXPECT_EQ(added->GetStorage(), &storage);
  // A different certificate under a name already held: the clash is judged by name, not by
  // content.
  auto again = Chain("inter");
  again->SetName("leaf");
  EXPECT_EQ(ErrorOf([&] { list.Add(std::move(again)); }), seDuplicateCertificateName);
  // It has a name but no content, so the refusal comes from the missing content and not from the
  // name check.
  auto empty = std::make_unique<THxCertificate>();
  empty->SetName("empty");
  EXPECT_EQ(ErrorOf([&] { list.Add(std::move(empty)); }), seCertificateNotReady);
  auto inter = Chain("inter");
  inter->SetName("inter");
  list.Add(std::move(inter));
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.FindCertificate("inter")->GetSubject(), "Test Intermediate");
  EXPECT_EQ(list.FindCertificate("none"), nullptr);
  // The leaf's issuer name is the intermediate's subject, so this lookup climbs one step of the
  // chain.
  EXPECT_EQ(list.FindCertificateBySubject(Chain("leaf")->GetIssuerName())->GetName(), "inter");
  EXPECT_EQ(list.FindCertificateBySubject(Chain("root")->GetSubjectName()), nullptr);

  // Renaming goes through the item itself, and the list must follow: the old name is no longer
  // found at once.
  list.FindCertificate("inter")->SetName("renamed");
  EXPECT_EQ(list.IndexOf("inter"), -1);
  // A refused rename leaves the old name in place; the next lookup of "renamed" relies on that.
  EXPECT_EQ(ErrorOf([&] { list.FindCertificate("renamed")->SetName("leaf"); }),
            seDuplicateCertificateName);
  // Unreadied content comes back from the storage.
  THxCertificate* renamed = list.FindCertificate("renamed");
  renamed->SetReady(false);
  EXPECT_FALSE(renamed->GetReady());
  renamed->SetReady(true);
  EXPECT_EQ(renamed->GetSubject(), "Test Intermediate");
  EXPECT_THROW(list.GetCertificate(5), EListError);

  // Makes a fresh, unnamed CRL on each call, since Add takes the object over even for the attempt
  // that is refused.
  auto crlItem = [] {
    auto crl = std::make_unique<THxCRL>();
    TFileStream in((TestChains() / "inter.crl").string(), fmOpenRead);
    crl->ImportFromStream(in);
    return crl;
  };
  EXPECT_EQ(ErrorOf([&] { storage.GetCRLs().Add(crlItem()); }), seObjNameMissing);
  auto crl = crlItem();
  crl->SetName("inter");
  storage.GetCRLs().Add(std::move(crl));
  // The CRL was issued by the intermediate, so it is found under that certificate's subject name
  // and not under the root's.
  EXPECT_NE(storage.GetCRLs().FindCRLByIssuer(Chain("inter")->GetSubjectName()), nullptr);
  EXPECT_EQ(storage.GetCRLs().FindCRLByIssuer(Chain("root")->GetSubjectName()), nullptr);

  list.Delete(list.IndexOf("leaf"));
  EXPECT_EQ(list.GetCount(), 1);
  storage.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(storage.GetCRLs().GetCount(), 0);
}

TEST_F(StorageTest, MemoryStorageLists) {
  THxMemoryStorage storage;
  ExerciseLists(storage);
}

TEST_F(StorageTest, FolderStorageLists) {
  THxFileStorage storage;
  storage.SetPath(Path("store"));
  ExerciseLists(storage);
  // Clear has to delete the files too, not just the list entries. The folder itself must remain,
  // as is_empty raises an error on a missing path.
  EXPECT_TRUE(std::filesystem::is_empty(Path("store")));
}

TEST_F(StorageTest, FolderStorageFiles) {
  // A missing folder lists nothing and is made, for this user only, by the first save.
  THxFileStorage storage;
  storage.SetPath(Path("a/b"));
  EXPECT_EQ(storage.GetCertificates().GetCount(), 0);
  storage.GetCertificates().Add(Named("leaf", "leaf"));
  struct stat st;
  ASSERT_EQ(stat(Path("a/b").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the nine permission bits; 0700 leaves group and
  // others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The file is PEM that openssl reads.
  std::string subject;
  ASSERT_TRUE(
      RunCommand("openssl x509 -in " + Path("a/b/leaf.crt") + " -noout -subject", &subject));
  EXPECT_NE(subject.find("leaf.example.test"), std::string::npos);

  // A second storage on the folder finds the file, unread until it is asked for; files that do
  // not read as certificates are passed over by the search; other extensions are not listed.
  WriteFileBytes(Path("a/b/broken.crt"), Bytes("-----BEGIN CERTIFICATE-----\nAAAA\n"));
  WriteFileBytes(Path("a/b/note.txt"), Bytes("x"));
  std::filesystem::copy_file(TestChains() / "inter.pem", Path("a/b/inter.crt"));
  THxFileStorage second;
  second.SetPath(Path("a/b"));
  THxCertificateList& list = second.GetCertificates();
  // leaf, broken and inter count, as listing goes by extension and does not look at content;
  // note.txt is left out.
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_FALSE(list.FindCertificate("leaf")->GetReady());
  EXPECT_NE(list.FindCertificateBySubject(Chain("leaf")->GetIssuerName()), nullptr);
  // The search by subject had to read contents, and it left the leaf ready although the
  // intermediate was the match.
  EXPECT_TRUE(list.FindCertificate("leaf")->GetReady());
  // Asked for directly, the unreadable file raises an error instead of being passed over.
  EXPECT_NE(ErrorOf([&] { list.FindCertificate("broken")->SetReady(true); }), seSuccess);

  // Names are file names in the folder and nothing else.
  for (const char* bad : {"../escape", "a/b", ".", ".."})
    EXPECT_EQ(ErrorOf([&] { second.GetCertificates().Add(Named("root", bad)); }), seInvalidInputArg)
        << bad;
  // From a/b, the name "../escape" would have landed here, one level up.
  EXPECT_FALSE(std::filesystem::exists(Path("a/escape.crt")));
  EXPECT_EQ(ErrorOf([&] { second.SetCertificateExt(""); }), seEmptyFileExtension);

  // The file was written by the first storage, yet deleting the entry in the second removes it
  // from disk.
  list.Delete(list.IndexOf("leaf"));
  EXPECT_FALSE(std::filesystem::exists(Path("a/b/leaf.crt")));
  // A new extension makes the same list show the folder anew: note.txt is now the one entry, and
  // the .crt files no longer count.
  second.SetCertificateExt("txt");
  EXPECT_EQ(list.GetCount(), 1);
}

TEST_F(StorageTest, ImportOfBundles) {
  const std::string root = (TestChains() / "root.pem").string();
  const std::string inter = (TestChains() / "inter.pem").string();
  const std::string leaf = (TestChains() / "leaf.pem").string();
  ASSERT_TRUE(RunCommand("cat " + root + " " + inter + " " + leaf + " > " + Path("bundle.pem")));
  THxMemoryStorage storage;
  storage.ImportCertificatesFromFile(Path("bundle.pem"));
  THxCertificateList& list = storage.GetCertificates();
  ASSERT_EQ(list.GetCount(), 3);
  // Numbers follow the order in the bundle: root is cert1, inter cert2 and leaf cert3.
  EXPECT_EQ(list.FindCertificate("cert1")->GetSubject(), "Test Root");
  EXPECT_EQ(list.FindCertificate("cert3")->GetSubject(), "leaf.example.test");
  // A second import takes the next free names; a DER file gives one certificate.
  ASSERT_TRUE(RunCommand("openssl x509 -in " + root + " -outform DER -out " + Path("root.der")));
  storage.ImportCertificatesFromFile(Path("root.der"));
  // Each prefix has its own numbering: the default one went on to cert4, while "der" starts at
  // der1.
  storage.ImportCertificatesFromFile(Path("root.der"), "der");
  EXPECT_EQ(list.FindCertificate("cert4")->GetSubject(), "Test Root");
  EXPECT_EQ(list.FindCertificate("der1")->GetSubject(), "Test Root");

  // A bundle with a bad certificate in the middle keeps those before it.
  ASSERT_TRUE(RunCommand("(cat " + root +
                         "; printf -- '-----BEGIN CERTIFICATE-----\\nMAMCAQA=\\n"
                         "-----END CERTIFICATE-----\\n'; cat " +
                         leaf + ") > " + Path("bad.pem")));
  THxMemoryStorage partial;
  EXPECT_NE(ErrorOf([&] { partial.ImportCertificatesFromFile(Path("bad.pem")); }), seSuccess);
  // Just the root is kept. The import stops at the bad block, so the good leaf after it is not
  // added.
  EXPECT_EQ(partial.GetCertificates().GetCount(), 1);
  WriteFileBytes(Path("text.pem"), Bytes("nothing"));
  EXPECT_EQ(ErrorOf([&] { partial.ImportCertificatesFromFile(Path("text.pem")); }),
            seNonCertificate);
}

// Holds a storage it does not own and drops the pointer when told that the storage is going away.
class TStorageUser : public TComponent {
 public:
  void Use(THxStorage* storage) {
    storage_ = storage;
    // Without this registration the storage's destructor would not notify this object, and
    // storage_ would dangle.
    FreeNotification(storage);
  }
  THxStorage* storage_ = nullptr;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    // Both tests matter: notifications can concern other components or an insertion, and those
    // must leave the pointer alone.
    if (operation == opRemove && component == storage_) storage_ = nullptr;
  }
};

TEST(Storage, FreeNotification) {
  // Declared outside the inner block so that it outlives the storage and can be looked at
  // afterwards.
  TStorageUser user;
  {
    THxMemoryStorage storage;
    user.Use(&storage);
    EXPECT_EQ(user.storage_, &storage);
  }
  EXPECT_EQ(user.storage_, nullptr);
}

// ObtainCRL over a cache folder of this test and a downloader that counts its calls.
class ObtainCRLTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked here
    // before the chain files are read.
    if (IsSkipped()) return;
    savedFolder_ = GetCRLCacheFolder();
    SetCRLCacheFolder(Path("cache"));
    crl_ = ReadFileBytes(TestChains() / "inter.crl");
    // The URL is recorded before the outcome is chosen, so failed downloads count too. A host with
    // "broken" yields data that is no CRL, one with "down" raises an error, and others yield the
    // real list.
    SetCRLDownloader([this](const AnsiString& url, const TProxyOptions* proxy) {
      downloads_.push_back(url);
      EXPECT_EQ(proxy, nullptr);
      if (url.find("broken") != AnsiString::npos) return Bytes("not a list");
      if (url.find("down") != AnsiString::npos) throw EHxError(seInternalError);
      return crl_;
    });
  }
  void TearDown() override {
    // The downloader captures this fixture, so it must be gone before the fixture is destroyed.
    SetCRLDownloader(nullptr);
    SetCRLCacheFolder(savedFolder_);
    StorageTest::TearDown();
  }
  // The distribution point names of DER text written as GeneralNames of URIs.
  static std::unique_ptr<THxGeneralNames> URIs(std::initializer_list<const char*> urls) {
    THxDERWriter w;
    const size_t seq = w.Begin(asnSequence);
    // Context tag 6 is the URI choice of GeneralName. It is implicitly tagged, so the text goes in
    // directly, with no string header inside.
    for (const char* u : urls) w.Write(AsnContext(6), Bytes(u));
    w.End(seq);
    const TBytes der = w.Release();
    THxDERReader r(der);
    auto names = std::make_unique<THxGeneralNames>();
    names->Decode(r);
    return names;
  }
  // Calls ObtainCRL with no sender and no proxy. The result starts as null, so null back means
  // that no source gave a list.
  std::shared_ptr<THxCRL> Obtain(const THxGeneralNames& names, bool update, bool allow = true,
                                 THxStorage* storage = nullptr,
                                 const THxObtainCRLEvent& hook = nullptr) {
    std::shared_ptr<THxCRL> crl;
    THxCRLList::ObtainCRL(nullptr, storage, allow, nullptr, names, hook, update, crl);
    return crl;
  }

  AnsiString savedFolder_;
  TBytes crl_;
  std::vector<AnsiString> downloads_;
};

TEST_F(ObtainCRLTest, DownloadsOnceIntoTheCacheAndAgainOnUpdate) {
  const char* url = "http://crl.example.test/inter.crl";
  auto names = URIs({"ldap://directory.example.test/cn=x", "https://crl.example.test/a.crl", url});
  auto first = Obtain(*names, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ToHex(first->GetRawData()), ToHex(LoadCRL(TestChains() / "inter.crl")->GetRawData()));
  ASSERT_EQ(downloads_.size(), 1u) << "only plain http is fetched";
  EXPECT_EQ(downloads_[0], url);

  // The cache file is named by the URL's SHA-256, which openssl computes the same.
  std::string digest;
  ASSERT_TRUE(
      RunCommand(std::string("printf %s '") + url + "' | openssl dgst -sha256 -r", &digest));
  const AnsiString name = THxCRLList::CRLItemName(url);
  // The -r form prints the digest first and then a file mark; 256 bits make 64 hex digits, so the
  // rest is cut off.
  EXPECT_EQ(name, digest.substr(0, 64));
  EXPECT_TRUE(std::filesystem::exists(Path("cache/" + name + ".crl")));
  std::string text;
  EXPECT_TRUE(RunCommand("openssl crl -in " + Path("cache/" + name + ".crl") + " -noout", &text));

  // Answered from the cache: the download count stays at one.
  EXPECT_NE(Obtain(*names, false), nullptr);
  EXPECT_EQ(downloads_.size(), 1u);
  // A new process reads the cache folder.
  GetCRLCache().GetCRLs().Refresh();
  EXPECT_NE(Obtain(*names, false), nullptr);
  EXPECT_EQ(downloads_.size(), 1u);
  // With update set, the cached copy is not enough and the URL is fetched again, giving the second
  // download.
  EXPECT_NE(Obtain(*names, true), nullptr);
  EXPECT_EQ(downloads_.size(), 2u);
  // The list handed out before stays usable after the cache replaced it.
  EXPECT_TRUE(first->GetReady());
  EXPECT_EQ(first->GetIssuerName().ToString(), "CN=Test Intermediate");
}

TEST_F(ObtainCRLTest, RefusalsAndOtherSources) {
  auto names = URIs({"http://down.example.test/x.crl", "http://broken.example.test/y.crl"});
  // One name fails by exception and the other by content. Neither error reaches the caller: the
  // next name is tried, and the result is null after both.
  EXPECT_EQ(Obtain(*names, false), nullptr);
  EXPECT_EQ(downloads_.size(), 2u);
  EXPECT_EQ(Obtain(*URIs({"http://crl.example.test/z.crl"}), false, false), nullptr);
  EXPECT_EQ(downloads_.size(), 2u) << "downloads not allowed";

  // The hook answers first; a directory name is looked up in the storage by issuer.
  auto given = LoadCRL(TestChains() / "inter.crl");
  int asked = 0;
  auto hook = [&](TObject*, const THxGeneralNames&, bool, std::shared_ptr<THxCRL>& crl) {
    ++asked;
    crl = given;
  };
  // Compares pointers: the hook's own object is handed back, and the unchanged download count
  // shows that the URLs were not tried.
  EXPECT_EQ(Obtain(*names, false, true, nullptr, hook), given);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(downloads_.size(), 2u);

  THxMemoryStorage storage;
  auto item = std::make_unique<THxCRL>();
  TFileStream in((TestChains() / "inter.crl").string(), fmOpenRead);
  item->ImportFromStream(in);
  item->SetName("inter");
  storage.GetCRLs().Add(std::move(item));
  THxDERWriter w;
  const size_t seq = w.Begin(asnSequence);
  // Tag 4 is the directory name choice. A Name is itself a CHOICE, so the tag is explicit and
  // wraps the whole encoded Name, hence the constructed form.
  const size_t dir = w.Begin(AsnContextConstructed(4));
  Chain("inter")->GetSubjectName().Encode(w);
  // Elements close innermost first, as End must match the latest open Begin.
  w.End(dir);
  w.End(seq);
  const TBytes der = w.Release();
  THxDERReader r(der);
  THxGeneralNames byIssuer;
  byIssuer.Decode(r);
  auto found = Obtain(byIssuer, false, true, &storage);
  ASSERT_NE(found, nullptr);
  // The item's name shows that the list came from the storage, matched by the intermediate's name
  // as issuer.
  EXPECT_EQ(found->GetName(), "inter");
}

}  // namespace
