/*
 * Turns X.509 names from DER into attribute lists or general names, and turns those into text,
 * comparison keys or DER again. A distinguished name stores raw value elements and converts them
 * on demand, so display, lookup and matching all go through GetText or the key built on it. A
 * general name does the reverse: its text is computed once while decoding and stored beside the
 * encoded element, with a directory name handed to the distinguished-name decoder. Malformed input
 * ends in an exception, and no partly read name list is kept.
 */
#include "security/pki/HxX509Names.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/NyFunctions_General.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxOids.h"
#include "security/pki/HxPkiConsts.h"

NY_CLASS_IMPL(THxDistinguishedName, THxPersistent)
NY_CLASS_IMPL(THxDistinguishedNameList, THxPersistentObjectList)
NY_CLASS_IMPL(THxGeneralName, THxPersistent)
NY_CLASS_IMPL(THxGeneralNames, THxPersistentObjectList)

namespace {

[[noreturn]] void Fail(const char* message) {
  throw EHxError(AnsiString(message), seWrongDataFormat);
}

// Compares the whole identifier octet, not just the tag number. A string in constructed form has
// bit 0x20 set, so it falls to the default and is treated as raw DER.
bool IsTextTag(Byte tag) {
  switch (tag) {
    case asnUTF8String:
    case asnNumericString:
    case asnPrintableString:
    case asnT61String:
    case asnIA5String:
    case asnVisibleString:
    case asnUniversalString:
    case asnBMPString:
      return true;
    default:
      return false;
  }
}

AnsiString HexText(const Byte* data, size_t count) {
  return UpperCase(BytesToHex(std::span<const Byte>(data, count)));
}

// The reader ends with this function while StringText still reads through the element's content
// pointer, so value has to stay alive until the text is built.
THxDERElement ValueElement(const TBytes& value) {
  THxDERReader reader(value);
  return reader.Read();
}

// Latin-1 code points equal Unicode ones, so two UTF-8 octets are enough for the upper half: 0xE9
// gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendLatin1(AnsiString& out, Byte b) {
  if (b < 0x80) {
    out += char(b);
  } else {
    out += char(0xC0 | b >> 6);
    out += char(0x80 | (b & 0x3F));
  }
}

AnsiString StringText(const THxDERElement& e) {
  const Byte* c = e.Content();
  switch (e.Identifier) {
    case asnUTF8String:
      return AnsiString(reinterpret_cast<const char*>(c), e.Length);
    case asnBMPString: {
      WideString w;
      // Big-endian pairs: 0x20 0xAC becomes U+20AC. The test on i + 1 keeps the second read inside
      // the content, so of five octets the last is ignored.
      for (size_t i = 0; i + 1 < e.Length; i += 2) w += char16_t(c[i] << 8 | c[i + 1]);
      return UTF8Encode(w);
    }
    case asnUniversalString: {
      WideString w;
      // Four octets make one code point, and one to three left over at the end are ignored.
      for (size_t i = 0; i + 3 < e.Length; i += 4) {
        const UInt32 cp =
            UInt32(c[i]) << 24 | UInt32(c[i + 1]) << 16 | UInt32(c[i + 2]) << 8 | UInt32(c[i + 3]);
        // Values beyond Unicode, and surrogates standing as code points of their own, cannot be
        // written as valid UTF-16, so U+FFFD takes their place.
        if (cp > 0x10FFFF || IsSurrogate(cp)) {
          w += char16_t(0xFFFD);
        } else if (cp > 0xFFFF) {
          // Splits a code point above the BMP into a surrogate pair. For U+1F600 the offset is
          // 0xF600: its upper bits 0x3D give 0xD83D, its low ten bits 0x200 give 0xDE00.
          w += char16_t(0xD800 + ((cp - 0x10000) >> 10));
          w += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          w += char16_t(cp);
        }
      }
      return UTF8Encode(w);
    }
    default: {
      AnsiString s;
      for (size_t i = 0; i < e.Length; ++i) AppendLatin1(s, c[i]);
      return s;
    }
  }
}

bool IsFoldSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Lower-case ASCII, blank runs folded to one, none at the ends.
AnsiString FoldForMatch(std::string_view s) {
  AnsiString out;
  bool blank = false;
  for (char c : s) {
    if (IsFoldSpace(c)) {
      blank = true;
      continue;
    }
    // A blank run is only remembered until a further character arrives. That drops trailing
    // blanks, and the test on out drops leading ones: "  Foo \t Bar " becomes "foo bar".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += AsciiLower(c);
  }
  return out;
}

// The RFC 4514 form of an attribute value's text.
void AppendEscaped(AnsiString& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == text.size() && c == ' ');
    if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' || edge) {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      // Control characters are written as a backslash and two hex digits, a line feed as "\0A".
      // Octets from 0x80 up take the last branch, so UTF-8 sequences stay whole.
      out += '\\';
      out += IntToHex(c, 2);
    } else {
      out += char(c);
    }
  }
}

AnsiString AttributeToString(const THxNameAttribute& attribute) {
  const THxNameAttributeInfo* info = FindNameAttributeByOID(attribute.OID);
  AnsiString out = info ? AnsiString(info->ShortName) : attribute.OID;
  out += '=';
  // The readable form needs both a catalogue keyword and a string value. A known type with another
  // value gives the keyword and "#" with hex; an unknown type gives its OID and hex even for a
  // string.
  if (info && attribute.IsString()) {
    AppendEscaped(out, attribute.GetText());
  } else {
    out += '#';
    out += HexText(attribute.Value.data(), attribute.Value.size());
  }
  return out;
}

// What decides whether two attributes match: the OID, then the folded text of a string or the
// DER of any other value.
AnsiString MatchKey(const THxNameAttribute& attribute) {
  // The marker octet keeps folded text and raw DER from ever giving the same key. The string type
  // is not part of the key, so a PrintableString "Acme" matches a UTF8String "ACME" under the same
  // OID.
  AnsiString key = attribute.OID;
  if (attribute.IsString()) {
    key += '\x01';
    key += FoldForMatch(attribute.GetText());
  } else {
    key += '\x02';
    key.append(attribute.Value.begin(), attribute.Value.end());
  }
  return key;
}

bool RDNEqual(const THxRelativeDistinguishedName& a, const THxRelativeDistinguishedName& b) {
  if (a.size() != b.size()) return false;
  if (a.size() == 1) return a[0].IsEqual(b[0]);
  // The attributes of a relative name form a set: compare the sorted keys, which keeps a name
  // with many attributes from costing the square of their number.
  std::vector<AnsiString> x, y;
  for (const THxNameAttribute& attribute : a) x.push_back(MatchKey(attribute));
  for (const THxNameAttribute& attribute : b) y.push_back(MatchKey(attribute));
  // Sorting removes the order but keeps duplicates, so {A, A, B} does not equal {A, B, B} although
  // both have three attributes.
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

// Indexed directly by THxGeneralNameKind, so the entries must stay in the order of that enum.
const char* const GeneralNameTypes[] = {"OtherName",   "RFC822Name",    "DNSName",
                                        "X400Address", "DirectoryName", "EDIPartyName",
                                        "URI",         "IPAddress",     "RegisteredID"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxNameAttribute

bool THxNameAttribute::IsString() const {
  return !Value.empty() && IsTextTag(Value[0]);
}

AnsiString THxNameAttribute::GetText() const {
  if (Value.empty()) return AnsiString();
  if (!IsString()) return "#" + HexText(Value.data(), Value.size());
  return StringText(ValueElement(Value));
}

bool THxNameAttribute::IsEqual(const THxNameAttribute& other) const {
  return MatchKey(*this) == MatchKey(other);
}

// ---------------------------------------------------------------------------------------------
// THxDistinguishedName

std::unique_ptr<THxPersistent> THxDistinguishedName::Clone() const {
  auto copy = std::make_unique<THxDistinguishedName>();
  copy->Assign(this);
  return copy;
}

void THxDistinguishedName::Assign(const THxPersistent* source) {
  const auto* name = dynamic_cast<const THxDistinguishedName*>(source);
  // A null source or one of another class ends up here. The next line dereferences name, so
  // AssignError must not return.
  if (!name) AssignError(source);
  if (name != this) rdns_ = name->rdns_;
}

THxRelativeDistinguishedName THxDistinguishedName::ReadRDN(THxDERReader& set) {
  // Every stored relative name therefore has at least one attribute, which GetShortName relies on
  // when it takes rdns_[0][0].
  if (set.AtEnd()) Fail(SX509EmptyRDN);
  THxRelativeDistinguishedName rdn;
  while (!set.AtEnd()) {
    THxDERReader pair = set.ReadSequence();
    THxNameAttribute attribute;
    attribute.OID = pair.ReadOID();
    const THxDERElement value = pair.Read();
    // The value is checked here because it is kept as raw octets: GetText parses them later and
    // Encode writes them out without another check.
    DERCheck(value.Start, value.TotalLength());
    attribute.Value = value.Encoded();
    pair.CheckEnd();
    rdn.push_back(std::move(attribute));
  }
  return rdn;
}

void THxDistinguishedName::Decode(THxDERReader& reader) {
  rdns_.clear();
  THxDERReader sequence = reader.ReadSequence();
  // Collected in a local list so that an error in a later relative name leaves this name empty
  // instead of cut short.
  std::vector<THxRelativeDistinguishedName> rdns;
  while (!sequence.AtEnd()) {
    THxDERReader set = sequence.ReadSet();
    rdns.push_back(ReadRDN(set));
  }
  rdns_ = std::move(rdns);
}

void THxDistinguishedName::DecodeRDN(THxDERReader& attributes) {
  rdns_.clear();
  THxRelativeDistinguishedName rdn = ReadRDN(attributes);
  rdns_.push_back(std::move(rdn));
}

void THxDistinguishedName::DecodeBuffer(const TBytes& buffer, Integer offset, Integer length) {
  // The signs are tested before the casts, since a negative number would turn into a huge size_t.
  // With 10 octets in buffer, offset 4 and length 7 reach 11 and are refused.
  if (offset < 0 || length < 0 || size_t(offset) + size_t(length) > buffer.size())
    throw EHxError(seInvalidInputArgs);
  try {
    THxDERReader reader(buffer.data() + offset, size_t(length));
    Decode(reader);
    reader.CheckEnd();
  } catch (...) {
    // Decode has already filled rdns_ when CheckEnd finds trailing octets, so the name must be
    // emptied here too.
    rdns_.clear();
    throw;
  }
}

void THxDistinguishedName::Encode(THxDERWriter& writer) const {
  const size_t name = writer.Begin(asnSequence);
  for (const THxRelativeDistinguishedName& rdn : rdns_) {
    // Attributes go out in stored order. They are not sorted again for the SET, as that could
    // change the octets of a name that was read in another order.
    const size_t set = writer.Begin(asnSet);
    for (const THxNameAttribute& attribute : rdn) {
      const size_t pair = writer.Begin(asnSequence);
      writer.WriteOID(attribute.OID);
      writer.WriteRaw(attribute.Value);
      writer.End(pair);
    }
    writer.End(set);
  }
  writer.End(name);
}

TBytes THxDistinguishedName::Encode() const {
  THxDERWriter writer;
  Encode(writer);
  return writer.Release();
}

bool THxDistinguishedName::IsEqual(const THxDistinguishedName& other) const {
  if (rdns_.size() != other.rdns_.size()) return false;
  for (size_t i = 0; i < rdns_.size(); ++i)
    if (!RDNEqual(rdns_[i], other.rdns_[i])) return false;
  return true;
}

AnsiString THxDistinguishedName::GetValueByName(std::string_view name) const {
  AnsiString oid;
  if (IsOIDText(name)) {
    oid = AnsiString(name);
  } else if (const THxNameAttributeInfo* info = FindNameAttributeByName(name)) {
    oid = info->OID;
  } else {
    return AnsiString();
  }
  // An attribute that is present with empty text gives the same result as a missing one; callers
  // cannot tell the two apart.
  for (const THxRelativeDistinguishedName& rdn : rdns_)
    for (const THxNameAttribute& attribute : rdn)
      if (attribute.OID == oid) return attribute.GetText();
  return AnsiString();
}

AnsiString THxDistinguishedName::GetShortName() const {
  // The type is the outer loop, so priority beats position: a common name wins even when the
  // organisation comes earlier in the name.
  for (const char* oid :
       {OID_COMMON_NAME, OID_ORGANIZATIONAL_UNIT_NAME, OID_ORGANIZATION_NAME, OID_EMAIL_ADDRESS}) {
    for (const THxRelativeDistinguishedName& rdn : rdns_)
      for (const THxNameAttribute& attribute : rdn)
        if (attribute.OID == oid) return attribute.GetText();
  }
  return rdns_.empty() ? AnsiString() : rdns_[0][0].GetText();
}

AnsiString THxDistinguishedName::ToString() const {
  // The whole attribute sequence read backwards: RFC 4514 puts the last relative name first and
  // leaves the order inside one open; this order is also the one other tools print.
  AnsiString out;
  // The index is unsigned, so it is tested before it is decremented and the loop stops cleanly
  // after 0. Stored C=US, O=Acme, CN=x gives "CN=x,O=Acme,C=US".
  for (size_t i = rdns_.size(); i-- > 0;) {
    if (i + 1 < rdns_.size()) out += ',';
    for (size_t k = rdns_[i].size(); k-- > 0;) {
      out += AttributeToString(rdns_[i][k]);
      if (k) out += '+';
    }
  }
  return out;
}

const THxRelativeDistinguishedName& THxDistinguishedName::RDN(int index) const {
  if (index < 0 || size_t(index) >= rdns_.size())
    throw EListError(Format(SListIndexError, {index}));
  return rdns_[size_t(index)];
}

const TClass* THxDistinguishedNameList::GetItemClass() const {
  return THxDistinguishedName::StaticClass();
}

// ---------------------------------------------------------------------------------------------
// THxGeneralName

std::unique_ptr<THxPersistent> THxGeneralName::Clone() const {
  auto copy = std::make_unique<THxGeneralName>();
  copy->Assign(this);
  return copy;
}

void THxGeneralName::Assign(const THxPersistent* source) {
  const auto* name = dynamic_cast<const THxGeneralName*>(source);
  if (!name) AssignError(source);
  if (name == this) return;
  // The directory name is copied in full before any member changes, so the two objects never share
  // one and a failed copy leaves this object untouched.
  std::unique_ptr<THxDistinguishedName> directory;
  if (name->directoryName_) {
    directory = std::make_unique<THxDistinguishedName>();
    directory->Assign(name->directoryName_.get());
  }
  kind_ = name->kind_;
  value_ = name->value_;
  encoded_ = name->encoded_;
  directoryName_ = std::move(directory);
}

void THxGeneralName::Decode(const THxDERElement& e, const THxDERReader& reader) {
  // The upper bound on the tag number also makes the cast to the enum valid and keeps GetTypeName
  // inside its table.
  if (e.TagClass() != asnContextSpecific || e.TagNumber > gnRegisteredID)
    throw EHxError::CreateFmt(SDERUnexpectedTag, {"A0..88", IntToHex(e.Identifier, 2)},
                              seWrongDataFormat);
  const auto kind = THxGeneralNameKind(e.TagNumber);
  // These four choices hold nested elements and must be constructed; the others are implicitly
  // tagged strings, octets or an OID and must be primitive.
  const bool constructed = kind == gnOtherName || kind == gnX400Address ||
                           kind == gnDirectoryName || kind == gnEDIPartyName;
  if (constructed && !e.Constructed()) Fail(SDERNotConstructed);
  if (!constructed && e.Constructed()) Fail(SDERConstructedPrimitive);

  AnsiString value;
  std::unique_ptr<THxDistinguishedName> directory;
  switch (kind) {
    case gnOtherName: {
      // An other-name is an OID followed by a value wrapped in [0]. Both are parsed only to check
      // the structure; the text is the hex of the whole content.
      THxDERReader content = reader.Enter(e);
      content.ReadOID();
      const THxDERElement inner = content.Read(AsnContextConstructed(0));
      DERCheck(inner.Content(), inner.Length);
      content.CheckEnd();
      value = "#" + HexText(e.Content(), e.Length);
      break;
    }
    case gnX400Address:
    case gnEDIPartyName:
      DERCheck(e.Content(), e.Length);
      value = "#" + HexText(e.Content(), e.Length);
      break;
    case gnDirectoryName: {
      // Name is itself a CHOICE, so its tag is explicit: the content is a complete Name element,
      // which is read from inside e and must fill it.
      THxDERReader content = reader.Enter(e);
      directory = std::make_unique<THxDistinguishedName>();
      directory->Decode(content);
      content.CheckEnd();
      value = directory->ToString();
      break;
    }
    case gnIPAddress: {
      char text[INET6_ADDRSTRLEN] = {};
      if (e.Length != 4 && e.Length != 16)
        throw EHxError::CreateFmt(SX509InvalidIPAddress, {UInt64(e.Length)}, seWrongDataFormat);
      inet_ntop(e.Length == 4 ? AF_INET : AF_INET6, e.Content(), text, sizeof(text));
      value = text;
      break;
    }
    case gnRegisteredID:
      value = DERDecodeOID(e);
      break;
    default:  // the IA5 strings
      // The length is passed explicitly, so a zero octet stays in the text instead of ending it.
      value.assign(reinterpret_cast<const char*>(e.Content()), e.Length);
      break;
  }
  // Members change only after the checks above have passed, so a rejected element leaves the
  // earlier contents in place. For other kinds directory is null, which drops a directory name
  // held before.
  kind_ = kind;
  value_ = std::move(value);
  encoded_ = e.Encoded();
  directoryName_ = std::move(directory);
}

AnsiString THxGeneralName::GetTypeName() const {
  return GeneralNameTypes[kind_];
}

// ---------------------------------------------------------------------------------------------
// THxGeneralNames

const TClass* THxGeneralNames::GetItemClass() const {
  return THxGeneralName::StaticClass();
}

void THxGeneralNames::Decode(THxDERReader& reader) {
  THxDERReader items = reader.ReadSequence();
  DecodeItems(items);
}

void THxGeneralNames::DecodeItems(THxDERReader& items) {
  // Clearing comes before the test for an empty list, so old items are gone even when that test
  // throws.
  Clear();
  if (items.AtEnd()) Fail(SX509EmptyGeneralNames);
  try {
    while (!items.AtEnd()) {
      const THxDERElement e = items.Read();
      auto name = std::make_unique<THxGeneralName>();
      name->Decode(e, items);
      Add(std::move(name));
    }
  } catch (...) {
    // One bad entry discards the whole list, so callers never work with only the names that
    // preceded it.
    Clear();
    throw;
  }
}
