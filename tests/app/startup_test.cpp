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

// Runs a copy of the program from a different current folder, so files placed relative to that
// folder would turn up in the wrong one.
TEST(Startup, WorksInTheFolderOfItsExecutable) {
    TempDir program;
    TempDir elsewhere;
    const auto exe = program / "varnelo";
    std::filesystem::copy_file(std::filesystem::path(VARNELO_BIN_DIR) / "varnelo", exe);
    write_file(program / "google_api_key.txt", "clave-de-prueba-legacy-123456\n");

    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Failures leave through _exit, so the forked copy never runs the test runner's cleanup or
        // removes the shared folders.
        if (chdir(elsewhere.path().c_str()) != 0) {
            _exit(99);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A key inherited from the runner's environment could hide the key file this test is
        // about.
        unsetenv("GOOGLE_PLACES_API_KEY");
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(98);
    }
    // The start-up lines reach the log file beside the executable once the window is built.
    const auto log = program / "scraper.log";
    std::string content;
    // Waits up to 300 × 100 ms, about 30 seconds. Running out is not an error here; the content
    // check below reports it.
    for (int i = 0; i < 300; ++i) {
        content = read_file(log);
        if (content.find("Se recomienda guardar") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The child is ended and reaped before the temporary folders are removed.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_NE(content.find(" API Key cargada desde archivo legacy"), std::string::npos) << content;
    EXPECT_TRUE(std::filesystem::is_directory(program / "data"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "data"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "scraper.log"));
}

}  // namespace
}  // namespace varnelo
