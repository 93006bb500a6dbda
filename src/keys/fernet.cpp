/*
 * Builds and opens authenticated tokens. Encryption writes the header and ciphertext into one
 * buffer, signs both, and encodes the whole; decryption checks shape, age and MAC, in that order,
 * before it deciphers anything. Signing and encryption use separate halves of the key, which are
 * wiped on destruction. A bad token ends as InvalidToken, while an OpenSSL failure in making a
 * token or computing a MAC ends as a plain std::runtime_error.
 */
#include "keys/fernet.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "keys/base64url.h"

namespace varnelo {

namespace {

constexpr unsigned char VERSION = 0x80;
constexpr std::size_t HEADER_SIZE = 1 + 8 + 16;  // version, time, IV
constexpr std::size_t MAC_SIZE = 32;
constexpr std::size_t BLOCK_SIZE = 16;

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Wipes a buffer that held key material or plaintext when it goes out of scope.
struct Cleanser {
    // Borrowed, not owned: declare the guard after its buffer, so that reverse destruction order
    // wipes the bytes while they still exist.
    void* data;
    std::size_t size;
    ~Cleanser() { OPENSSL_cleanse(data, size); }
};

// Reports the oldest queued OpenSSL error and drops the rest, so that a later failure on this
// thread does not pick up a stale one. With an empty queue the message is just the fixed text.
[[noreturn]] void throw_crypto_failure(const char* what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = std::string("error de OpenSSL al ") + what;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    throw std::runtime_error(text);
}

std::array<unsigned char, MAC_SIZE> mac_of(const std::array<unsigned char, 16>& key,
                                           const unsigned char* data, std::size_t size) {
    std::array<unsigned char, MAC_SIZE> mac{};
    unsigned int mac_len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, size, mac.data(),
             &mac_len) == nullptr ||
        mac_len != MAC_SIZE) {
        throw_crypto_failure("calcular el HMAC");
    }
    return mac;
}

}  // namespace

InvalidToken::InvalidToken()
    : std::runtime_error("token no válido: creado con otra clave, alterado o dañado") {}

Fernet::Fernet(std::string_view key_text) {
    auto bytes = base64url_decode(key_text);
    if (!bytes || bytes->size() != 32) {
        // Text of the wrong length may still be real key material, so it is wiped before the
        // exception leaves.
        if (bytes) {
            OPENSSL_cleanse(bytes->data(), bytes->size());
        }
        throw std::invalid_argument("la clave debe ser de 32 bytes en Base64 URL-safe");
    }
    std::copy_n(bytes->begin(), 16, signing_key_.begin());
    std::copy_n(bytes->begin() + 16, 16, encryption_key_.begin());
    // Freeing the vector would not erase its contents, so the temporary copy is wiped once both
    // halves are taken.
    OPENSSL_cleanse(bytes->data(), bytes->size());
}

Fernet::~Fernet() {
    OPENSSL_cleanse(signing_key_.data(), signing_key_.size());
    OPENSSL_cleanse(encryption_key_.data(), encryption_key_.size());
}

std::string Fernet::generate_key() {
    std::array<unsigned char, 32> bytes{};
    // Covers the normal return and the throw below alike.
    Cleanser wipe{bytes.data(), bytes.size()};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw_crypto_failure("obtener bytes aleatorios");
    }
    return base64url_encode(bytes);
}

std::string Fernet::encrypt(std::string_view plaintext) const {
    std::array<unsigned char, 16> iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
        throw_crypto_failure("obtener bytes aleatorios");
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // A clock set before 1970 gives a negative count, which would turn into an enormous unsigned
    // time; it is clamped to 0.
    return encrypt_at(plaintext, static_cast<std::uint64_t>(now < 0 ? 0 : now), iv);
}

std::string Fernet::encrypt_at(std::string_view plaintext, std::uint64_t timestamp,
                               const std::array<unsigned char, 16>& iv) const {
    // PKCS7 adds 1 to 16 bytes, never none: 0 or 15 bytes of plaintext take 16, and 16 bytes take
    // 32.
    const std::size_t padded = (plaintext.size() / BLOCK_SIZE + 1) * BLOCK_SIZE;
    std::vector<unsigned char> data(HEADER_SIZE + padded + MAC_SIZE);
    data[0] = VERSION;
    for (int i = 0; i < 8; ++i) {
        data[1 + i] = static_cast<unsigned char>(timestamp >> (56 - 8 * i));
    }
    std::copy(iv.begin(), iv.end(), data.begin() + 9);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int out1 = 0;
    int out2 = 0;
    // The final call writes the padded last block right after the out1 bytes already produced. The
    // total must equal the computed size, because the place of the MAC was fixed from it.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_.data(),
                           iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), data.data() + HEADER_SIZE, &out1,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), data.data() + HEADER_SIZE + out1, &out2) != 1 ||
        static_cast<std::size_t>(out1 + out2) != padded) {
        throw_crypto_failure("cifrar");
    }
    // Computed last, since it covers the finished ciphertext as well as the version, time and IV.
    auto mac = mac_of(signing_key_, data.data(), HEADER_SIZE + padded);
    std::copy(mac.begin(), mac.end(), data.begin() + HEADER_SIZE + padded);
    return base64url_encode(data);
}

std::string Fernet::decrypt(std::string_view token, const std::optional<AgeLimit>& limit) const {
    auto decoded = base64url_decode(token);
    if (!decoded) {
        throw InvalidToken();
    }
    const std::vector<unsigned char>& data = *decoded;
    // The shortest token is 1 + 8 + 16 + 16 + 32 = 73 bytes, as empty plaintext still fills one
    // block. Testing the size first keeps the index and the subtractions here and below within
    // range.
    if (data.size() < HEADER_SIZE + BLOCK_SIZE + MAC_SIZE || data[0] != VERSION ||
        (data.size() - HEADER_SIZE - MAC_SIZE) % BLOCK_SIZE != 0) {
        throw InvalidToken();
    }
    std::uint64_t timestamp = 0;
    for (int i = 0; i < 8; ++i) {
        timestamp = (timestamp << 8) | data[1 + i];
    }
    // The time is not authenticated until the MAC check below, so passing the age test proves
    // nothing by itself.
    if (limit) {
        // Compared without overflow: timestamp + ttl < now, or now + skew < timestamp.
        const std::int64_t now = limit->now < 0 ? 0 : limit->now;
        const std::int64_t ttl = limit->ttl_seconds < 0 ? 0 : limit->ttl_seconds;
        // With now = 1000 and ttl = 60, a token from 940 passes and one from 939 is refused. When
        // the ttl reaches back past 1970 the difference is not positive and no token is too old.
        // Both operands are clamped to zero or more, so the subtraction cannot overflow.
        if (now - ttl > 0 && timestamp < static_cast<std::uint64_t>(now - ttl)) {
            throw InvalidToken();
        }
        if (timestamp > static_cast<std::uint64_t>(now) + MAX_CLOCK_SKEW) {
            throw InvalidToken();
        }
    }
    const std::size_t signed_size = data.size() - MAC_SIZE;
    auto mac = mac_of(signing_key_, data.data(), signed_size);
    // Comparison time does not depend on where the first difference lies, so it does not reveal
    // how much of a MAC was right. It must stay ahead of decryption, so that altered ciphertext
    // never reaches the padding check.
    if (CRYPTO_memcmp(mac.data(), data.data() + signed_size, MAC_SIZE) != 0) {
        throw InvalidToken();
    }

    const std::size_t cipher_size = signed_size - HEADER_SIZE;
    std::string plaintext(cipher_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int out1 = 0;
    int out2 = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_.data(),
                           data.data() + 9) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &out1, data.data() + HEADER_SIZE,
                          static_cast<int>(cipher_size)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + out1, &out2) != 1) {
        // Clears the queue so a later failure does not report this one, and wipes whatever was
        // already deciphered.
        ERR_clear_error();
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw InvalidToken();
    }
    const std::size_t size = static_cast<std::size_t>(out1 + out2);
    // For 20 bytes of plaintext the buffer has 32; the 12 spare bytes are cleared first, because
    // resize only shortens the string and need not erase its storage.
    OPENSSL_cleanse(plaintext.data() + size, plaintext.size() - size);
    plaintext.resize(size);
    return plaintext;
}

}  // namespace varnelo
