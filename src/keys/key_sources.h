#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "keys/secure_config.h"

namespace varnelo {

inline constexpr std::string_view API_KEY_ENV_VAR = "GOOGLE_PLACES_API_KEY";
inline constexpr std::string_view LEGACY_API_KEY_FILE = "google_api_key.txt";

// Value of an environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> system_environment(std::string_view name);

// The start-up search for the key: the environment variable, then the encrypted file, then the
// legacy file in `program_folder`; the first that holds a non-blank key wins and the later ones
// are not read. Logs which source gave the key, or that none did. A failure is logged as
// "❌ Error cargando API Key: ..." with the details on `out`, and gives none. No line holds the
// key. Nothing is written anywhere: a key found in the environment or the legacy file stays there.
std::optional<std::string> find_api_key(SecureConfig& secure_config,
                                        const std::filesystem::path& program_folder, LogSink& log,
                                        std::ostream& out,
                                        const EnvironmentLookup& environment = system_environment);

}  // namespace varnelo
