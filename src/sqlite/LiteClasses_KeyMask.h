#pragma once
// Keeping encryption keys out of error messages. The engine's messages may quote SQL tokens or
// file names, and those may hold a key: the value of a key pragma, of ATTACH ... KEY, or of a
// key parameter of a file-name URI. The connection masks every such value, and every key it
// holds itself, before a message leaves the provider.

#include <span>
#include <string_view>
#include <vector>

#include "rtl/System.h"

// Appends the key values that Text carries: the values of the pragmas key, hexkey, textkey,
// rekey, hexrekey and textrekey ("PRAGMA [schema.]key = value", "(value)", or a quoted value
// right after the name, which the engine refuses), of the KEY clause
// of an ATTACH statement, and of the URI parameters key, hexkey and textkey ("?key=..." or
// "&key=...", also percent-decoded). Names compare without regard to ASCII case. A quoted value
// is taken without its quotes; an unterminated one runs to the end of the text.
void CollectKeyValues(std::string_view Text, std::vector<AnsiString>& Values);

// Text with every key value that CollectKeyValues finds in it, and every non-empty one of
// Secrets, replaced by the secret mask ("***"), longest values first, wherever it stands as a
// value: between the text's ends, quotes, brackets or the signs "=", "&", "?", "#", "," and
// ";", or after the ": " of a message that names something. Letters of a key inside another
// word, and a word of the message between blanks, stay as they are.
AnsiString MaskKeyText(std::string_view Text, std::span<const AnsiString> Secrets);

// Text with the value of each URI key parameter (key, hexkey, textkey after "?" or "&", ASCII
// case ignored) replaced by the secret mask, up to the next "&", "#", quote or the end; the rest
// of the text stays as it is.
AnsiString MaskUriKeys(std::string_view Text);
