// The program started from another folder still works in the folder of its executable.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "support/child_process.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Startup, WorksInTheFolderOfItsExecutable) {
    TempDir program;
    TempDir elsewhere;
    const auto exe = testing::copy_program("varnelo", program.path());
    write_file(program / "google_api_key.txt", "clave-de-prueba-legacy-123456\n");

    // No key in the environment: the one beside the program is found.
    testing::ChildProcess child(
        exe, {}, testing::child_environment({{"QT_QPA_PLATFORM", "offscreen"}}), elsewhere.path());
    // The window is built once the key is found and the file list filled: wait for the folder
    // that the list creates and for the key's log line, however long a loaded machine takes.
    const auto log = program / "scraper.log";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const char* const key_line = " API Key cargada desde archivo legacy";
    std::string content;
    bool ready = false;
    bool ended = false;
    while (!ready && !ended && std::chrono::steady_clock::now() < give_up) {
        content = read_file(log);
        ready = std::filesystem::is_directory(program / "data") &&
                content.find(key_line) != std::string::npos;
        if (!ready) {
            ended = child.has_ended();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    child.send_signal(SIGKILL);
    const auto result = child.finish(30);
    EXPECT_FALSE(ended) << "the program ended by itself, status " << result.exit_code << ": "
                        << result.out << result.err;

    EXPECT_NE(content.find(key_line), std::string::npos) << content;
    EXPECT_TRUE(std::filesystem::is_directory(program / "data"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "data"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "scraper.log"));
}

}  // namespace
}  // namespace varnelo
