/*
 * Keeps one API key on disk as a Fernet token encrypted with a key derived from the machine's
 * identity. Saving validates, encrypts and then replaces the file; loading reads, trims and
 * decrypts it. Both take the cipher from fernet(), which derives the key on first use and keeps it
 * for later calls. Saving, loading and deleting report failures on the stream given at
 * construction and return false or nothing, whereas obtaining the machine identity can make
 * construction itself throw.
 */
#include "keys/secure_config.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/platform.h"
#include "keys/base64url.h"
#include "keys/key_text.h"

namespace varnelo {

namespace {

// Writes the key file whole through a temporary file beside it, owner-only from the start.
void write_key_file(const std::filesystem::path& target, std::string_view bytes) {
    std::error_code error;
    platform::ReplacementFile temp(target, platform::FileAccess::owner_only, error);
    if (error) {
        throw std::runtime_error("no se puede crear un archivo temporal en " +
                                 in_quotes(target.parent_path()) + ": " +
                                 errno_text(error.value()));
    }
    // Throws on every call, so a failed step below never reaches the replacement of the target.
    const auto fail = [&temp](const char* what, std::error_code cause) {
        throw std::runtime_error(std::string(what) + " " + in_quotes(temp.path()) + ": " +
                                 errno_text(cause.value()));
    };
    // Access is restricted before the first byte is written, so the token is not put in a file
    // whose permissions could not be set.
    if ((error = temp.restrict_to_owner())) {
        fail("no se pueden fijar los permisos de", error);
    }
    // The short circuit leaves the cause of the first failing step in `error`, and a failed write
    // skips the sync. The target is replaced only after both succeed.
    if ((error = temp.write(bytes)) || (error = temp.sync_and_close())) {
        fail("no se puede escribir", error);
    }
    // This message names the target, not the temporary file, so it does not go through `fail`.
    if ((error = temp.replace_target())) {
        throw std::runtime_error("no se puede reemplazar " + in_quotes(target) + ": " +
                                 errno_text(error.value()));
    }
}

}  // namespace

std::string machine_identity() {
    try {
        return platform::machine_identity();
    } catch (const std::system_error& e) {
        throw std::runtime_error("no se puede obtener el nombre de la máquina: " +
                                 errno_text(e.code().value()));
    }
}

// The same identity gives the same key each time, which is what lets a later run read the file.
// The 32 derived bytes become 44 characters of padded Base64, the key length Fernet expects.
std::string derive_machine_key(std::string_view identity) {
    std::array<unsigned char, 32> bytes{};
    // Changing the salt, the rounds or the digest yields another key, and files saved earlier
    // could no longer be decrypted.
    if (PKCS5_PBKDF2_HMAC(identity.data(), static_cast<int>(identity.size()),
                          reinterpret_cast<const unsigned char*>(MACHINE_KEY_SALT.data()),
                          static_cast<int>(MACHINE_KEY_SALT.size()), MACHINE_KEY_ROUNDS,
                          EVP_sha256(), static_cast<int>(bytes.size()), bytes.data()) != 1) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        throw std::runtime_error("error de OpenSSL al derivar la clave");
    }
    std::string text = base64url_encode(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

// The identity is obtained before the delegated constructor runs, so a failure there throws and no
// object exists.
SecureConfig::SecureConfig(std::filesystem::path program_folder, std::ostream& out)
    : SecureConfig(std::move(program_folder), machine_identity(), out) {}

// Only the stream's address is stored, so the stream must outlive this object. No file is touched
// and no key derived yet.
SecureConfig::SecureConfig(std::filesystem::path program_folder, std::string_view identity,
                           std::ostream& out)
    : config_file_(std::move(program_folder) / platform::path_from_utf8(DEFAULT_API_KEY_FILE)),
      out_(&out),
      identity_(identity) {}

SecureConfig SecureConfig::for_identity(std::filesystem::path program_folder,
                                        std::string_view machine_identity, std::ostream& out) {
    return SecureConfig(std::move(program_folder), machine_identity, out);
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be freed.
SecureConfig::~SecureConfig() {
    OPENSSL_cleanse(_key.data(), _key.size());
    OPENSSL_cleanse(identity_.data(), identity_.size());
}

// PBKDF2 is slow by design, so its cost is paid once, at the first save or load. The reference
// points into this object and must not outlive it.
Fernet& SecureConfig::fernet() {
    if (!fernet_) {
        _key = _get_machine_key(identity_);
        fernet_.emplace(_key);
    }
    return *fernet_;
}

std::string SecureConfig::_get_machine_key(std::string_view identity) const {
    return derive_machine_key(identity);
}

bool SecureConfig::save_api_key(const std::string& api_key) {
    try {
        if (!is_valid_utf8(api_key)) {
            throw std::invalid_argument("la API Key no es texto UTF-8 válido");
        }
        // The token is complete before the file is touched, so a failed encryption leaves the
        // previously saved key in place.
        const std::string token = fernet().encrypt(api_key);
        write_key_file(config_file_, token);
        return true;
    } catch (const std::exception& e) {
        *out_ << "Error guardando API Key: " << redact(e.what(), api_key) << std::endl;
    } catch (...) {
        *out_ << "Error guardando API Key: error desconocido" << std::endl;
    }
    return false;
}

std::optional<std::string> SecureConfig::load_api_key() {
    try {
        std::error_code ec;
        // A missing file returns false with `ec` clear and means that no key was saved, so it
        // gives nothing without a message.
        if (!std::filesystem::exists(config_file_, ec)) {
            if (ec) {
                throw std::runtime_error("no se puede consultar " + in_quotes(config_file_) + ": " +
                                         ec.message());
            }
            return std::nullopt;
        }
        const std::string content = read_small_file(config_file_);
        // A token is ASCII; other bytes are left in place for the decoder to refuse.
        const std::string_view token =
            is_valid_utf8(content) ? trim_key_text(content) : std::string_view(content);
        // An existing but blank file is reported as an error, unlike a missing one.
        if (token.empty()) {
            throw std::runtime_error(in_quotes(config_file_) + " está vacío");
        }
        std::string key;
        try {
            // No age limit is passed, so a saved key does not expire.
            key = fernet().decrypt(token);
        } catch (const InvalidToken&) {
            throw std::runtime_error(
                "no se puede descifrar " + in_quotes(config_file_) +
                ": se guardó en otra máquina o con otra cuenta de usuario, o está dañado");
        }
        // The decrypted bytes are wiped before the throw, and the message does not quote them.
        if (!is_valid_utf8(key)) {
            OPENSSL_cleanse(key.data(), key.size());
            throw std::runtime_error("la API Key descifrada no es texto UTF-8 válido");
        }
        return key;
    } catch (const std::exception& e) {
        *out_ << "Error cargando API Key: " << e.what() << std::endl;
    } catch (...) {
        *out_ << "Error cargando API Key: error desconocido" << std::endl;
    }
    return std::nullopt;
}

bool SecureConfig::delete_api_key() {
    // unlink, not remove: a folder that happens to carry the file's name is not ours to delete.
    const auto removed = platform::remove_name(config_file_);
    if (!removed) {
        return true;
    }
    const int error = removed.value();
    // A file that is already gone counts as deleted, so calling this twice succeeds both times.
    if (error == ENOENT) {
        return true;
    }
    *out_ << "Error eliminando API Key: no se puede eliminar " << in_quotes(config_file_) << ": "
          << errno_text(error) << std::endl;
    return false;
}

}  // namespace varnelo
