/*
 * Starts a child with fork and execve, its three standard streams joined to the parent by pipes.
 * The constructor writes the input; afterwards wait_for_output() and finish() both read through
 * State::pump(), which gathers text in the shared State, so output read by one call is still there
 * for the next. A descriptor of -1 means closed, and `reaped` means the child's status was already
 * collected. finish() comes last, since it moves the gathered text out and forgets the process.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/child_process.h"

extern char** environ;

namespace varnelo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Setting the descriptor to -1 makes a second call do nothing, and tells pump() that this output
// has ended.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

struct ChildProcess::State {
    pid_t pid = -1;
    bool reaped = false;  // waited for already, with this status
    int status = 0;
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string out;
    std::string err;

    // Reads what is available within `timeout_seconds`; false once both outputs are closed.
    bool pump(double timeout_seconds);
};

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::optional<std::map<std::string, std::string>>& environment,
                           const std::filesystem::path& working_folder, std::string_view input,
                           InputEnd input_end)
    : state_(std::make_unique<State>()) {
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC makes the original pipe ends vanish at execve, while the copies made by dup2 stay
    // open. Otherwise the child would hold the write end of its own input and never see it end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Everything the child needs is prepared before fork: only async-signal-safe calls after.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is full, because a growing vector could move the
    // strings and leave them dangling.
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    if (environment) {
        for (const auto& [name, value] : *environment) {
            env_text.push_back(name + "=" + value);
        }
    }
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char** const child_environment = environment ? envp.data() : environ;
    const std::string folder = working_folder.string();

    state_->pid = fork();
    if (state_->pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (state_->pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // The test runner may block signals; the child starts with the defaults.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A failure from here on can't throw into the test: it shows as exit code 126 for the
        // folder or 127 for the program. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), child_environment);
        _exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent has closed its copies of the write ends, so reads here reach end of file once no
    // process on the child's side holds them.
    state_->out_fd = out_pipe[0];
    state_->err_fd = err_pipe[0];
    state_->in_fd = in_pipe[1];
    // Small inputs fit the pipe's buffer; the child reads them when it wants.
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(state_->in_fd, input.data() + written, input.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (input_end == InputEnd::closed) {
        close_input();
    }
}

ChildProcess::~ChildProcess() {
    // A child not yet waited for is killed and then reaped, so no running process or zombie
    // outlives the object.
    if (state_->pid > 0 && !state_->reaped) {
        ::kill(state_->pid, SIGKILL);
        int status = 0;
        waitpid(state_->pid, &status, 0);
    }
    close_fd(state_->in_fd);
    close_fd(state_->out_fd);
    close_fd(state_->err_fd);
}

bool ChildProcess::State::pump(double timeout_seconds) {
    pollfd fds[2];
    int count = 0;
    std::string* targets[2];
    int* owners[2];
    // Only open outputs are packed into the arrays. With standard output closed, standard error
    // takes slot 0, and owners[0] still points to err_fd.
    for (auto [fd, target] : {std::pair{&out_fd, &out}, std::pair{&err_fd, &err}}) {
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
        // A hang-up also sets revents, so the remaining text is read first and a later read of 0
        // closes the descriptor.
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            targets[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close_fd(*owners[i]);
        }
    }
    return out_fd >= 0 || err_fd >= 0;
}

bool ChildProcess::wait_for_output(std::string_view text, double timeout_seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
    // The search covers everything gathered so far, so text that arrived during an earlier call
    // matches at once.
    while (state_->out.find(text) == std::string::npos) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !state_->pump(std::min(left, 0.2))) {
            return state_->out.find(text) != std::string::npos;
        }
    }
    return true;
}

bool ChildProcess::send_signal(int signal) {
    // Once reaped, the process number may belong to another process, so nothing is sent.
    return state_->pid > 0 && !state_->reaped && ::kill(state_->pid, signal) == 0;
}

bool ChildProcess::has_ended() {
    if (state_->pid > 0 && !state_->reaped) {
        // WNOHANG returns 0 while the child runs. The status is kept in State because a child can
        // be waited for only once, and finish() needs it later.
        state_->reaped = waitpid(state_->pid, &state_->status, WNOHANG) == state_->pid;
    }
    return state_->reaped;
}

void ChildProcess::close_input() {
    close_fd(state_->in_fd);
}

ChildProcess::Result ChildProcess::finish(double timeout_seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
    bool killed = false;
    bool late = false;
    while (true) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 && !late) {
            killed = send_signal(SIGKILL);  // false when it ended meanwhile
            late = true;
        }
        // Reading goes on until both outputs close, before any wait, since a child blocked on a
        // full pipe would never exit. Held input is closed only after this loop, so a child that
        // reads to the end of its input needs close_input() first.
        if (!state_->pump(late ? 1.0 : std::min(left, 0.2))) {
            if (state_->out_fd < 0 && state_->err_fd < 0) {
                break;
            }
        }
    }
    close_input();
    int status = state_->status;
    if (!state_->reaped) {
        waitpid(state_->pid, &status, 0);
    }
    state_->pid = -1;
    Result result;
    // An exit with status 3 gives 3; an end by SIGINT makes WIFEXITED false and gives -1.
    result.exit_code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = std::move(state_->out);
    result.err = std::move(state_->err);
    return result;
}

std::string ChildProcess::out() const {
    return state_->out;
}

}  // namespace varnelo::testing
