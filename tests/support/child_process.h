#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::testing {

// A program run as a child process with its own environment, standard input given as text and
// both outputs captured, for tests that drive an executable from outside.
class ChildProcess {
  public:
    struct Result {
        int exit_code = -1;  // the exit status, or -1 when it ended by a signal or was killed
        std::string out;
        std::string err;
    };

    // Starts `program` with `args` in `working_folder`, with exactly `environment`.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment,
                 const std::filesystem::path& working_folder, std::string_view input = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until standard output holds `text`; false when the child ended or
    // `timeout_seconds` passed first.
    bool wait_for_output(std::string_view text, double timeout_seconds);
    void send_signal(int signal);
    // Reads both outputs to their end and waits for the exit; a child still running after
    // `timeout_seconds` is killed (and the result's code is -1).
    Result finish(double timeout_seconds);

    const std::string& out() const { return out_; }

  private:
    // Reads what is available within `timeout_seconds`; false once both outputs are closed.
    bool pump(double timeout_seconds);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs `program` to its end (at most `timeout_seconds`).
ChildProcess::Result run_program(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& environment,
                                 const std::filesystem::path& working_folder,
                                 std::string_view input = {}, double timeout_seconds = 60);

}  // namespace varnelo::testing
