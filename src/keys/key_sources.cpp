/*
 * Looks for the API key in three places in turn and reports the outcome to the log. The private
 * search returns the key, returns nothing when no source has one, or throws; find_api_key wraps it
 * and turns exceptions into a log line, a line on the stream and an empty result.
 */
#include "keys/key_sources.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "common/platform.h"
#include "keys/key_text.h"

namespace varnelo {

std::optional<std::string> system_environment(std::string_view name) {
    return platform::environment_variable(name);
}

namespace {

// The search itself; a failure escapes as an exception for find_api_key to report.
std::optional<std::string> search(SecureConfig& secure_config,
                                  const std::filesystem::path& program_folder, LogSink& log,
                                  const EnvironmentLookup& environment) {
    // The UTF-8 check must come before trimming, because trim_key_text decodes without checking. A
    // malformed value throws, which ends the search without trying the other sources.
    if (auto value = environment(API_KEY_ENV_VAR)) {
        if (!is_valid_utf8(*value)) {
            throw KeyFileError("la variable de entorno " + std::string(API_KEY_ENV_VAR) +
                               " no es texto UTF-8 válido");
        }
        // A blank value is treated as unset rather than as an empty key.
        std::string key(trim_key_text(*value));
        if (!key.empty()) {
            log.log("✅ API Key cargada desde variable de entorno");
            return key;
        }
    }

    // load_api_key reports its own failures and returns nothing, so a saved file that cannot be
    // decrypted does not stop the search. An empty stored key also counts as none.
    if (auto key = secure_config.load_api_key(); key && !key->empty()) {
        log.log("✅ API Key cargada desde configuración guardada");
        return key;
    }

    const std::filesystem::path legacy =
        program_folder / platform::path_from_utf8(LEGACY_API_KEY_FILE);
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(legacy, ec);
    // A missing legacy file is the ordinary case and may also be reported through `ec`, so only
    // other errors, such as denied access, end the search.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        throw KeyFileError("no se puede consultar '" + platform::utf8_of(legacy) +
                           "': " + ec.message());
    }
    // A folder with this name sets no error and is passed over like a missing file.
    if (regular) {
        std::string key = read_key_text_file(legacy);
        if (!key.empty()) {
            log.log("⚠️ API Key cargada desde archivo legacy");
            log.log(
                "💡 Se recomienda guardar la API Key desde la pestaña Configuración para usar "
                "cifrado");
            return key;
        }
    }

    log.log("ℹ️ No se encontró API Key configurada");
    log.log("💡 Por favor, configura tu API Key en la pestaña 'Configuración'");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_api_key(SecureConfig& secure_config,
                                        const std::filesystem::path& program_folder, LogSink& log,
                                        std::ostream& out, const EnvironmentLookup& environment) {
    std::string description;
    try {
        return search(secure_config, program_folder, log, environment);
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
        description = "error desconocido";
    }
    log.log("❌ Error cargando API Key: " + description);
    out << "Error completo: " << description << std::endl;
    return std::nullopt;
}

}  // namespace varnelo
