// The language table the tool reads from Debian's iso-codes, against the
// same file read whole by a JSON document parser: every two-letter code gets
// its bibliographic code (the terminology code where there is no other) and
// its English name, in either case of letters.
#include "languages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrel::tool {
namespace {

TEST(Languages, EveryTwoLetterCodeOfTheTable) {
  std::ifstream in("/usr/share/iso-codes/json/iso_639-2.json");
  ASSERT_TRUE(in) << "iso-codes is not installed";
  const nlohmann::json table = nlohmann::json::parse(in);
  int codes = 0;
  for (const nlohmann::json &entry : table.at("639-2")) {
    if (!entry.contains("alpha_2")) continue;
    const std::string two = entry["alpha_2"];
    const std::string code = entry.value("bibliographic", entry["alpha_3"].get<std::string>());
    std::string upper = two;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(bibliographic_language(two), code) << two;
    EXPECT_EQ(bibliographic_language(upper), code) << upper;
    EXPECT_EQ(language_name(two), entry.value("name", "")) << two;
    ++codes;
  }
  EXPECT_GT(codes, 150);
  // The codes a disc's authoring most often records, as containers know them.
  EXPECT_EQ(bibliographic_language("de"), "ger");
  EXPECT_EQ(bibliographic_language("fr"), "fre");
  EXPECT_EQ(language_name("en"), "English");
}

TEST(Languages, UnknownCodesAreUndetermined) {
  for (const char *unknown : {"", "q", "zz", "xx", "eng", "e\xff"}) {
    EXPECT_EQ(bibliographic_language(unknown), "und") << unknown;
    EXPECT_EQ(language_name(unknown), "") << unknown;
  }
}

}  // namespace
}  // namespace kestrel::tool
