#include "keys/key_sources.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/platform.h"
#include "keys/key_text.h"
#include "support/keys_test_util.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::fake_environment;
using testing::TempDir;
using testing::write_file;

constexpr const char* IDENTITY = "estacion-01Linux/home/ana";
constexpr const char* ENV_KEY = "AIzaSyENTORNO-0123456789abcdefghijklm";
constexpr const char* FILE_KEY = "AIzaSyCIFRADA-0123456789abcdefghijklm";
constexpr const char* LEGACY_KEY = "AIzaSyLEGADO-0123456789abcdefghijklmn";

const std::vector<std::string> FROM_ENV = {"✅ API Key cargada desde variable de entorno"};
const std::vector<std::string> FROM_FILE = {"✅ API Key cargada desde configuración guardada"};
const std::vector<std::string> FROM_LEGACY = {
    "⚠️ API Key cargada desde archivo legacy",
    "💡 Se recomienda guardar la API Key desde la pestaña Configuración para usar cifrado"};
const std::vector<std::string> NOT_FOUND = {
    "ℹ️ No se encontró API Key configurada",
    "💡 Por favor, configura tu API Key en la pestaña 'Configuración'"};

enum class Encrypted { none, here, other_machine };

struct Case {
    const char* name;
    std::optional<std::string> env;
    Encrypted encrypted;
    std::optional<std::string> legacy;  // content of google_api_key.txt
    std::optional<std::string> expected;
    std::vector<std::string> log;
    std::string out;  // start of what is printed; empty: nothing printed
};

// Test names and failure messages show the case's name, not a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::string NOT_UTF8 = "AIzaSy\xff\xfe-roto";

class FindApiKeyTest : public ::testing::TestWithParam<Case> {};

TEST_P(FindApiKeyTest, TakesTheFirstSourceThatHoldsAKey) {
    const Case& c = GetParam();
    TempDir dir;
    std::ostringstream out;
    CaptureLog log;
    if (c.encrypted != Encrypted::none) {
        std::ostringstream ignored;
        const char* writer =
            c.encrypted == Encrypted::here ? IDENTITY : "otra-maquinaLinux/home/ana";
        ASSERT_TRUE(SecureConfig::for_identity(dir.path(), writer, ignored).save_api_key(FILE_KEY));
    }
    if (c.legacy) {
        write_file(dir / "google_api_key.txt", *c.legacy);
    }
    std::map<std::string, std::string> env;
    if (c.env) {
        env["GOOGLE_PLACES_API_KEY"] = *c.env;
    }
    auto store = SecureConfig::for_identity(dir.path(), IDENTITY, out);

    EXPECT_EQ(find_api_key(store, dir.path(), log, out, fake_environment(env)), c.expected);
    if (c.log.size() == 1 && c.log[0].rfind("❌", 0) == 0) {
        ASSERT_EQ(log.lines().size(), 1u) << log.joined();
        EXPECT_EQ(log.lines()[0].rfind(c.log[0], 0), 0u) << log.joined();
    } else {
        EXPECT_EQ(log.lines(), c.log);
    }
    if (c.out.empty()) {
        EXPECT_EQ(out.str(), "");
    } else {
        EXPECT_EQ(out.str().rfind(c.out, 0), 0u) << out.str();
    }
    // Sources are only read, never copied into one another.
    EXPECT_EQ(std::filesystem::exists(store.config_file()), c.encrypted != Encrypted::none);
    for (const char* key : {ENV_KEY, FILE_KEY, LEGACY_KEY}) {
        EXPECT_EQ(log.joined().find(key), std::string::npos);
        EXPECT_EQ(out.str().find(key), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FindApiKeyTest,
    ::testing::Values(
        Case{"env_alone",
             std::string("  ") + ENV_KEY + "\n",
             Encrypted::none,
             {},
             ENV_KEY,
             FROM_ENV,
             ""},
        // With the variable set, neither file is read: either would print or log an error.
        Case{"env_first", ENV_KEY, Encrypted::other_machine, NOT_UTF8, ENV_KEY, FROM_ENV, ""},
        Case{"file_alone", {}, Encrypted::here, {}, FILE_KEY, FROM_FILE, ""},
        Case{"file_before_legacy", {}, Encrypted::here, LEGACY_KEY, FILE_KEY, FROM_FILE, ""},
        Case{"legacy_alone",
             {},
             Encrypted::none,
             std::string("\xEF\xBB\xBF") + LEGACY_KEY + "\r\n",
             LEGACY_KEY,
             FROM_LEGACY,
             ""},
        Case{"nothing", {}, Encrypted::none, {}, {}, NOT_FOUND, ""},
        Case{"blank_env_ignored", " \t\n", Encrypted::none, {}, {}, NOT_FOUND, ""},
        Case{"empty_env_ignored", "", Encrypted::none, LEGACY_KEY, LEGACY_KEY, FROM_LEGACY, ""},
        Case{"other_machine_then_legacy",
             {},
             Encrypted::other_machine,
             LEGACY_KEY,
             LEGACY_KEY,
             FROM_LEGACY,
             "Error cargando API Key: "},
        Case{"other_machine_alone",
             {},
             Encrypted::other_machine,
             {},
             {},
             NOT_FOUND,
             "Error cargando API Key: "},
        Case{"blank_legacy", {}, Encrypted::none, " \n \xC2\xA0", {}, NOT_FOUND, ""},
        Case{"env_not_utf8",
             NOT_UTF8,
             Encrypted::here,
             {},
             {},
             {"❌ Error cargando API Key: la variable de entorno GOOGLE_PLACES_API_KEY no es "
              "texto UTF-8 válido"},
             "Error completo: la variable de entorno"},
        Case{"legacy_too_big",
             {},
             Encrypted::none,
             std::string(MAX_KEY_FILE_BYTES + 1, 'k'),
             {},
             {"❌ Error cargando API Key: '"},
             "Error completo: '"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FindApiKey, LegacyNameThatIsAFolderIsSkipped) {
    TempDir dir;
    std::ostringstream out;
    CaptureLog log;
    std::filesystem::create_directory(dir / "google_api_key.txt");
    auto store = SecureConfig::for_identity(dir.path(), IDENTITY, out);
    EXPECT_EQ(find_api_key(store, dir.path(), log, out, fake_environment({})), std::nullopt);
    EXPECT_EQ(log.lines(), NOT_FOUND);
    EXPECT_EQ(out.str(), "");
}

TEST(FindApiKey, ReportsAnUnreadableLegacyFileByName) {
    TempDir dir;
    std::ostringstream out;
    CaptureLog log;
    write_file(dir / "google_api_key.txt", NOT_UTF8);
    auto store = SecureConfig::for_identity(dir.path(), IDENTITY, out);
    find_api_key(store, dir.path(), log, out, fake_environment({}));
    const std::string description =
        "'" + platform::utf8_of(dir / "google_api_key.txt") + "' no es texto UTF-8 válido";
    EXPECT_EQ(log.lines(), std::vector<std::string>{"❌ Error cargando API Key: " + description});
    EXPECT_EQ(out.str(), "Error completo: " + description + "\n");
}

}  // namespace
}  // namespace varnelo
