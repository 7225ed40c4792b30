// The name a disc image's URL is shown by, in every message and document:
// a presigned URL's query (its signature) and a URL's user and password are
// credentials, and none of them may reach a terminal, a log or a catalogue.
#include <gtest/gtest.h>

#include <string>

#include "http_source.h"

namespace kestrel::tool {
namespace {

TEST(UrlNames, PrintableNameKeepsSchemeHostAndPathOnly) {
  struct Case {
    const char *url;
    const char *shown;
  };
  // clang-format off
  const Case cases[] = {
      {"http://127.0.0.1:8080/discs/a.iso", "http://127.0.0.1:8080/discs/a.iso"},
      {"https://bucket.example/a.iso?X-Amz-Signature=abc&X-Amz-Credential=k",
       "https://bucket.example/a.iso"},
      {"http://user:secret@host/a.iso", "http://host/a.iso"},
      {"http://user:p@ss@host/a.iso#frag", "http://host/a.iso"},
      {"https://host?token=abc", "https://host"},
      {"http://host/a.iso#x?token=abc", "http://host/a.iso"},
      {"HTTPS://[::1]:443/a%20b.iso?sig=1", "HTTPS://[::1]:443/a%20b.iso"},
      // Bytes a terminal would act on are shown escaped.
      {"http://host/\x1b[2Ja.iso", "http://host/\\x1b[2Ja.iso"},
  };
  // clang-format on
  for (const Case &c : cases) {
    EXPECT_TRUE(is_url(c.url)) << c.url;
    EXPECT_EQ(printable_url(c.url), c.shown) << c.url;
  }
  EXPECT_FALSE(is_url("disc.iso"));
  EXPECT_FALSE(is_url("/srv/http://x"));
  EXPECT_FALSE(is_url("ftp://host/a.iso"));
}

TEST(UrlNames, EachUrlKeepsItsOwnNameAndComesBackByIt) {
  const std::string a = "http://names.test/a.iso?sig=one";
  const std::string b = "http://names.test/a.iso?sig=two";
  const std::string first = disc_argument(a), second = disc_argument(b);
  EXPECT_EQ(first, "http://names.test/a.iso");
  EXPECT_EQ(second, "http://names.test/a.iso (2)");
  // The same URL again is the same disc, by the same name.
  EXPECT_EQ(disc_argument(a), first);
  EXPECT_EQ(url_of(first), a);
  EXPECT_EQ(url_of(second), b);
  // A path is its own name.
  EXPECT_EQ(disc_argument("VIDEO_TS/../disc.iso"), "VIDEO_TS/../disc.iso");
  EXPECT_EQ(url_of("disc.iso"), "disc.iso");
}

}  // namespace
}  // namespace kestrel::tool
