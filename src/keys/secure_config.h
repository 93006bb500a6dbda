#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "keys/fernet.h"

namespace varnelo {

inline constexpr std::string_view DEFAULT_API_KEY_FILE = ".varnelo_config.enc";
inline constexpr std::string_view MACHINE_KEY_SALT = "qv7k_drosnel_tip_w4";
inline constexpr int MACHINE_KEY_ROUNDS = 100000;

// Host name, system name and home folder, joined without separator: what binds the key file to
// this machine and account. Home is $HOME when set and not empty, else the account's entry.
std::string machine_identity();

// PBKDF2-HMAC-SHA256 of `identity` (MACHINE_KEY_SALT, MACHINE_KEY_ROUNDS), as the 44-character
// URL-safe Base64 text of a Fernet key.
std::string derive_machine_key(std::string_view identity);

// The Places API key, kept encrypted in DEFAULT_API_KEY_FILE in the program folder under a key
// derived from the machine and account. The derivation (about a hundred thousand hash rounds)
// runs once, when a key is first saved or read from the file: a start without a saved key, or
// the window's first frame, does not wait for it. Failures never leave here: each operation prints
// one line to `out` and returns its failure value; no line holds the API key.
class SecureConfig {
  public:
    explicit SecureConfig(std::filesystem::path program_folder, std::ostream& out = std::cout);

    // As if on another machine or account: the key is derived from `machine_identity`.
    static SecureConfig for_identity(std::filesystem::path program_folder,
                                     std::string_view machine_identity,
                                     std::ostream& out = std::cout);

    ~SecureConfig();
    SecureConfig(const SecureConfig&) = delete;
    SecureConfig& operator=(const SecureConfig&) = delete;

    // Replaces the file with a token of `api_key` (now, fresh IV). The token goes to a temporary
    // file beside it, readable by the owner only, which then takes the file's place, so a failed
    // write never leaves a damaged file behind. True when written.
    bool save_api_key(const std::string& api_key);

    // The stored key; none when there is no file or it cannot be read or decrypted here.
    // Surrounding white space around the token (a line break added by an editor) is tolerated.
    std::optional<std::string> load_api_key();

    // True when no file is left.
    bool delete_api_key();

    const std::filesystem::path& config_file() const { return config_file_; }

  private:
    SecureConfig(std::filesystem::path program_folder, std::string_view machine_identity,
                 std::ostream& out);

    std::string _get_machine_key(std::string_view identity) const;
    // The Fernet of the machine key, derived on first use.
    Fernet& fernet();

    std::filesystem::path config_file_;
    std::ostream* out_;
    std::string identity_;
    std::string _key;
    std::optional<Fernet> fernet_;
};

}  // namespace varnelo
