/*
 * Keeps certificates and revocation lists as named items over two kinds of backing store, memory
 * and a folder, and finds the revocation list a chain check needs. Callers work through the lists;
 * a list asks its storage for the names on first use, creates empty items for them, and pulls in
 * an item's content when a lookup or SetReady needs it. Changes go to the backing store first and
 * to the list afterwards, so a store that raises leaves the list as it was. The lists of a storage
 * share its lock, which is taken again in nested calls and therefore has to be recursive. The
 * process-wide cache has a second lock of its own, taken before the storage's lock and not after
 * it.
 */
#include "security/keys/HxStorage.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/NyFunctions_General.h"
#include "rtl/OS.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxUtils.h"
#include "security/keys/HxCertificate.h"
#include "security/pki/HxCipherFactory.h"
#include "security/pki/HxPEM.h"

NY_CLASS_IMPL(THxStorageItem, TObject)
NY_CLASS_IMPL(THxStorageList, TObject)
NY_CLASS_IMPL(THxCertificateList, THxStorageList)
NY_CLASS_IMPL(THxCRLList, THxStorageList)
NY_CLASS_IMPL(THxStorage, TComponent)
NY_CLASS_IMPL(THxMemoryStorage, THxStorage)
NY_CLASS_IMPL(THxFileStorage, THxStorage)

namespace {

using TGuard = std::lock_guard<TCriticalSection>;

[[noreturn]] void RaiseInvalidArg(std::string_view what) {
  throw EHxError::CreateFmt(HxErrorText(seInvalidInputArg), {what}, seInvalidInputArg);
}

TBytes ReadFile(const AnsiString& fileName) {
  TMemoryStream stream;
  stream.LoadFromFile(fileName);
  const Byte* p = static_cast<const Byte*>(stream.Memory());
  // An empty file may leave the stream without a buffer, and a null pointer then gives an empty
  // array.
  return p ? TBytes(p, p + stream.GetSize()) : TBytes();
}

// The process-wide revocation-list cache and the download hook.
struct TCRLCacheState {
  // Guards the three fields below. The items inside Storage are guarded by that storage's own
  // lock.
  TCriticalSection Lock;
  AnsiString Folder;
  // Null until GetCRLCache first runs; once set it is not replaced, which is why references to it
  // can be handed out.
  std::unique_ptr<THxFileStorage> Storage;
  THxCRLDownloader Downloader;
};

TCRLCacheState& CRLCacheState() {
  // Being local to the function, the state is built on first use. The static theStorageModule
  // needs it while statics are still being initialised.
  static TCRLCacheState state;
  return state;
}

// Names the cache folder when the library is loaded; the folder is made on the first save.
struct TStorageModule {
  TStorageModule() {
    try {
      const AnsiString home = GetHomePath();
      if (!home.empty()) SetCRLCacheFolder(home + "/.tessela/crl");
    } catch (...) {
      // Without a folder the cache stays empty; loading must not fail.
    }
  }
} theStorageModule;

bool IsHttpURL(std::string_view url) {
  return url.size() > 7 && SameText(url.substr(0, 7), "http://");
}

void ImportCRL(THxCRL& crl, const TBytes& data) {
  TMemoryStream stream;
  if (!data.empty()) stream.WriteBuffer(data.data(), Int64(data.size()));
  // Writing leaves the position at the end, so without the rewind the import would start after the
  // data.
  stream.SetPosition(0);
  crl.ImportFromStream(stream);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxStorageItem

THxStorage* THxStorageItem::GetStorage() const {
  return list_ ? &list_->GetStorage() : nullptr;
}

void THxStorageItem::SetName(std::string_view Name) {
  // Renaming an item to its own name has to stop here, because CheckNewName would find the item
  // itself and report a duplicate.
  if (Name == name_) return;
  if (!list_) {
    name_ = AnsiString(Name);
    return;
  }
  TGuard guard(list_->GetStorage().GetLock());
  list_->CheckNewName(Name);
  // The data is renamed before name_ changes. If the storage raises, the item keeps the name under
  // which its data can still be found.
  list_->GetStorage().RenameItemData(GetKind(), name_, AnsiString(Name));
  name_ = AnsiString(Name);
}

void THxStorageItem::SetReady(bool Value) {
  if (!list_) {
    // Nothing can be loaded without a storage, so True only confirms that content was imported,
    // and False leaves that content alone because it could not be read back.
    if (Value && !HasContent()) throw EHxError(seStorageNoSet);
    return;
  }
  TGuard guard(list_->GetStorage().GetLock());
  if (!Value) {
    ClearContent();
    return;
  }
  if (HasContent()) return;
  // This ignores loadFailed_: an explicit request tries the data again and passes the error on,
  // where TryReady would skip the item quietly.
  LoadContent(list_->GetStorage().LoadItemData(GetKind(), name_));
}

// ---------------------------------------------------------------------------------------------
// THxStorageList

THxStorageList::THxStorageList(THxStorage& Storage, THxStorageItemKind Kind)
    : storage_(Storage), kind_(Kind) {}

THxStorageList::~THxStorageList() {
  // An item a check still holds outlives the list; it must not point back.
  for (auto& item : items_) item->list_ = nullptr;
}

// The items are collected in a local vector and put in place at the end. If listing or creating
// one raises, listed_ stays false and the next use starts over.
void THxStorageList::Listed() {
  if (listed_) return;
  std::vector<std::shared_ptr<THxStorageItem>> items;
  for (AnsiString& name : storage_.ListItemNames(kind_)) {
    std::shared_ptr<THxStorageItem> item = CreateItem();
    item->name_ = std::move(name);
    items.push_back(std::move(item));
  }
  for (auto& item : items) item->list_ = this;
  items_ = std::move(items);
  listed_ = true;
}

// Lets a search pass over bad data. The failure is remembered in the item, so later searches do
// not read the same data again; Refresh drops the items and with them the marks.
bool THxStorageList::TryReady(THxStorageItem& Item) {
  if (Item.HasContent()) return true;
  if (Item.loadFailed_) return false;
  try {
    Item.LoadContent(storage_.LoadItemData(kind_, Item.name_));
    return true;
  } catch (const Exception&) {
    Item.loadFailed_ = true;
    return false;
  }
}

int THxStorageList::GetCount() {
  TGuard guard(storage_.GetLock());
  Listed();
  return int(items_.size());
}

// Takes no lock itself, so callers hold it. The index is checked after Listed, since before that
// the list is empty whatever the storage holds.
std::shared_ptr<THxStorageItem> THxStorageList::ItemRef(int Index) {
  Listed();
  if (Index < 0 || size_t(Index) >= items_.size())
    throw EListError(Format(SListIndexError, {Index}));
  return items_[size_t(Index)];
}

THxStorageItem* THxStorageList::GetItem(int Index) {
  TGuard guard(storage_.GetLock());
  return ItemRef(Index).get();
}

int THxStorageList::IndexOf(std::string_view Name) {
  TGuard guard(storage_.GetLock());
  Listed();
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->name_ == Name) return int(i);
  return -1;
}

THxStorageItem* THxStorageList::FindItem(std::string_view Name) {
  TGuard guard(storage_.GetLock());
  // IndexOf takes the lock a second time on this thread. The outer guard keeps the index valid
  // until the item is fetched.
  const int i = IndexOf(Name);
  return i < 0 ? nullptr : items_[size_t(i)].get();
}

// The empty name is refused here for every storage, then the storage applies its own rules, and
// last the name must be free in this list. A certificate and a revocation list may share a name,
// as each kind has its own list.
void THxStorageList::CheckNewName(std::string_view Name) {
  if (Name.empty()) throw EHxError(NameMissingCode());
  storage_.CheckItemName(Name);
  if (IndexOf(Name) >= 0) throw EHxError(DuplicateNameCode());
}

THxStorageItem* THxStorageList::Add(std::unique_ptr<THxStorageItem> Item) {
  if (!Item) throw EHxError(seInvalidInputArgs);
  TGuard guard(storage_.GetLock());
  // The listing must come before the save. Listing afterwards would pick up the data just saved,
  // and the item would then stand in the list twice.
  Listed();
  if (Item->GetKind() != kind_) throw EHxError(seInvalidObjectClass);
  if (!Item->HasContent())
    throw EHxError(kind_ == ikCertificate ? seCertificateNotReady : seCRLNotReady);
  CheckNewName(Item->name_);
  // Saving is the last step before the list takes the item; when it raises, Item is freed and the
  // list is unchanged.
  storage_.SaveItemData(*Item);
  std::shared_ptr<THxStorageItem> item(std::move(Item));
  item->list_ = this;
  item->loadFailed_ = false;
  items_.push_back(item);
  return item.get();
}

void THxStorageList::Delete(int Index) {
  TGuard guard(storage_.GetLock());
  std::shared_ptr<THxStorageItem> item = ItemRef(Index);
  storage_.DeleteItemData(kind_, item->name_);
  // A chain check may still hold the item through a shared reference. Detached, it keeps its
  // content but no longer reaches the storage.
  item->list_ = nullptr;
  items_.erase(items_.begin() + Index);
}

void THxStorageList::Clear() {
  TGuard guard(storage_.GetLock());
  Listed();
  while (!items_.empty()) Delete(int(items_.size()) - 1);
}

void THxStorageList::Refresh() {
  TGuard guard(storage_.GetLock());
  // Items still shared elsewhere survive the clear, so their link back is cut first. The stored
  // data is not touched.
  for (auto& item : items_) item->list_ = nullptr;
  items_.clear();
  listed_ = false;
}

// ---------------------------------------------------------------------------------------------
// THxCertificateList

std::unique_ptr<THxStorageItem> THxCertificateList::CreateItem() const {
  return std::make_unique<THxCertificate>();
}

THxCertificate* THxCertificateList::GetCertificate(int Index) {
  return static_cast<THxCertificate*>(GetItem(Index));
}

THxCertificate* THxCertificateList::FindCertificate(std::string_view Name) {
  return static_cast<THxCertificate*>(FindItem(Name));
}

std::vector<THxCertificate*> THxCertificateList::FindCertificatesBySubject(
    const THxDistinguishedName& Name) {
  TGuard guard(storage_.GetLock());
  Listed();
  std::vector<THxCertificate*> found;
  for (auto& item : items_) {
    auto* cert = static_cast<THxCertificate*>(item.get());
    // The first search loads every certificate not yet read, all under the lock; later ones use
    // the content already in memory.
    if (TryReady(*cert) && cert->GetSubjectName().IsEqual(Name)) found.push_back(cert);
  }
  return found;
}

THxCertificate* THxCertificateList::FindCertificateBySubject(const THxDistinguishedName& Name) {
  std::vector<THxCertificate*> found = FindCertificatesBySubject(Name);
  return found.empty() ? nullptr : found.front();
}

// ---------------------------------------------------------------------------------------------
// THxCRLList

std::unique_ptr<THxStorageItem> THxCRLList::CreateItem() const {
  return std::make_unique<THxCRL>();
}

std::shared_ptr<THxCRL> THxCRLList::FindCRLByIssuer(const THxDistinguishedName& Name) {
  TGuard guard(storage_.GetLock());
  Listed();
  std::shared_ptr<THxCRL> best;
  for (auto& item : items_) {
    auto crl = std::static_pointer_cast<THxCRL>(item);
    if (!TryReady(*crl) || !crl->GetIssuerName().IsEqual(Name)) continue;
    // The comparison is strict, so the earlier item wins a tie: with thisUpdate times 100, 300 and
    // 300 the second item is returned.
    if (!best || crl->GetX509().GetThisUpdate().UnixTime > best->GetX509().GetThisUpdate().UnixTime)
      best = crl;
  }
  return best;
}

std::shared_ptr<THxCRL> THxCRLList::FindCRLRef(std::string_view Name) {
  TGuard guard(storage_.GetLock());
  const int i = IndexOf(Name);
  if (i < 0) return nullptr;
  auto crl = std::static_pointer_cast<THxCRL>(items_[size_t(i)]);
  return TryReady(*crl) ? crl : nullptr;
}

// The digest gives 64 hexadecimal digits, which pass a folder storage's name check for any URL.
// Equal URLs give equal names, so a new download can replace the one before it.
AnsiString THxCRLList::CRLItemName(std::string_view URL) {
  const TBytes text(URL.begin(), URL.end());
  return BytesToHex(CipherFactory::CreateHash(haSHA2_256)->ComputeHash(text));
}

void THxCRLList::ObtainCRL(TObject* Sender, THxStorage* Storage, bool AllowLoadCRLByHttp,
                           const TProxyOptions* ProxyOptions,
                           const THxGeneralNames& DistributionPointName,
                           const THxObtainCRLEvent& OnObtainCRL, bool Update,
                           std::shared_ptr<THxCRL>& CRL) {
  // Whatever the caller passed in is dropped, so null on return means nothing was found.
  CRL.reset();
  if (OnObtainCRL) {
    OnObtainCRL(Sender, DistributionPointName, Update, CRL);
    if (CRL) return;
  }
  THxFileStorage& cache = GetCRLCache();
  for (int i = 0; i < DistributionPointName.Count(); ++i) {
    const THxGeneralName* name = DistributionPointName.GetGeneralName(i);
    if (name->GetKind() == gnDirectoryName) {
      // Storage is searched by issuer even when Update is set; the cache and the items named after
      // URLs are skipped then, which leaves the download to bring the newer list.
      if (Storage) CRL = Storage->GetCRLs().FindCRLByIssuer(*name->GetDirectoryName());
      if (!CRL && !Update) CRL = cache.GetCRLs().FindCRLByIssuer(*name->GetDirectoryName());
    } else if (name->GetKind() == gnURI && !Update) {
      const AnsiString item = CRLItemName(name->GetValue());
      if (Storage) CRL = Storage->GetCRLs().FindCRLRef(item);
      if (!CRL) CRL = cache.GetCRLs().FindCRLRef(item);
    }
    if (CRL) return;
  }
  if (!AllowLoadCRLByHttp) return;
  THxCRLDownloader downloader;
  {
    TGuard guard(CRLCacheState().Lock);
    // The hook is copied so that the download runs without the lock. A slow server then does not
    // block others, and SetCRLDownloader can replace the hook meanwhile.
    downloader = CRLCacheState().Downloader;
  }
  if (!downloader) return;
  for (int i = 0; i < DistributionPointName.Count(); ++i) {
    const THxGeneralName* name = DistributionPointName.GetGeneralName(i);
    if (name->GetKind() != gnURI || !IsHttpURL(name->GetValue())) continue;
    TBytes data;
    auto crl = std::make_unique<THxCRL>();
    try {
      data = downloader(name->GetValue(), ProxyOptions);
      // Reading the data before the cache is touched means that a reply which is no revocation
      // list cannot push out the cached one.
      ImportCRL(*crl, data);
    } catch (const Exception&) {
      continue;  // unreachable or not a revocation list: the next point may serve
    }
    const AnsiString item = CRLItemName(name->GetValue());
    try {
      // The lock is held from the removal to the lookup, so no other thread finds the item missing
      // in between.
      TGuard guard(cache.GetLock());
      THxCRLList& list = cache.GetCRLs();
      const int old = list.IndexOf(item);
      // Add refuses a name already in the list, so the old item goes first.
      if (old >= 0) list.Delete(old);
      crl->SetName(item);
      list.Add(std::move(crl));
      CRL = list.FindCRLRef(item);
    } catch (const Exception&) {
      // A cache that cannot be written still lets this check use the list.
    }
    if (!CRL) {
      auto own = std::make_shared<THxCRL>();
      // crl may have been moved into Add and freed there when caching failed, so the list is read
      // afresh from the bytes kept in data.
      ImportCRL(*own, data);
      CRL = std::move(own);
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// THxStorage

THxStorage::THxStorage()
    : certificates_(std::make_unique<THxCertificateList>(*this)),
      crls_(std::make_unique<THxCRLList>(*this)) {}

// The derived part is gone by the time the lists are destroyed, so their destructor must not call
// the storage's virtual methods; it only detaches the items.
THxStorage::~THxStorage() = default;

void THxStorage::CheckItemName(std::string_view Name) const {
  (void)Name;
}

void THxStorage::ImportCertificatesFromFile(std::string_view FileName,
                                            std::string_view DefaultNamePrefix) {
  const TBytes data = ReadFile(AnsiString(FileName));
  std::vector<TBytes> certificates;
  if (DERIsWholeSequence(data)) {
    certificates.push_back(data);
  } else {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    for (THxPEMBlock& block : THxPEM::DecodeAll(text))
      if (block.Label == "CERTIFICATE" || block.Label == "X509 CERTIFICATE" ||
          block.Label == "X.509 CERTIFICATE")
        certificates.push_back(std::move(block.Data));
    if (certificates.empty()) throw EHxError(seNonCertificate);
  }
  // The file is read and split before the lock is taken, so other threads wait only while the
  // items are added.
  TGuard guard(lock_);
  int number = 1;
  for (const TBytes& der : certificates) {
    auto cert = std::make_unique<THxCertificate>();
    // The call goes through the base class because THxStorage is a friend there and LoadContent is
    // protected.
    static_cast<THxStorageItem&>(*cert).LoadContent(der);
    AnsiString name;
    do {
      // The number runs on across the file's certificates. With "cert1" and "cert3" already
      // listed, two new ones become "cert2" and "cert4".
      name = AnsiString(DefaultNamePrefix) + IntToStr(number++);
    } while (certificates_->IndexOf(name) >= 0);
    cert->SetName(name);
    certificates_->Add(std::move(cert));
  }
}

void THxStorage::Clear() {
  TGuard guard(lock_);
  certificates_->Clear();
  crls_->Clear();
}

// ---------------------------------------------------------------------------------------------
// THxMemoryStorage

THxMemoryStorage::~THxMemoryStorage() = default;

std::vector<AnsiString> THxMemoryStorage::ListItemNames(THxStorageItemKind Kind) {
  std::vector<AnsiString> names;
  for (const TEntry& e : entries_)
    if (e.Kind == Kind) names.push_back(e.Name);
  return names;
}

TBytes THxMemoryStorage::LoadItemData(THxStorageItemKind Kind, const AnsiString& Name) {
  for (const TEntry& e : entries_)
    if (e.Kind == Kind && e.Name == Name) return e.Data;
  throw EHxError(seObjectNotFound);
}

void THxMemoryStorage::SaveItemData(const THxStorageItem& Item) {
  // Kind and name together are the key; saving under an existing key replaces the data instead of
  // adding a second entry.
  for (TEntry& e : entries_)
    if (e.Kind == Item.GetKind() && e.Name == Item.GetName()) {
      e.Data = Item.GetRawData();
      return;
    }
  entries_.push_back({Item.GetKind(), Item.GetName(), Item.GetRawData()});
}

void THxMemoryStorage::DeleteItemData(THxStorageItemKind Kind, const AnsiString& Name) {
  std::erase_if(entries_, [&](const TEntry& e) { return e.Kind == Kind && e.Name == Name; });
}

void THxMemoryStorage::RenameItemData(THxStorageItemKind Kind, const AnsiString& OldName,
                                      const AnsiString& NewName) {
  // Assumes NewName is free for this kind, which SetName has checked through CheckNewName before
  // it gets here.
  for (TEntry& e : entries_)
    if (e.Kind == Kind && e.Name == OldName) e.Name = NewName;
}

// ---------------------------------------------------------------------------------------------
// THxFileStorage

THxFileStorage::~THxFileStorage() = default;

void THxFileStorage::SetPath(std::string_view Path) {
  TGuard guard(GetLock());
  if (Path == path_) return;
  // Both lists are emptied after the change, so the next use reads names from the new folder.
  // Files in the old folder stay.
  path_ = AnsiString(Path);
  GetCertificates().Refresh();
  GetCRLs().Refresh();
}

void THxFileStorage::SetCertificateExt(std::string_view Ext) {
  if (Ext.empty()) throw EHxError(seEmptyFileExtension);
  TGuard guard(GetLock());
  if (Ext == certificateExt_) return;
  certificateExt_ = AnsiString(Ext);
  GetCertificates().Refresh();
}

const AnsiString& THxFileStorage::Ext(THxStorageItemKind Kind) const {
  return Kind == ikCertificate ? certificateExt_ : crlExt_;
}

AnsiString THxFileStorage::FileName(THxStorageItemKind Kind, std::string_view Name) const {
  // With the path "certs", the certificate "cert1" becomes "certs/cert1.crt".
  return path_ + "/" + AnsiString(Name) + "." + Ext(Kind);
}

void THxFileStorage::CheckItemName(std::string_view Name) const {
  // The name becomes a file name in the folder and nothing else.
  if (Name == "." || Name == ".." || Name.find('/') != std::string_view::npos ||
      Name.find('\0') != std::string_view::npos)
    RaiseInvalidArg(Name);
}

std::vector<AnsiString> THxFileStorage::ListItemNames(THxStorageItemKind Kind) {
  std::vector<AnsiString> names;
  if (path_.empty()) return names;
  const AnsiString suffix = "." + Ext(Kind);
  std::error_code ec;
  // A folder that cannot be opened sets ec and the loop does not run; an error on the way ends it
  // with the names found so far.
  for (std::filesystem::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    const AnsiString file = it->path().filename().string();
    // A file must be longer than the suffix, or its item would have an empty name: "a.crt" gives
    // "a", while ".crt" alone is skipped. The match is case-sensitive.
    if (file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::error_code typeError;
    if (!std::filesystem::is_regular_file(it->path(), typeError)) continue;  // follows links
    names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  // Directory order is unspecified. Sorting makes indexes, and the first match of a search, the
  // same on each listing.
  std::sort(names.begin(), names.end());
  return names;
}

TBytes THxFileStorage::LoadItemData(THxStorageItemKind Kind, const AnsiString& Name) {
  return ReadFile(FileName(Kind, Name));
}

void THxFileStorage::SaveItemData(const THxStorageItem& Item) {
  if (path_.empty()) RaiseInvalidArg("Path");
  // Missing folders are made for this user only.
  std::filesystem::path folder(path_);
  // Collected from the deepest folder upwards and made in reverse. For "a/b/c" where only "a"
  // exists, this holds "a/b/c" and "a/b", and "a/b" is made first.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p);
       p = p.parent_path()) {
    missing.push_back(p);
    // The parent of a root is the root itself, so the walk would not end without this.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      throw EFCreateError(Format(SFCreateError, {it->string(), SysErrorMessage(errno)}));
  // Written beside the target and renamed over it, so a reader never sees half a file.
  const AnsiString temp = MakeTempFileName(path_);
  try {
    const AnsiString pem = Item.ExportToPEM();
    {
      // The inner block closes the file before the rename, so the target name only ever gets the
      // finished text.
      TFileStream out(temp, fmCreate);
      out.WriteBuffer(pem.data(), Int64(pem.size()));
    }
    std::filesystem::rename(temp, FileName(Item.GetKind(), Item.GetName()));
  } catch (...) {
    std::error_code ec;
    // The error code form does not throw, so the error that stopped the save is the one the caller
    // sees.
    std::filesystem::remove(temp, ec);
    throw;
  }
}

void THxFileStorage::DeleteItemData(THxStorageItemKind Kind, const AnsiString& Name) {
  std::error_code ec;
  // A file that is already gone is no error here, so its item can still be removed from the list.
  std::filesystem::remove(FileName(Kind, Name), ec);
  if (ec) throw EHxError(seChangingReadOnlyStorage);
}

void THxFileStorage::RenameItemData(THxStorageItemKind Kind, const AnsiString& OldName,
                                    const AnsiString& NewName) {
  std::error_code ec;
  std::filesystem::rename(FileName(Kind, OldName), FileName(Kind, NewName), ec);
  if (ec) throw EHxError(seChangingReadOnlyStorage);
}

// ---------------------------------------------------------------------------------------------
// The process-wide cache

AnsiString GetCRLCacheFolder() {
  TGuard guard(CRLCacheState().Lock);
  return CRLCacheState().Folder;
}

void SetCRLCacheFolder(std::string_view Folder) {
  TCRLCacheState& state = CRLCacheState();
  TGuard guard(state.Lock);
  state.Folder = AnsiString(Folder);
  // Without a storage yet, the stored Folder is enough, as GetCRLCache applies it on creation.
  // SetPath takes the storage's lock inside this one; calling here while holding the cache's lock
  // would reverse that order and could deadlock.
  if (state.Storage) state.Storage->SetPath(Folder);
}

THxFileStorage& GetCRLCache() {
  TCRLCacheState& state = CRLCacheState();
  TGuard guard(state.Lock);
  if (!state.Storage) {
    auto storage = std::make_unique<THxFileStorage>();
    storage->SetPath(state.Folder);
    // The storage is published only after its path is set. If that raises, Storage stays null and
    // the next call tries again.
    state.Storage = std::move(storage);
  }
  return *state.Storage;
}

void SetCRLDownloader(THxCRLDownloader Downloader) {
  TGuard guard(CRLCacheState().Lock);
  // An ObtainCRL already under way finishes with the copy it took.
  CRLCacheState().Downloader = std::move(Downloader);
}
