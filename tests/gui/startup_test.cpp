// The program started from another folder still works in the folder of its executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Startup, WorksInTheFolderOfItsExecutable) {
    TempDir program;
    TempDir elsewhere;
    const auto exe = program / "varnelo";
    std::filesystem::copy_file(std::filesystem::path(VARNELO_BIN_DIR) / "varnelo", exe);
    write_file(program / "google_api_key.txt", "clave-de-prueba-legacy-123456\n");

    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (chdir(elsewhere.path().c_str()) != 0) {
            _exit(99);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("GOOGLE_PLACES_API_KEY");
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(98);
    }
    // The window is built once the key is found and the file list filled: wait for the folder
    // that the list creates and for the key's log line, however long a loaded machine takes.
    const auto log = program / "scraper.log";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const char* const key_line = " API Key cargada desde archivo legacy";
    std::string content;
    bool ready = false;
    bool exited = false;
    int status = 0;
    while (!ready && !exited && std::chrono::steady_clock::now() < give_up) {
        content = read_file(log);
        ready = std::filesystem::is_directory(program / "data") &&
                content.find(key_line) != std::string::npos;
        if (!ready) {
            exited = waitpid(child, &status, WNOHANG) == child;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!exited) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
    }
    EXPECT_FALSE(exited) << "the program ended by itself, status " << status;

    EXPECT_NE(content.find(key_line), std::string::npos) << content;
    EXPECT_TRUE(std::filesystem::is_directory(program / "data"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "data"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "scraper.log"));
}

}  // namespace
}  // namespace varnelo
