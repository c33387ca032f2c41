#pragma once
// X.500 names and the general names of X.509 (RFC 5280, 4.1.2.4 and 4.2.1.6).
//
// THxDistinguishedName keeps the relative names as they were read, a multi-valued one as one
// entry with all its attributes, each value as its DER element, so Encode gives back the bytes
// DecodeBuffer took. Its text form is that of RFC 4514: the attributes in reverse order (the last
// relative name first), "," between relative names, "+" between the attributes of one, the
// catalogue's keywords, values as UTF-8 with the special characters escaped, "#" and the
// hexadecimal DER for attributes without a keyword and for values that are no character string.
// THxGeneralName holds one GeneralName with its text value; the lists own their items.

#include <memory>
#include <string_view>
#include <vector>

#include "security/foundation/HxClasses.h"
#include "security/pki/HxASN1.h"

// One AttributeTypeAndValue of a relative name.
struct THxNameAttribute {
  AnsiString OID;
  TBytes Value;  // the value's whole DER element (identifier, length, content)

  // True when the value is one of the character-string types the text form converts.
  bool IsString() const;
  // The value as UTF-8 text (single-octet strings read as Latin-1, BMPString as UTF-16,
  // UniversalString as UCS-4); "#" and the DER in hexadecimal for a value that is no string.
  AnsiString GetText() const;
  // RFC 5280 name matching: the same OID and, for strings, the same text after ASCII case
  // folding and white-space folding (runs of blanks become one, none at the ends); other values
  // must have the same DER.
  bool IsEqual(const THxNameAttribute& other) const;
};

// The attributes of one relative distinguished name, in the order read.
using THxRelativeDistinguishedName = std::vector<THxNameAttribute>;

class THxDistinguishedName : public THxPersistent {
  NY_CLASS(THxDistinguishedName, THxPersistent)
 public:
  std::unique_ptr<THxPersistent> Clone() const override;
  void Assign(const THxPersistent* source) override;

  // Decodes the Name whose DER fills buffer[offset, offset + length); nothing may follow it.
  // A range outside buffer raises EHxError seInvalidInputArgs, malformed DER seWrongDataFormat.
  // On failure the name is left empty.
  void DecodeBuffer(const TBytes& buffer, Integer offset, Integer length);
  // Takes the next element of reader, which must be a Name.
  void Decode(THxDERReader& reader);
  // Reads the attributes that fill reader (the content of a RelativeDistinguishedName, which
  // may be implicitly tagged) as the only relative name.
  void DecodeRDN(THxDERReader& attributes);
  TBytes Encode() const;
  void Encode(THxDERWriter& writer) const;

  // The same number of relative names, pairwise equal in order; relative names are equal when
  // each attribute of one matches one of the other (THxNameAttribute::IsEqual).
  bool IsEqual(const THxDistinguishedName& other) const;
  // The text of the first attribute (in DER order) whose type is name: a short or long name of
  // the catalogue ("CN", "commonName", ASCII case-insensitive) or dotted OID text ("2.5.4.3").
  // Empty when there is none.
  AnsiString GetValueByName(std::string_view name) const;
  // The common name, else the organisational unit, else the organisation, else the e-mail
  // address, else the text of the first attribute; empty for an empty name.
  AnsiString GetShortName() const;
  // The RFC 4514 text.
  AnsiString ToString() const;

  int RDNCount() const { return int(rdns_.size()); }
  const THxRelativeDistinguishedName& RDN(int index) const;
  bool IsEmpty() const { return rdns_.empty(); }
  void Clear() { rdns_.clear(); }

 private:
  // Reads the attributes of one SET into rdn.
  static THxRelativeDistinguishedName ReadRDN(THxDERReader& set);

  std::vector<THxRelativeDistinguishedName> rdns_;
};

// An owning list of names; the certificate authorities of a CertificateRequest.
class THxDistinguishedNameList : public THxPersistentObjectList {
  NY_CLASS(THxDistinguishedNameList, THxPersistentObjectList)
 public:
  const TClass* GetItemClass() const override;
  THxDistinguishedName* GetDistinguishedName(int index) const {
    return static_cast<THxDistinguishedName*>(Items(index));
  }
};

// The choices of GeneralName, in tag order.
enum THxGeneralNameKind : Byte {
  gnOtherName,
  gnRFC822Name,
  gnDNSName,
  gnX400Address,
  gnDirectoryName,
  gnEDIPartyName,
  gnURI,
  gnIPAddress,
  gnRegisteredID,
};

class THxGeneralName : public THxPersistent {
  NY_CLASS(THxGeneralName, THxPersistent)
 public:
  std::unique_ptr<THxPersistent> Clone() const override;
  void Assign(const THxPersistent* source) override;

  // Decodes one GeneralName element read from reader (whose depth the directory name
  // continues). An IP address must have 4 or 16 octets.
  void Decode(const THxDERElement& e, const THxDERReader& reader);

  THxGeneralNameKind GetKind() const { return kind_; }
  // "OtherName", "RFC822Name", "DNSName", "X400Address", "DirectoryName", "EDIPartyName", "URI",
  // "IPAddress" or "RegisteredID".
  AnsiString GetTypeName() const;
  // The text: the IA5 string of an e-mail address, DNS name or URI; the dotted or RFC 5952 form
  // of an IP address; the RFC 4514 text of a directory name; the OID text of a registered ID;
  // "#" and the hexadecimal content for the other choices.
  const AnsiString& GetValue() const { return value_; }
  // The directory name of a gnDirectoryName, else null.
  const THxDistinguishedName* GetDirectoryName() const { return directoryName_.get(); }
  // The element as read.
  const TBytes& GetEncoded() const { return encoded_; }

 private:
  THxGeneralNameKind kind_ = gnOtherName;
  AnsiString value_;
  TBytes encoded_;
  std::unique_ptr<THxDistinguishedName> directoryName_;  // owned; gnDirectoryName only
};

// An owning list of general names (GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName).
class THxGeneralNames : public THxPersistentObjectList {
  NY_CLASS(THxGeneralNames, THxPersistentObjectList)
 public:
  const TClass* GetItemClass() const override;
  THxGeneralName* GetGeneralName(int index) const {
    return static_cast<THxGeneralName*>(Items(index));
  }

  // Takes the next element of reader, a SEQUENCE OF GeneralName.
  void Decode(THxDERReader& reader);
  // Reads the general names that fill items (the content of an implicitly tagged list); at
  // least one.
  void DecodeItems(THxDERReader& items);
};
