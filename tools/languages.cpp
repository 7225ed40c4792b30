#include "languages.h"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

namespace kestrel::tool {

namespace {

// Where Debian's iso-codes package keeps its ISO 639-2 table.
constexpr const char *kTable = "/usr/share/iso-codes/json/iso_639-2.json";

struct Language {
  std::string code, name;
};

// Two letters to the bibliographic code: the table's "bibliographic" where
// the terminology code differs (de: ger, not deu), else its "alpha_3"; and
// to the name.
std::map<std::string, Language> load() {
  std::map<std::string, Language> codes;
  std::ifstream in(kTable);
  if (!in) return codes;
  const nlohmann::json table = nlohmann::json::parse(in, nullptr, false);
  if (!table.is_object() || !table.contains("639-2") || !table["639-2"].is_array()) return codes;
  for (const nlohmann::json &entry : table["639-2"]) {
    if (!entry.is_object() || !entry.contains("alpha_2") || !entry.contains("alpha_3")) continue;
    const auto &code = entry.contains("bibliographic") ? entry["bibliographic"] : entry["alpha_3"];
    if (!entry["alpha_2"].is_string() || !code.is_string()) continue;
    Language &language = codes[entry["alpha_2"].get<std::string>()];
    language.code = code.get<std::string>();
    if (entry.contains("name") && entry["name"].is_string())
      language.name = entry["name"].get<std::string>();
  }
  return codes;
}

const Language *find(const std::string &two_letters) {
  static const std::map<std::string, Language> codes = load();
  std::string key = two_letters;
  for (char &c : key) c = static_cast<char>(c | 0x20);  // discs record either case
  const auto it = codes.find(key);
  return it == codes.end() ? nullptr : &it->second;
}

}  // namespace

std::string bibliographic_language(const std::string &two_letters) {
  const Language *language = find(two_letters);
  return language == nullptr ? "und" : language->code;
}

std::string language_name(const std::string &two_letters) {
  const Language *language = find(two_letters);
  return language == nullptr ? "" : language->name;
}

}  // namespace kestrel::tool
