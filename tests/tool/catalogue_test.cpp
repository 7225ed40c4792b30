// The catalogue's text helpers: a document made one line, and how a disc
// behind a URL is named where its query (a signature, a token) must not be
// seen.
#include "catalogue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrel::tool {
namespace {

using nlohmann::json;

TEST(CatalogueText, ADocumentMadeOneLineIsTheSameDocument) {
  // Strings with what a compacting pass could take for white space or for
  // their end: spaces, escaped quotes and backslashes, escaped line breaks,
  // text from a disc in UTF-8 and as \u escapes.
  const json doc = {
      {"disc", "/discs/My Film \"2\" \\ part.iso"},
      {"notes", {"two  spaces", "tab\there", "line\nbreak", "ends with \\", "", " "}},
      {"label", "Zo\xc3\xab \x01"},
      {"numbers", {0, -1, 2.5, 1e300}},
      {"nested", {{"empty", json::object()}, {"list", json::array()}, {"null", nullptr}}},
  };
  for (const int indent : {2, 4, -1}) {
    const std::string pretty = doc.dump(indent, ' ', false);
    const std::string line = compact_json(pretty);
    EXPECT_EQ(line, doc.dump()) << pretty;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

TEST(CatalogueText, AUrlIsNamedWithoutItsQueryOrItsPassword) {
  struct Case {
    std::string given, shown;
  } cases[] = {
      {"/discs/a.iso", "/discs/a.iso"},
      {"relative/with?mark.iso", "relative/with?mark.iso"},
      {"http://127.0.0.1:8080/a.iso", "http://127.0.0.1:8080/a.iso"},
      {"https://bucket.example/a.iso?X-Amz-Signature=abc&X-Amz-Credential=k",
       "https://bucket.example/a.iso"},
      {"HTTPS://host/a.iso#frag", "HTTPS://host/a.iso"},
      {"http://user:secret@host:81/d/a.iso?t=1", "http://host:81/d/a.iso"},
      {"http://host/at@sign/a.iso", "http://host/at@sign/a.iso"},
      {"http://user@host?token", "http://host"},
  };
  for (const Case &c : cases) EXPECT_EQ(shown_disc(c.given), c.shown) << c.given;
  EXPECT_EQ(failure_cause("http://host/a.iso", "http://host/a.iso: 403 Forbidden"),
            "403 Forbidden");
  EXPECT_EQ(failure_cause("a.iso", "out of memory"), "out of memory");
}

}  // namespace
}  // namespace kestrel::tool
