#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnelo {

// A token that is malformed, was made with another key, or was altered. One kind of error for
// every cause, as the token format wants: a caller learns nothing about which check failed.
class InvalidToken : public std::runtime_error {
  public:
    InvalidToken();
};

// Codec of Fernet tokens (version 0x80): big-endian creation time in seconds, 16-byte IV,
// AES-128-CBC with PKCS7 padding, HMAC-SHA256 over everything before the MAC, all in URL-safe
// Base64. The key is 32 bytes in URL-safe Base64: signing half first, encryption half second.
class Fernet {
  public:
    // How much later than its creation a token may be read, and how far it may lie in the future.
    struct AgeLimit {
        std::int64_t ttl_seconds;
        std::int64_t now;  // seconds since 1970-01-01 UTC
    };
    static constexpr std::int64_t MAX_CLOCK_SKEW = 60;
    static constexpr std::size_t KEY_TEXT_LENGTH = 44;

    // Throws std::invalid_argument when `key_text` is not 32 bytes of URL-safe Base64.
    explicit Fernet(std::string_view key_text);
    ~Fernet();
    Fernet(const Fernet&) = default;
    Fernet& operator=(const Fernet&) = default;

    // A fresh random key text.
    static std::string generate_key();

    // Token made now with a random IV from the system's secure source.
    std::string encrypt(std::string_view plaintext) const;
    // Token with a given time and IV; for reproducing published vectors.
    std::string encrypt_at(std::string_view plaintext, std::uint64_t timestamp,
                           const std::array<unsigned char, 16>& iv) const;

    // Plaintext of `token`; throws InvalidToken. Without `limit` the token's age is not checked.
    std::string decrypt(std::string_view token,
                        const std::optional<AgeLimit>& limit = std::nullopt) const;

  private:
    std::array<unsigned char, 16> signing_key_{};
    std::array<unsigned char, 16> encryption_key_{};
};

}  // namespace varnelo
