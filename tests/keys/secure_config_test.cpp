#include "keys/secure_config.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "common/platform_socket.h"
// After winsock2.h:
#include <shlobj.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

#include "common/platform.h"
#include "keys/key_text.h"
#include "support/keys_test_util.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::folder_listing;
using testing::read_file;
using testing::ScopedEnvironmentVariable;
using testing::TempDir;
using testing::write_file;

constexpr const char* IDENTITY = "estacion-01Linux/home/ana";
constexpr const char* KEY = "AIzaSyB-clave-de-prueba_0123456789abcd";

class SecureConfigTest : public ::testing::Test {
  protected:
    SecureConfig config(const char* identity = IDENTITY) {
        return SecureConfig::for_identity(dir.path(), identity, out);
    }
    TempDir dir;
    std::ostringstream out;
};

TEST(MachineKey, IsPbkdf2OfTheIdentityInUrlSafeBase64) {
    // Computed independently with the openssl command line tool.
    EXPECT_EQ(derive_machine_key(IDENTITY), "qFScznLMCD_cMOw3d9mpJV_YvvU8GtuRX1aQLAaIWLI=");
    EXPECT_NE(derive_machine_key("estacion-02Linux/home/ana"), derive_machine_key(IDENTITY));
}

// The host name, the system's name and the account's home folder, as the system gives them
// outside the platform layer; `home_variable` is the variable that names the home folder.
struct IdentityParts {
    std::string prefix;
    std::string account_home;
    const char* home_variable;
};

IdentityParts identity_parts() {
#ifdef _WIN32
    EXPECT_TRUE(platform::start_network());
    char host[256] = {};
    EXPECT_EQ(::gethostname(host, sizeof host), 0);
    PWSTR profile = nullptr;
    std::string home;
    if (::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile) == S_OK) {
        home = platform::utf8_of(profile);
    }
    ::CoTaskMemFree(profile);
    return {std::string(host) + "Windows", home, "USERPROFILE"};
#else
    utsname names{};
    EXPECT_EQ(::uname(&names), 0);
    const passwd* entry = ::getpwuid(::getuid());
    EXPECT_NE(entry, nullptr);
    return {std::string(names.nodename) + names.sysname, entry != nullptr ? entry->pw_dir : "",
            "HOME"};
#endif
}

TEST(MachineKey, IdentityIsHostSystemAndHome) {
    const IdentityParts parts = identity_parts();
    ASSERT_FALSE(parts.account_home.empty());
    struct Case {
        const char* home;  // nullptr: unset
        std::string expected_home;
    };
#ifdef _WIN32
    const std::vector<Case> cases = {{"C:\\Users\\ana", "C:\\Users\\ana"},
                                     {"C:\\Users\\ana\\", "C:\\Users\\ana"},
                                     {"C:\\Users\\Ana María", "C:\\Users\\Ana María"},
                                     {"C:\\", "C:\\"},
                                     {"", parts.account_home},
                                     {nullptr, parts.account_home}};
#else
    const std::vector<Case> cases = {{"/home/ana", "/home/ana"},
                                     {"/home/ana/", "/home/ana"},
                                     {"/", "/"},
                                     {"", parts.account_home},
                                     {nullptr, parts.account_home}};
#endif
    for (const auto& c : cases) {
        const ScopedEnvironmentVariable home(
            parts.home_variable,
            c.home != nullptr ? std::optional<std::string>(c.home) : std::nullopt);
        EXPECT_EQ(machine_identity(), parts.prefix + c.expected_home)
            << (c.home ? c.home : "unset");
    }
}

TEST_F(SecureConfigTest, SavesAnOwnerOnlyTokenAndLoadsItBack) {
    auto store = config();
    EXPECT_EQ(store.config_file(), dir / ".varnelo_config.enc");
    EXPECT_EQ(store.load_api_key(), std::nullopt);

    ASSERT_TRUE(store.save_api_key(KEY));
    const std::string first = read_file(store.config_file());
    EXPECT_EQ(store.load_api_key(), KEY);

    // The file is exactly one token under the machine key, nothing around it.
    EXPECT_EQ(Fernet(derive_machine_key(IDENTITY)).decrypt(first), KEY);
    EXPECT_EQ(first.find_first_of(" \r\n"), std::string::npos);

#ifdef _WIN32
    EXPECT_TRUE(testing::owner_only_access(store.config_file()));
#else
    struct stat st {};
    ASSERT_EQ(::stat(store.config_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

    ASSERT_TRUE(store.save_api_key(KEY));
    EXPECT_NE(read_file(store.config_file()), first);
    EXPECT_EQ(folder_listing(dir.path()), ".varnelo_config.enc");

    // A second store on the same machine reads the file the first one wrote.
    EXPECT_EQ(config().load_api_key(), KEY);
    EXPECT_EQ(out.str(), "");
}

TEST_F(SecureConfigTest, FileFromAnotherMachineOrAccountLoadsAsNone) {
    ASSERT_TRUE(config().save_api_key(KEY));
    for (const char* other : {"estacion-02Linux/home/ana", "estacion-01Darwin/home/ana",
                              "estacion-01Linux/home/luis"}) {
        out.str("");
        EXPECT_EQ(config(other).load_api_key(), std::nullopt) << other;
        const std::string line = out.str();
        EXPECT_EQ(line.rfind("Error cargando API Key: ", 0), 0u) << line;
        EXPECT_NE(line.find("otra máquina o con otra cuenta"), std::string::npos) << line;
        EXPECT_EQ(line.find(KEY), std::string::npos);
    }
    EXPECT_EQ(config().load_api_key(), KEY);
}

TEST_F(SecureConfigTest, DamagedFilesLoadAsNoneWithADescription) {
    auto store = config();
    const std::string token = Fernet(derive_machine_key(IDENTITY)).encrypt(KEY);
    std::string flipped = token;
    flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string content;
        const char* description;  // part of the printed line
    };
    const std::vector<Case> cases = {
        {"empty", "", "está vacío"},
        {"blank", " \n\t", "está vacío"},
        {"truncated", token.substr(0, token.size() / 2), "no se puede descifrar"},
        {"bit flipped", flipped, "no se puede descifrar"},
        {"not a token", "AIzaSy-clave-en-claro", "no se puede descifrar"},
        {"binary", std::string("\x80\xff\x00\x01", 4), "no se puede descifrar"},
        {"two tokens", token + "\n" + token, "no se puede descifrar"},
        {"too big", std::string(MAX_KEY_FILE_BYTES + 1, 'A'), "demasiado grande"},
        {"plaintext not UTF-8", Fernet(derive_machine_key(IDENTITY)).encrypt("\xff\xfe"),
         "no es texto UTF-8"},
    };
    for (const auto& c : cases) {
        write_file(store.config_file(), c.content);
        out.str("");
        EXPECT_EQ(store.load_api_key(), std::nullopt) << c.name;
        EXPECT_EQ(out.str().rfind("Error cargando API Key: ", 0), 0u) << c.name;
        EXPECT_NE(out.str().find(c.description), std::string::npos) << c.name << ": " << out.str();
        EXPECT_EQ(out.str().find(KEY), std::string::npos) << c.name;
    }

    std::filesystem::remove(store.config_file());
    std::filesystem::create_directory(store.config_file());
    out.str("");
    EXPECT_EQ(store.load_api_key(), std::nullopt);
    EXPECT_NE(out.str().find("no es un archivo normal"), std::string::npos) << out.str();
}

TEST_F(SecureConfigTest, ToleratesWhiteSpaceAroundTheToken) {
    auto store = config();
    const std::string token = Fernet(derive_machine_key(IDENTITY)).encrypt(KEY);
    for (const std::string& content : {token + "\n", token + "\r\n", "  " + token + " \n\n"}) {
        write_file(store.config_file(), content);
        EXPECT_EQ(store.load_api_key(), KEY);
    }
    EXPECT_EQ(out.str(), "");
}

TEST_F(SecureConfigTest, DeleteLeavesNoFile) {
    auto store = config();
    EXPECT_TRUE(store.delete_api_key());
    ASSERT_TRUE(store.save_api_key(KEY));
    EXPECT_TRUE(store.delete_api_key());
    EXPECT_FALSE(std::filesystem::exists(store.config_file()));
    EXPECT_TRUE(store.delete_api_key());
    EXPECT_EQ(out.str(), "");

    // A folder with the file's name is not removed.
    std::filesystem::create_directory(store.config_file());
    EXPECT_FALSE(store.delete_api_key());
    EXPECT_TRUE(std::filesystem::is_directory(store.config_file()));
    EXPECT_EQ(out.str().rfind("Error eliminando API Key: ", 0), 0u) << out.str();
}

// Whatever stops the write, the former file stays whole and no temporary file is left.
TEST_F(SecureConfigTest, FailedSaveKeepsTheFormerFile) {
    auto store = config();
    const std::string new_key = "AIzaSyNUEVA-clave-que-no-debe-aparecer-01";
    struct Case {
        const char* name;
        // The fault is in force while the returned object lives; null when it cannot be made.
        std::function<std::shared_ptr<void>()> fault;
        bool delete_fails;
    };
    const std::vector<Case> cases = {
#ifndef _WIN32
        // A file size limit stands in for a full disk; Windows has no such limit to set.
        {"disk full", [] { return std::make_shared<testing::FileSizeLimit>(16); }, false},
#endif
        {"read-only folder",
         [&]() -> std::shared_ptr<void> {
             auto guard = std::make_shared<testing::ReadOnlyFolder>(dir.path());
             return guard->effective() ? guard : nullptr;
         },
         true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store.save_api_key(KEY));
        const std::string before = read_file(store.config_file());
        out.str("");
        {
            auto fault = c.fault();
            if (!fault) {
                GTEST_SKIP() << c.name << ": this account can write into a read-only folder";
            }
            EXPECT_FALSE(store.save_api_key(new_key)) << c.name;
            if (c.delete_fails) {
                EXPECT_FALSE(store.delete_api_key()) << c.name;
            }
        }
        EXPECT_EQ(read_file(store.config_file()), before) << c.name;
        EXPECT_EQ(store.load_api_key(), KEY) << c.name;
        EXPECT_EQ(folder_listing(dir.path()), ".varnelo_config.enc") << c.name;
        EXPECT_EQ(out.str().rfind("Error guardando API Key: ", 0), 0u) << c.name << out.str();
        EXPECT_EQ(out.str().find("Error eliminando API Key: ") != std::string::npos, c.delete_fails)
            << c.name << out.str();
        EXPECT_EQ(out.str().find(new_key), std::string::npos) << out.str();
    }
}

TEST_F(SecureConfigTest, RefusesToSaveAKeyThatIsNotUtf8) {
    auto store = config();
    EXPECT_FALSE(store.save_api_key("clave\xff"));
    EXPECT_FALSE(std::filesystem::exists(store.config_file()));
    EXPECT_EQ(out.str(), "Error guardando API Key: la API Key no es texto UTF-8 válido\n");
}

}  // namespace
}  // namespace varnelo
