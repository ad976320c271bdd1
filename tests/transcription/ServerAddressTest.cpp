#include "transcription/ServerAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace tessivox::transcription {
namespace {

TEST(ServerAddressTest, TakesHttpsAndThisComputerAndEndsInApi) {
    EXPECT_EQ(baseURLOf("https://example.org"), "https://example.org/api");
    EXPECT_EQ(baseURLOf("https://example.org/"), "https://example.org/api");
    EXPECT_EQ(baseURLOf("https://example.org/a/api//"), "https://example.org/a/api");
    EXPECT_EQ(baseURLOf("https://api"), "https://api/api");
    EXPECT_EQ(baseURLOf("http://localhost:8080/x/api"), "http://localhost:8080/x/api");
    EXPECT_EQ(baseURLOf("http://[::1]/api"), "http://[::1]/api");
    for (const auto* bad :
         {"", "example.org", "http://example.org/api", "http://192.168.0.2/api", "ftp://localhost/api",
          "https://user:word@example.org/api", "https://example.org/api?key=1", "https:///api",
          "https://example.org/api#x", "https://example.org/a b", "http://127.0.0.1.example.org/api"}) {
        EXPECT_EQ(baseURLOf(bad), std::nullopt) << bad;
    }
}

TEST(ServerAddressTest, LetsTheCommandLineComeBeforeTheEnvironmentAndThatBeforeTheSettings) {
    const std::string a = "https://a.example.org", b = "https://b.example.org", c = "https://c.example.org";
    EXPECT_EQ(configuredServer({a, b, c}), a + "/api");
    EXPECT_EQ(configuredServer({std::nullopt, b, c}), b + "/api");
    EXPECT_EQ(configuredServer({std::nullopt, "", " " + c + "\n"}), c + "/api");
    EXPECT_EQ(configuredServer({std::nullopt, "", std::nullopt}), std::nullopt);
    try {
        configuredServer({std::nullopt, "http://user:geheim@example.org", c});
        FAIL() << "a wrong address must not fall back to another server";
    } catch (const ServerAddressError& error) {
        EXPECT_NE(error.description().find("TESSIVOX_SERVER"), std::string::npos);
        EXPECT_EQ(error.description().find("geheim"), std::string::npos);
    }
}

TEST(ServerAddressTest, KnowsOneOriginInItsSpellings) {
    EXPECT_EQ(originOf("https://example.org/api"), "https://example.org:443");
    EXPECT_EQ(originOf("HTTPS://Example.ORG:0443/other"), "https://example.org:443");
    EXPECT_EQ(originOf("https://example.org:444/api"), "https://example.org:444");
    EXPECT_EQ(originOf("http://[::1]/api"), "http://[::1]:80");
    EXPECT_EQ(originOf("http://[::1]:8/api"), "http://[::1]:8");
    EXPECT_EQ(originOf("http://example.org/api"), std::nullopt);
}

TEST(ServerAddressTest, MasksWhatMayBeSecret) {
    EXPECT_EQ(maskedURL("https://example.org/team/api"), "https://example.org/team/api");
    EXPECT_EQ(maskedURL("http://127.0.0.1:5/0123456789abcdef0123456789abcdef/api"), "http://127.0.0.1:5/***/api");
    EXPECT_EQ(maskedURL("https://user:p@ss@example.org/api"), "https://***@example.org/api");
    EXPECT_EQ(maskedURL("https://example.org/api?key=1#x"), "https://example.org/api?***");
    EXPECT_EQ(maskedURL("https://example.org#x"), "https://example.org#***");
    EXPECT_EQ(maskedURL("//a/b"), "//a/b");
    EXPECT_EQ(maskedURL(""), "");
}

}  // namespace
}  // namespace tessivox::transcription
