/*
 * Maps the attribute types of distinguished names to their keywords and back. One fixed table
 * feeds two linear searches, one by dotted OID and one by either name, and both hand out pointers
 * into that table. The entries live as long as the program, so a caller may keep the pointer, does
 * not free it, and has to test it for null.
 */
#include "security/pki/HxOids.h"

#include "rtl/SysUtils.h"

namespace {

// Both searches stop at the first match, so a new row needs an OID and names that no other row
// uses. Where an attribute has no separate keyword, the same text fills both names.
const THxNameAttributeInfo NameAttributes[] = {
    {OID_COMMON_NAME, "CN", "commonName"},
    {OID_SURNAME, "SN", "surname"},
    {OID_SERIAL_NUMBER, "serialNumber", "serialNumber"},
    {OID_COUNTRY_NAME, "C", "countryName"},
    {OID_LOCALITY_NAME, "L", "localityName"},
    {OID_STATE_OR_PROVINCE_NAME, "ST", "stateOrProvinceName"},
    {OID_STREET_ADDRESS, "street", "streetAddress"},
    {OID_ORGANIZATION_NAME, "O", "organizationName"},
    {OID_ORGANIZATIONAL_UNIT_NAME, "OU", "organizationalUnitName"},
    {OID_TITLE, "title", "title"},
    {OID_DESCRIPTION, "description", "description"},
    {OID_BUSINESS_CATEGORY, "businessCategory", "businessCategory"},
    {OID_POSTAL_CODE, "postalCode", "postalCode"},
    {OID_NAME, "name", "name"},
    {OID_GIVEN_NAME, "GN", "givenName"},
    {OID_INITIALS, "initials", "initials"},
    {OID_GENERATION_QUALIFIER, "generationQualifier", "generationQualifier"},
    {OID_X500_UNIQUE_IDENTIFIER, "x500UniqueIdentifier", "x500UniqueIdentifier"},
    {OID_DN_QUALIFIER, "dnQualifier", "dnQualifier"},
    {OID_PSEUDONYM, "pseudonym", "pseudonym"},
    {OID_ORGANIZATION_IDENTIFIER, "organizationIdentifier", "organizationIdentifier"},
    {OID_EMAIL_ADDRESS, "emailAddress", "emailAddress"},
    {OID_DOMAIN_COMPONENT, "DC", "domainComponent"},
    {OID_USER_ID, "UID", "userId"},
    {OID_JURISDICTION_LOCALITY, "jurisdictionL", "jurisdictionLocalityName"},
    {OID_JURISDICTION_STATE, "jurisdictionST", "jurisdictionStateOrProvinceName"},
    {OID_JURISDICTION_COUNTRY, "jurisdictionC", "jurisdictionCountryName"},
    {OID_INN, "INN", "INN"},
    {OID_OGRN, "OGRN", "OGRN"},
};

}  // namespace

const THxNameAttributeInfo* FindNameAttributeByOID(std::string_view oid) {
  for (const THxNameAttributeInfo& info : NameAttributes)
    if (oid == info.OID) return &info;
  return nullptr;
}

const THxNameAttributeInfo* FindNameAttributeByName(std::string_view name) {
  // "cn" and "COMMONNAME" both reach the first row.
  for (const THxNameAttributeInfo& info : NameAttributes)
    if (SameText(name, info.ShortName) || SameText(name, info.LongName)) return &info;
  return nullptr;
}
