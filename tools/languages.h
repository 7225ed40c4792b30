// Language codes as containers want them: a disc records a language in two
// letters (ISO 639-1), Matroska takes the ISO 639-2 bibliographic code.
// The table is Debian's iso-codes, read once.
#pragma once

#include <string>

namespace kestrel::tool {

// The ISO 639-2/B code for a two-letter code ("de" -> "ger", "en" -> "eng"),
// or "und" when there is none, the code is unknown, or the table cannot be
// read.
std::string bibliographic_language(const std::string &two_letters);

// The language's English name ("de" -> "German"), or "" when unknown.
std::string language_name(const std::string &two_letters);

}  // namespace kestrel::tool
