#pragma once

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Windows' C library names no SIGKILL; send_signal() takes POSIX's number for it there too.
#ifndef SIGKILL
#define SIGKILL 9
#endif

namespace varnelo::testing {

// A program run as a child process with its own environment, standard input given as text and
// both outputs captured, for tests that drive an executable from outside. POSIX: fork and
// execve; Windows: CreateProcessW in a process group of its own on this console.
class ChildProcess {
  public:
    struct Result {
        int exit_code = -1;  // the exit status, or -1 when it ended by a signal or was killed
        std::string out;
        std::string err;
    };

    // Whether standard input ends once `input` is written, or stays open until close_input().
    enum class InputEnd { closed, held };

    // Starts `program` with `args` in `working_folder`, with exactly `environment` (nullopt:
    // this process's own). Paths and arguments are UTF-8.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::optional<std::map<std::string, std::string>>& environment,
                 const std::filesystem::path& working_folder, std::string_view input = {},
                 InputEnd input_end = InputEnd::closed);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until standard output holds `text`; false when the child ended or
    // `timeout_seconds` passed first.
    bool wait_for_output(std::string_view text, double timeout_seconds);
    // SIGINT (Ctrl-Break on Windows, which the program takes as Ctrl-C), SIGKILL (ends it at
    // once) or, on POSIX only, any other signal. False when it could not be sent: on Windows
    // Ctrl-Break needs a console shared with the child, and wine delivers none.
    bool send_signal(int signal);
    // Ends standard input when it was held open.
    void close_input();
    // True once the child has ended (its outputs may still hold unread text).
    bool has_ended();
    // Reads both outputs to their end and waits for the exit; a child still running after
    // `timeout_seconds` is killed (and the result's code is -1).
    Result finish(double timeout_seconds);

    std::string out() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Why a test that interrupts a child is skipped where send_signal(SIGINT) fails.
inline constexpr const char* NO_INTERRUPT =
    "Ctrl-Break cannot be sent to the child here: GenerateConsoleCtrlEvent fails (no console "
    "shared with it; wine 8 delivers no console events at all)";

// Runs `program` to its end (at most `timeout_seconds`).
ChildProcess::Result run_program(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::optional<std::map<std::string, std::string>>& environment,
    const std::filesystem::path& working_folder, std::string_view input = {},
    double timeout_seconds = 60);

}  // namespace varnelo::testing
