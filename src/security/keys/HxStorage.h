#pragma once
// Storages of certificates and revocation lists. A THxStorage keeps named items of two kinds in
// its lists (THxCertificateList, THxCRLList); THxMemoryStorage keeps their data in memory,
// THxFileStorage one file per item in a folder. A list learns the names from its storage when
// it is first used and holds an item object per name; an item's content is read (SetReady) when
// it is asked for, so a folder of many certificates costs nothing until a lookup needs them.
//
// The lists own their items; the pointers they hand out stay valid until the item leaves the
// list (Delete, Clear, a change of the folder). A revocation list can also be handed out as a
// shared reference, which keeps it alive while a chain check on another thread still reads it.
// Every list operation and every loading of an item runs under the storage's lock, so one
// storage serves several threads; reading a ready item needs no lock.
//
// The revocation-list cache of the process is a folder storage under the home folder (the
// start-up names it); ObtainCRL looks there and, when allowed, has the download hook that the
// HTTP client registers fetch what is missing.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/Streams.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxX509Names.h"

class THxStorage;
class THxStorageList;
class THxCertificate;
class THxCRL;
class TProxyOptions;

// The two kinds of item a storage keeps.
enum THxStorageItemKind : Byte { ikCertificate, ikCRL };

// An item of a storage: a name and a content that is loaded on demand. Outside a storage an
// item is ready once its content was imported.
class THxStorageItem : public TObject {
  NY_CLASS(THxStorageItem, TObject)
 public:
  THxStorageItem() = default;
  THxStorageItem(const THxStorageItem&) = delete;
  THxStorageItem& operator=(const THxStorageItem&) = delete;

  const AnsiString& GetName() const { return name_; }
  // Inside a storage the new name must be free there, and the storage renames the item's data.
  void SetName(std::string_view Name);
  // The storage whose list holds the item; null outside one.
  THxStorage* GetStorage() const;

  bool GetReady() const { return HasContent(); }
  // True loads the content from the storage unless it is loaded (EHxError seStorageNoSet for an
  // item outside a storage that has none); False forgets the content of an item in a storage
  // (it is loaded again when needed) and does nothing outside one.
  void SetReady(bool Value);

  virtual THxStorageItemKind GetKind() const = 0;
  // The DER of the content; raises the not-ready error while there is none.
  virtual const TBytes& GetRawData() const = 0;
  // The content's PEM text, as a folder storage writes it.
  virtual AnsiString ExportToPEM() const = 0;

 protected:
  // Replaces the content with the item read from Data (DER or PEM); on failure the content is
  // unchanged and the error raised.
  virtual void LoadContent(const TBytes& Data) = 0;
  virtual void ClearContent() = 0;
  virtual bool HasContent() const = 0;

 private:
  friend class THxStorageList;
  friend class THxStorage;
  AnsiString name_;
  THxStorageList* list_ = nullptr;  // the list that owns the item
  bool loadFailed_ = false;         // a lookup met content it could not read
};

// The items of one kind in one storage.
class THxStorageList : public TObject {
  NY_CLASS(THxStorageList, TObject)
 public:
  THxStorageList(THxStorage& Storage, THxStorageItemKind Kind);
  ~THxStorageList() override;
  THxStorageList(const THxStorageList&) = delete;
  THxStorageList& operator=(const THxStorageList&) = delete;

  THxStorage& GetStorage() const { return storage_; }
  int GetCount();
  // Index errors raise EListError.
  THxStorageItem* GetItem(int Index);
  // The item named Name (names compare exactly), or null.
  THxStorageItem* FindItem(std::string_view Name);
  int IndexOf(std::string_view Name);
  // Takes Item, which must be of the list's kind, ready and named with a name that is free in
  // the list (the certificate list raises seCertificateNameMissing / seDuplicateCertificateName,
  // the CRL list seObjNameMissing / seDuplicateObjName); the storage then saves its data. The
  // item is freed when any of that fails. Returns the item as the list holds it.
  THxStorageItem* Add(std::unique_ptr<THxStorageItem> Item);
  // Removes the item and its data from the storage.
  void Delete(int Index);
  void Clear();
  // Forgets the items, so that the next use lists the storage again.
  void Refresh();

 protected:
  friend class THxStorageItem;
  // A new empty item of the list's kind.
  virtual std::unique_ptr<THxStorageItem> CreateItem() const = 0;
  virtual THxErrorCode NameMissingCode() const = 0;
  virtual THxErrorCode DuplicateNameCode() const = 0;

  // Lists the storage when that has not happened yet. Under the lock.
  void Listed();
  // Loads the item unless it is ready; false (remembered until the next listing) when its data
  // cannot be read. Under the lock.
  bool TryReady(THxStorageItem& Item);
  std::shared_ptr<THxStorageItem> ItemRef(int Index);
  void CheckNewName(std::string_view Name);

  THxStorage& storage_;  // owns the list
  THxStorageItemKind kind_;
  std::vector<std::shared_ptr<THxStorageItem>> items_;  // owned; shared only with checks
  bool listed_ = false;
};

class THxCertificateList : public THxStorageList {
  NY_CLASS(THxCertificateList, THxStorageList)
 public:
  explicit THxCertificateList(THxStorage& Storage) : THxStorageList(Storage, ikCertificate) {}

  THxCertificate* GetCertificate(int Index);
  // The certificate named Name, or null; it may still have to be readied.
  THxCertificate* FindCertificate(std::string_view Name);
  // The first certificate whose subject is Name (THxDistinguishedName::IsEqual), or null. The
  // list's certificates are readied for the search; those that cannot be read are passed over.
  THxCertificate* FindCertificateBySubject(const THxDistinguishedName& Name);
  // Every certificate whose subject is Name, in list order.
  std::vector<THxCertificate*> FindCertificatesBySubject(const THxDistinguishedName& Name);

 protected:
  std::unique_ptr<THxStorageItem> CreateItem() const override;
  THxErrorCode NameMissingCode() const override { return seCertificateNameMissing; }
  THxErrorCode DuplicateNameCode() const override { return seDuplicateCertificateName; }
};

// Where a revocation list comes from during a chain check: DistributionPointName names where
// to look (the full names of one distribution point of the certificate, or the certificate
// issuer's name as a directory name when the certificate names no distribution point); Update
// asks for a newer list than the one seen before. The handler leaves CRL null when it has none.
using THxObtainCRLEvent =
    std::function<void(TObject* Sender, const THxGeneralNames& DistributionPointName, bool Update,
                       std::shared_ptr<THxCRL>& CRL)>;

// Fetches the bytes at an "http:" URL through the proxy options (null: none) and raises when it
// cannot. The HTTP client registers one at its start-up; until then nothing is downloaded.
using THxCRLDownloader =
    std::function<TBytes(const AnsiString& URL, const TProxyOptions* ProxyOptions)>;

class THxCRLList : public THxStorageList {
  NY_CLASS(THxCRLList, THxStorageList)
 public:
  explicit THxCRLList(THxStorage& Storage) : THxStorageList(Storage, ikCRL) {}

  // The readable list issued by Name with the latest thisUpdate, shared; null when none.
  std::shared_ptr<THxCRL> FindCRLByIssuer(const THxDistinguishedName& Name);
  // The item named Name, shared and readied; null when absent or unreadable.
  std::shared_ptr<THxCRL> FindCRLRef(std::string_view Name);

  // The revocation list for one distribution point, for a chain check: OnObtainCRL first (when
  // set); then, for a directory name, the list of Storage issued by that name; for a URL, unless
  // Update, the item of Storage or of the process cache named after the URL (CRLItemName);
  // then, with AllowLoadCRLByHttp and a registered downloader, each "http:" URL is fetched, read
  // and kept in the process cache (in memory, and in its folder when it has one). CRL is null
  // when nothing was found; download and read failures only move on to the next name.
  static void ObtainCRL(TObject* Sender, THxStorage* Storage, bool AllowLoadCRLByHttp,
                        const TProxyOptions* ProxyOptions,
                        const THxGeneralNames& DistributionPointName,
                        const THxObtainCRLEvent& OnObtainCRL, bool Update,
                        std::shared_ptr<THxCRL>& CRL);
  // The item name of the revocation list downloaded from URL: the hexadecimal SHA-256 of the
  // URL text, so that a name taken from a certificate never becomes a path.
  static AnsiString CRLItemName(std::string_view URL);

 protected:
  std::unique_ptr<THxStorageItem> CreateItem() const override;
  THxErrorCode NameMissingCode() const override { return seObjNameMissing; }
  THxErrorCode DuplicateNameCode() const override { return seDuplicateObjName; }
};

// The storage component. The free notification of components tells those that refer to it
// when it goes.
class THxStorage : public TComponent {
  NY_CLASS(THxStorage, TComponent)
 public:
  THxStorage();
  ~THxStorage() override;

  THxCertificateList& GetCertificates() { return *certificates_; }
  THxCRLList& GetCRLs() { return *crls_; }
  TCriticalSection& GetLock() { return lock_; }

  // Adds every certificate of the file: the "CERTIFICATE" blocks of a PEM text in order, or the
  // one certificate of a DER file. Each is named DefaultNamePrefix and the first number from 1
  // on that gives a name not yet in the list. A certificate that cannot be read stops the import
  // with its error; those before it stay.
  void ImportCertificatesFromFile(std::string_view FileName,
                                  std::string_view DefaultNamePrefix = "cert");
  // Removes every item of both lists with its data.
  void Clear();

 protected:
  friend class THxStorageList;
  friend class THxStorageItem;

  // Raises unless Name can name an item here; the base refuses only the empty name (through
  // the list's code).
  virtual void CheckItemName(std::string_view Name) const;
  // The names of the items of one kind the storage holds, in a fixed order.
  virtual std::vector<AnsiString> ListItemNames(THxStorageItemKind Kind) = 0;
  virtual TBytes LoadItemData(THxStorageItemKind Kind, const AnsiString& Name) = 0;
  virtual void SaveItemData(const THxStorageItem& Item) = 0;
  virtual void DeleteItemData(THxStorageItemKind Kind, const AnsiString& Name) = 0;
  virtual void RenameItemData(THxStorageItemKind Kind, const AnsiString& OldName,
                              const AnsiString& NewName) = 0;

 private:
  TCriticalSection lock_;  // guards both lists and the loading of their items
  std::unique_ptr<THxCertificateList> certificates_;
  std::unique_ptr<THxCRLList> crls_;
};

// A storage whose items live in memory (as their DER) for the life of the storage.
class THxMemoryStorage : public THxStorage {
  NY_CLASS(THxMemoryStorage, THxStorage)
 public:
  THxMemoryStorage() = default;
  ~THxMemoryStorage() override;

 protected:
  std::vector<AnsiString> ListItemNames(THxStorageItemKind Kind) override;
  TBytes LoadItemData(THxStorageItemKind Kind, const AnsiString& Name) override;
  void SaveItemData(const THxStorageItem& Item) override;
  void DeleteItemData(THxStorageItemKind Kind, const AnsiString& Name) override;
  void RenameItemData(THxStorageItemKind Kind, const AnsiString& OldName,
                      const AnsiString& NewName) override;

 private:
  struct TEntry {
    THxStorageItemKind Kind;
    AnsiString Name;
    TBytes Data;
  };
  std::vector<TEntry> entries_;
};

// A storage with one file per item in the folder Path: "<name>.<CertificateExt>" for
// certificates, "<name>.<CRLExt>" for revocation lists, read as DER or PEM and written as PEM.
// A missing folder lists nothing; it is made (with the missing folders above it, readable by the
// user only) when the first item is saved. Item names are file names: "/", NUL, "." and ".."
// are refused (seInvalidInputArg).
class THxFileStorage : public THxStorage {
  NY_CLASS(THxFileStorage, THxStorage)
 public:
  THxFileStorage() = default;
  ~THxFileStorage() override;

  const AnsiString& GetPath() const { return path_; }
  // A new folder or extension forgets the items listed so far.
  void SetPath(std::string_view Path);
  const AnsiString& GetCertificateExt() const { return certificateExt_; }
  // An empty extension raises seEmptyFileExtension.
  void SetCertificateExt(std::string_view Ext);

 protected:
  void CheckItemName(std::string_view Name) const override;
  std::vector<AnsiString> ListItemNames(THxStorageItemKind Kind) override;
  TBytes LoadItemData(THxStorageItemKind Kind, const AnsiString& Name) override;
  void SaveItemData(const THxStorageItem& Item) override;
  void DeleteItemData(THxStorageItemKind Kind, const AnsiString& Name) override;
  void RenameItemData(THxStorageItemKind Kind, const AnsiString& OldName,
                      const AnsiString& NewName) override;

 private:
  AnsiString FileName(THxStorageItemKind Kind, std::string_view Name) const;
  const AnsiString& Ext(THxStorageItemKind Kind) const;

  AnsiString path_;
  AnsiString certificateExt_ = "crt";
  AnsiString crlExt_ = "crl";
};

// The revocation-list cache of the process. The start-up sets its folder to
// "<home>/.tessela/crl" (empty, and the cache memory-only, without a home folder).
AnsiString GetCRLCacheFolder();
void SetCRLCacheFolder(std::string_view Folder);
// The cache storage itself (created on first use; lives until the process ends).
THxFileStorage& GetCRLCache();
// Registers the downloader of ObtainCRL (an empty function removes it).
void SetCRLDownloader(THxCRLDownloader Downloader);
