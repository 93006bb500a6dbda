#include "cli/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace varnelo::testing {

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& working_folder, std::string_view input) {
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Everything the child needs is prepared before fork: only async-signal-safe calls after.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) {
        env_text.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const std::string folder = working_folder.string();

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // The test runner may block signals; the child starts with the defaults.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // Small inputs fit the pipe's buffer; the child reads them when it wants.
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

bool ChildProcess::pump(double timeout_seconds) {
    pollfd fds[2];
    int count = 0;
    std::string* targets[2];
    int* owners[2];
    for (auto [fd, target] : {std::pair{&out_fd_, &out_}, std::pair{&err_fd_, &err_}}) {
        if (*fd >= 0) {
            fds[count] = pollfd{*fd, POLLIN, 0};
            targets[count] = target;
            owners[count] = fd;
            ++count;
        }
    }
    if (count == 0) {
        return false;
    }
    int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeout_seconds * 1000));
    if (ready < 0 && errno != EINTR) {
        return false;
    }
    for (int i = 0; i < count && ready > 0; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        char buffer[8192];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            targets[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close_fd(*owners[i]);
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool ChildProcess::wait_for_output(std::string_view text, double timeout_seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (out_.find(text) == std::string::npos) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !pump(std::min(left, 0.2))) {
            return out_.find(text) != std::string::npos;
        }
    }
    return true;
}

void ChildProcess::send_signal(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

ChildProcess::Result ChildProcess::finish(double timeout_seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
    bool killed = false;
    while (true) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 && !killed) {
            ::kill(pid_, SIGKILL);
            killed = true;
        }
        if (!pump(killed ? 1.0 : std::min(left, 0.2))) {
            if (out_fd_ < 0 && err_fd_ < 0) {
                break;
            }
        }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    Result result;
    result.exit_code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = std::move(out_);
    result.err = std::move(err_);
    return result;
}

ChildProcess::Result run_program(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& environment,
                                 const std::filesystem::path& working_folder,
                                 std::string_view input, double timeout_seconds) {
    ChildProcess child(program, args, environment, working_folder, input);
    return child.finish(timeout_seconds);
}

}  // namespace varnelo::testing
