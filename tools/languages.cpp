#include "languages.h"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

namespace kestrel::tool {

namespace {

// Where Debian's iso-codes package keeps its ISO 639-2 table.
constexpr const char *kTable = "/usr/share/iso-codes/json/iso_639-2.json";

// Two letters to the bibliographic code: the table's "bibliographic" where
// the terminology code differs (de: ger, not deu), else its "alpha_3".
std::map<std::string, std::string> load() {
  std::map<std::string, std::string> codes;
  std::ifstream in(kTable);
  if (!in) return codes;
  const nlohmann::json table = nlohmann::json::parse(in, nullptr, false);
  if (!table.is_object() || !table.contains("639-2") || !table["639-2"].is_array()) return codes;
  for (const nlohmann::json &entry : table["639-2"]) {
    if (!entry.is_object() || !entry.contains("alpha_2") || !entry.contains("alpha_3")) continue;
    const auto &code = entry.contains("bibliographic") ? entry["bibliographic"] : entry["alpha_3"];
    if (entry["alpha_2"].is_string() && code.is_string())
      codes[entry["alpha_2"].get<std::string>()] = code.get<std::string>();
  }
  return codes;
}

}  // namespace

std::string bibliographic_language(const std::string &two_letters) {
  static const std::map<std::string, std::string> codes = load();
  std::string key = two_letters;
  for (char &c : key) c = static_cast<char>(c | 0x20);  // discs record either case
  const auto it = codes.find(key);
  return it == codes.end() ? "und" : it->second;
}

}  // namespace kestrel::tool
