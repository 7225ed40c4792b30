#include "languages.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace kestrel::tool {

namespace {

// Where Debian's iso-codes package keeps its ISO 639-2 table.
constexpr const char *kTable = "/usr/share/iso-codes/json/iso_639-2.json";

struct Language {
  std::string code, name;
};

// Reads the table's entries as the parser meets them, without building the
// document first: a document of its 487 entries costs `info` more than all
// it reads of a small disc.  Each entry is an object in the array "639-2".
class TableReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TableReader(std::map<std::string, Language> &codes) : codes_(codes) {}

  bool start_object(std::size_t) override {
    if (++depth_ == kEntry && in_table_) entry_ = Entry{};
    return true;
  }
  bool end_object() override {
    if (depth_-- == kEntry && in_table_) add();
    return true;
  }
  bool start_array(std::size_t) override {
    if (++depth_ == kEntry - 1) in_table_ = key_ == "639-2";
    return true;
  }
  bool end_array() override {
    if (depth_-- == kEntry - 1) in_table_ = false;
    return true;
  }
  bool key(string_t &name) override {
    key_ = name;
    if (depth_ == kEntry && in_table_) entry_.keys.push_back(name);
    return true;
  }
  bool string(string_t &value) override {
    if (depth_ == kEntry && in_table_) entry_.strings[key_] = value;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t &) override { return true; }
  bool binary(binary_t &) override { return true; }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

 private:
  // The table's object, its array "639-2", an entry.
  static constexpr int kEntry = 3;
  struct Entry {
    std::vector<std::string> keys;               // every key, whatever its value
    std::map<std::string, std::string> strings;  // the keys whose value is a string
  };

  bool has(const char *name) const {
    return std::find(entry_.keys.begin(), entry_.keys.end(), name) != entry_.keys.end();
  }
  const std::string *text(const char *name) const {
    const auto it = entry_.strings.find(name);
    return it == entry_.strings.end() ? nullptr : &it->second;
  }

  // Two letters to the bibliographic code: the table's "bibliographic" where
  // the terminology code differs (de: ger, not deu), else its "alpha_3"; and
  // to the name.
  void add() {
    if (!has("alpha_2") || !has("alpha_3")) return;
    const std::string *two = text("alpha_2");
    const std::string *code = text(has("bibliographic") ? "bibliographic" : "alpha_3");
    if (!two || !code) return;
    Language &language = codes_[*two];
    language.code = *code;
    if (const std::string *name = text("name")) language.name = *name;
  }

  std::map<std::string, Language> &codes_;
  int depth_ = 0;
  bool in_table_ = false;
  std::string key_;
  Entry entry_;
};

// The table as two letters to the language; empty when it cannot be read or
// is not the table.
std::map<std::string, Language> load() {
  std::map<std::string, Language> codes;
  std::ifstream in(kTable, std::ios::binary);
  if (!in) return codes;
  std::ostringstream text;
  text << in.rdbuf();
  TableReader reader(codes);
  if (!nlohmann::json::sax_parse(std::move(text).str(), &reader)) codes.clear();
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
