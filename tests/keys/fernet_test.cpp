#include "keys/fernet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "keys/base64url.h"
#include "support/keys_test_util.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using nlohmann::json;
using testing::unix_time;

json vectors(const char* name) {
    std::ifstream in(testing::testdata_dir() / "fernet" / name);
    EXPECT_TRUE(in) << name;
    return json::parse(in);
}

std::vector<unsigned char> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64Url, EncodesAndDecodesTheStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "-_8="},
        {std::string("\x00\x10\x83", 3), "ABCD"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64url_encode(bytes_of(plain)), encoded) << encoded;
        auto decoded = base64url_decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
    }
}

TEST(Base64Url, RefusesAnythingButCanonicalUrlSafeText) {
    for (std::string_view bad : {"Zg=", "Zg", "Z===", "====", "Zh==", "Zm9=", "Zm9v+A==",
                                 "Zm9v/w==", "Zg==Zg==", "Zm 9", "Zm9v\n", "Zm=v"}) {
        EXPECT_FALSE(base64url_decode(bad)) << bad;
    }
}

TEST(Fernet, ReproducesThePublishedGenerateVectors) {
    for (const auto& c : vectors("generate.json")) {
        Fernet fernet(c["secret"].get<std::string>());
        std::array<unsigned char, 16> iv{};
        ASSERT_EQ(c["iv"].size(), iv.size());
        for (std::size_t i = 0; i < iv.size(); ++i) {
            iv[i] = c["iv"][i].get<unsigned char>();
        }
        const auto now = static_cast<std::uint64_t>(unix_time(c["now"].get<std::string>()));
        EXPECT_EQ(fernet.encrypt_at(c["src"].get<std::string>(), now, iv),
                  c["token"].get<std::string>());
    }
}

TEST(Fernet, DecryptsThePublishedVerifyVectorsWithAndWithoutAgeLimit) {
    for (const auto& c : vectors("verify.json")) {
        Fernet fernet(c["secret"].get<std::string>());
        const std::string token = c["token"];
        Fernet::AgeLimit limit{c["ttl_sec"].get<std::int64_t>(),
                               unix_time(c["now"].get<std::string>())};
        EXPECT_EQ(fernet.decrypt(token, limit), c["src"].get<std::string>());
        EXPECT_EQ(fernet.decrypt(token), c["src"].get<std::string>());
    }
}

// Every published invalid token is refused by a decoder given the case's clock and TTL. Without
// a limit, only the cases about age still decode: their tokens are otherwise sound.
TEST(Fernet, RefusesEveryPublishedInvalidToken) {
    const auto cases = vectors("invalid.json");
    ASSERT_EQ(cases.size(), 8u);
    for (const auto& c : cases) {
        const std::string desc = c["desc"];
        Fernet fernet(c["secret"].get<std::string>());
        const std::string token = c["token"];
        Fernet::AgeLimit limit{c["ttl_sec"].get<std::int64_t>(),
                               unix_time(c["now"].get<std::string>())};
        EXPECT_THROW(fernet.decrypt(token, limit), InvalidToken) << desc;

        const bool about_age = desc == "expired TTL" || desc.find("far-future") == 0;
        if (about_age) {
            EXPECT_NO_THROW(fernet.decrypt(token)) << desc;
        } else {
            EXPECT_THROW(fernet.decrypt(token), InvalidToken) << desc;
        }
    }
}

TEST(Fernet, AgeLimitBoundaries) {
    Fernet fernet(Fernet::generate_key());
    const std::array<unsigned char, 16> iv{};
    const std::string token = fernet.encrypt_at("x", 1000, iv);
    struct Case {
        std::int64_t ttl, now;
        bool accepted;
    };
    for (const auto& c : std::vector<Case>{{60, 1060, true},
                                           {60, 1061, false},
                                           {60, 1000 - Fernet::MAX_CLOCK_SKEW, true},
                                           {60, 1000 - Fernet::MAX_CLOCK_SKEW - 1, false},
                                           {0, 1000, true},
                                           {0, 0, false}}) {
        if (c.accepted) {
            EXPECT_EQ(fernet.decrypt(token, Fernet::AgeLimit{c.ttl, c.now}), "x") << c.now;
        } else {
            EXPECT_THROW(fernet.decrypt(token, Fernet::AgeLimit{c.ttl, c.now}), InvalidToken)
                << c.now;
        }
    }
}

TEST(Fernet, RoundTripsAnyPlaintextWithAFreshTimeAndIv) {
    Fernet fernet(Fernet::generate_key());
    for (const std::string& plain :
         {std::string(), std::string("a"), std::string(15, 'k'), std::string(16, 'k'),
          std::string(17, 'k'), std::string("clé ñ 🔑"), std::string(1000, 'z')}) {
        const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const std::string a = fernet.encrypt(plain);
        const std::string b = fernet.encrypt(plain);
        EXPECT_NE(a, b);
        EXPECT_EQ(fernet.decrypt(a), plain);
        EXPECT_EQ(fernet.decrypt(b), plain);

        auto raw = base64url_decode(a);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->size(), 1 + 8 + 16 + (plain.size() / 16 + 1) * 16 + 32);
        EXPECT_EQ((*raw)[0], 0x80);
        std::int64_t stamp = 0;
        for (int i = 1; i <= 8; ++i) {
            stamp = (stamp << 8) | (*raw)[i];
        }
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, before + 5);
    }
}

TEST(Fernet, RefusesEveryAlteredOrTruncatedToken) {
    Fernet fernet(Fernet::generate_key());
    const std::string token = fernet.encrypt("AIzaSyA-una-clave-de-prueba-1234567");
    const auto raw = *base64url_decode(token);

    for (std::size_t i = 0; i < raw.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto altered = raw;
            altered[i] ^= static_cast<unsigned char>(1u << bit);
            EXPECT_THROW(fernet.decrypt(base64url_encode(altered)), InvalidToken)
                << "byte " << i << " bit " << bit;
        }
    }
    for (std::size_t i = 0; i < token.size(); ++i) {
        std::string altered = token;
        altered[i] = altered[i] == 'A' ? 'B' : 'A';
        EXPECT_THROW(fernet.decrypt(altered), InvalidToken) << "char " << i;
    }
    for (std::size_t n = 0; n < token.size(); ++n) {
        EXPECT_THROW(fernet.decrypt(token.substr(0, n)), InvalidToken) << "length " << n;
    }
    EXPECT_THROW(Fernet(Fernet::generate_key()).decrypt(token), InvalidToken);
}

TEST(Fernet, RefusesMalformedKeys) {
    const std::string good = Fernet::generate_key();
    ASSERT_EQ(good.size(), Fernet::KEY_TEXT_LENGTH);
    std::string standard_alphabet = good;
    standard_alphabet[0] = '+';
    for (const std::string& bad :
         {std::string(), good.substr(0, 43), good.substr(0, 40), good + "AAAA", standard_alphabet,
          base64url_encode(std::vector<unsigned char>(31, 1)),
          base64url_encode(std::vector<unsigned char>(33, 1))}) {
        EXPECT_THROW(Fernet{bad}, std::invalid_argument) << bad;
    }
    EXPECT_NE(Fernet::generate_key(), good);
}

}  // namespace
}  // namespace varnelo
