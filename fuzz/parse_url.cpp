// The URL splitter, on URLs from servers (redirect locations) and users. Whatever the text, it
// never fails; every part has the form its name promises, and the parts put back together in
// order, with the separators they lost, give the URL again.
//
// Input: the URL.

#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "security/web/HxSecureConnection.h"

namespace {

bool Has(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

bool SchemeChars(std::string_view s) {
  for (const char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  AnsiString scheme, user, password, host, port, path, document, params, query, fragment;
  try {
    THxHttpParser::ParseURL(url, scheme, user, password, host, port, path, document, params, query,
                            fragment);
  } catch (const Exception& e) {
    fuzz::Fail("splitting a URL raised", e.Message);
  }

  if (!scheme.empty()) {
    FUZZ_CHECK(scheme.back() == ':', url);
    FUZZ_CHECK(SchemeChars(std::string_view(scheme).substr(0, scheme.size() - 1)), url);
    FUZZ_CHECK(url.compare(scheme.size(), 1, "/") == 0, url);
  }
  FUZZ_CHECK(fragment.empty() || fragment[0] == '#', url);
  FUZZ_CHECK(query.empty() || (query[0] == '?' && !Has(query, "#")), url);
  FUZZ_CHECK(params.empty() || (params[0] == ';' && !Has(params, "?#")), url);
  FUZZ_CHECK(!path.empty() && path[0] == '/' && !Has(path, "?#;"), url);
  FUZZ_CHECK(!Has(document, "/?#;"), url);
  FUZZ_CHECK(document.empty() || path.back() == '/', url);
  FUZZ_CHECK(port.empty() || port[0] == ':', url);
  FUZZ_CHECK(!Has(host, "/?#:"), url);
  FUZZ_CHECK(!Has(user, "@:/?#"), url);
  FUZZ_CHECK(!Has(password, "@/?#"), url);
  FUZZ_CHECK(!Has(port, "/?#"), url);

  // Put back together: the "//" of an authority, the "@" and ":" of the user part and a path
  // of "/" may have been lost; one of those readings must be the URL.
  bool found = false;
  for (int lost = 0; lost < 16 && !found; ++lost) {
    const bool slashes = lost & 1, at = lost & 2, colon = lost & 4, noPath = lost & 8;
    if (colon && !at) continue;
    if (!password.empty() && !colon) continue;
    if (!user.empty() && !at) continue;
    if (noPath && path != "/") continue;
    std::string whole = scheme;
    if (slashes) whole += "//";
    whole += user;
    if (colon) whole += ":" + password;
    if (at) whole += "@";
    whole += host + port + (noPath ? std::string() : path) + document + params + query + fragment;
    found = whole == url;
  }
  FUZZ_CHECK(found, url);
  return 0;
}
