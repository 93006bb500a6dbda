/*
 * Runs a child program on Windows with its three standard streams on pipes, for tests that feed
 * it, signal it and collect its output. The constructor builds the pipes, command line and
 * environment, starts the process, then one reader thread for each output stream. Those threads
 * append to two strings under a mutex and notify a condition variable, on which wait_for_output()
 * sleeps. Both finish() and the destructor go through State::end(), which sees the process gone
 * before it joins the threads. After finish() the process handle is null, which has_ended() and
 * send_signal() take as ended.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cwctype>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/platform.h"
#include "support/child_process.h"

namespace varnelo::testing {

namespace {

std::wstring wide(std::string_view text) {
    return platform::path_from_utf8(text).native();
}

// One argument as the C runtime and CommandLineToArgvW read it back: quoted when it holds
// blanks or quotes, backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    // An empty argument comes here too and leaves as a pair of quotes; bare, it would vanish from
    // the command line.
    std::wstring out = L"\"";
    for (auto it = argument.begin();; ++it) {
        // The run of backslashes is counted first because its meaning depends on what follows it:
        // before a quote they escape, elsewhere they stand for themselves.
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Twice the run, plus one for the quote itself: one backslash and a quote leave as
            // three backslashes and a quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

// "NAME=value\0" each, sorted by name without regard to case as CreateProcessW asks, then "\0".
std::wstring environment_block(const std::map<std::string, std::string>& environment) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (const auto& [name, value] : environment) {
        entries.emplace_back(wide(name), wide(value));
    }
    const auto upper = [](std::wstring text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
        return text;
    };
    // Upper-cased copies are compared, so the names keep their own case in the block.
    std::sort(entries.begin(), entries.end(),
              [&](const auto& a, const auto& b) { return upper(a.first) < upper(b.first); });
    std::wstring block;
    for (const auto& [name, value] : entries) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    // With b=2 and A=1 the block is A=1\0b=2\0\0. For an empty map this is the one character
    // written, and the string's own terminator supplies the second null.
    block.push_back(L'\0');
    return block;
}

// Nulling the handle makes a second call do nothing, so close_input() and end() can both close the
// same input.
void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
    }
    handle = nullptr;
}

}  // namespace

struct ChildProcess::State {
    HANDLE process = nullptr;
    DWORD id = 0;
    HANDLE input = nullptr;
    // Set when the child was ended from here; finish() then leaves the exit code unset instead of
    // reporting 137.
    bool killed = false;
    // Guards out, err and open_outputs, which the reader threads change while the test reads them.
    std::mutex mutex;
    std::condition_variable changed;
    std::string out;
    std::string err;
    // Readers still running. At zero no more output can come, so a waiter gives up before its
    // timeout.
    int open_outputs = 0;
    std::thread out_reader;
    std::thread err_reader;

    // Appends what `pipe` carries to `target` until every writer has closed it.
    void read_all(HANDLE pipe, std::string* target) {
        char buffer[8192];
        DWORD got = 0;
        // Blocks without the lock, so a quiet child does not hold up out() or wait_for_output().
        // ReadFile fails once the last write end is closed, and that ends the loop.
        while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard lock(mutex);
            target->append(buffer, got);
            changed.notify_all();
        }
        ::CloseHandle(pipe);
        std::lock_guard lock(mutex);
        --open_outputs;
        changed.notify_all();
    }

    // The process goes first: a reader returns when the write ends close, and the child holds
    // those until it exits, so joining earlier could block for as long as it runs. A second call
    // finds nothing left to stop, close or join.
    void end() {
        if (process != nullptr) {
            if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
                ::TerminateProcess(process, 137);
                killed = true;
            }
            ::WaitForSingleObject(process, INFINITE);
        }
        close_handle(input);
        if (out_reader.joinable()) {
            out_reader.join();
        }
        if (err_reader.joinable()) {
            err_reader.join();
        }
    }
};

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::optional<std::map<std::string, std::string>>& environment,
                           const std::filesystem::path& working_folder, std::string_view input,
                           InputEnd input_end)
    : state_(std::make_unique<State>()) {
    // The child's ends are inheritable, ours are not; only the child's are handed over.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    HANDLE child_err = nullptr;
    HANDLE our_out = nullptr;
    HANDLE our_err = nullptr;
    if (!::CreatePipe(&child_in, &state_->input, &inheritable, 1 << 16) ||
        !::CreatePipe(&our_out, &child_out, &inheritable, 1 << 16) ||
        !::CreatePipe(&our_err, &child_err, &inheritable, 1 << 16)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // A copy of our input end in a child would keep that pipe open after close_input(), and a
    // program reading to the end of its input would go on waiting.
    for (HANDLE ours : {state_->input, our_out, our_err}) {
        ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    }

    std::wstring command_line = L"\"" + program.native() + L"\"";
    for (const auto& argument : args) {
        command_line += L" " + quoted(wide(argument));
    }
    const std::wstring block = environment ? environment_block(*environment) : std::wstring();

    HANDLE handed[] = {child_in, child_out, child_err};
    // The first call has no list to fill and just reports the bytes needed; the second one sets up
    // the buffer of that size. The list refers to `handed` rather than copying it, so the array
    // has to live until the list is deleted.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                     sizeof handed, nullptr, nullptr)) {
        throw std::runtime_error("process attributes failed");
    }
    STARTUPINFOEXW startup{};
    // The size of the extended structure, which is how CreateProcessW knows that the attribute
    // list follows.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_in;
    startup.StartupInfo.hStdOutput = child_out;
    startup.StartupInfo.hStdError = child_err;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION info{};
    // A group of its own on this console, so Ctrl-Break reaches the child alone.
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT;
    // CreateProcessW may write into the command line, hence the mutable buffer. A null environment
    // lets the child inherit ours, while an empty map gives it an empty one.
    const BOOL started = ::CreateProcessW(
        program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
        environment ? const_cast<wchar_t*>(block.c_str()) : nullptr,
        working_folder.empty() ? nullptr : working_folder.c_str(), &startup.StartupInfo, &info);
    // Read at once, before the cleanup calls below can replace it.
    const DWORD why = ::GetLastError();
    ::DeleteProcThreadAttributeList(list);
    // Our copies of the child's ends must go: with a write end still open here, the readers would
    // not see the end of the output even after the child exits.
    close_handle(child_in);
    close_handle(child_out);
    close_handle(child_err);
    if (!started) {
        close_handle(our_out);
        close_handle(our_err);
        close_handle(state_->input);
        throw std::runtime_error("CreateProcessW failed for " + platform::utf8_of(program) +
                                 ": error " + std::to_string(why));
    }
    ::CloseHandle(info.hThread);
    state_->process = info.hProcess;
    state_->id = info.dwProcessId;
    // Set before the threads start, since each of them counts it down when its pipe ends.
    state_->open_outputs = 2;
    // The threads hold a plain pointer to the state, so they must be joined before it is freed.
    // They run before any input is written, so a child that prints while it reads does not stall
    // on a full output pipe.
    state_->out_reader =
        std::thread([state = state_.get(), our_out] { state->read_all(our_out, &state->out); });
    state_->err_reader =
        std::thread([state = state_.get(), our_err] { state->read_all(our_err, &state->err); });
    // Small inputs fit the pipe's buffer; the child reads them when it wants.
    while (!input.empty()) {
        DWORD written = 0;
        if (!::WriteFile(state_->input, input.data(), static_cast<DWORD>(input.size()), &written,
                         nullptr)) {
            break;
        }
        input.remove_prefix(written);
    }
    if (input_end == InputEnd::closed) {
        close_input();
    }
}

ChildProcess::~ChildProcess() {
    state_->end();
    close_handle(state_->process);
}

bool ChildProcess::wait_for_output(std::string_view text, double timeout_seconds) {
    std::unique_lock lock(state_->mutex);
    // The whole output so far is searched, so text split over two reads is still found. The wait
    // also ends when both streams have closed, hence the second search, made under the same lock.
    // Standard error is not searched.
    return state_->changed.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] {
        return state_->out.find(text) != std::string::npos || state_->open_outputs == 0;
    }) && state_->out.find(text) != std::string::npos;
}

bool ChildProcess::send_signal(int signal) {
    if (state_->process == nullptr) {
        return false;
    }
    if (signal == SIGKILL) {
        // A child that has already ended is not marked as killed, so finish() can still report its
        // own exit code.
        if (has_ended() || !::TerminateProcess(state_->process, 137)) {
            return false;
        }
        state_->killed = true;
        return true;
    }
    // A process started in a new group ignores Ctrl-C, so Ctrl-Break stands in for it. The group's
    // id is the id of the process that leads it.
    if (signal == SIGINT) {
        return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, state_->id) != 0;
    }
    // Windows has no call that sends another process a termination request.
    return false;
}

void ChildProcess::close_input() {
    close_handle(state_->input);
}

bool ChildProcess::has_ended() {
    return state_->process == nullptr || ::WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0;
}

ChildProcess::Result ChildProcess::finish(double timeout_seconds) {
    // 2.5 seconds become 2500 ms; a negative timeout becomes 0, which checks once without waiting.
    const auto wait_ms = static_cast<DWORD>(std::max(0.0, timeout_seconds * 1000));
    if (::WaitForSingleObject(state_->process, wait_ms) == WAIT_TIMEOUT) {
        ::TerminateProcess(state_->process, 137);
        state_->killed = true;
    }
    state_->end();
    DWORD code = 0;
    Result result;
    if (!state_->killed && ::GetExitCodeProcess(state_->process, &code)) {
        result.exit_code = static_cast<int>(code);
    }
    // Closed after the exit code is read, since that call needs the handle.
    close_handle(state_->process);
    std::lock_guard lock(state_->mutex);
    result.out = std::move(state_->out);
    result.err = std::move(state_->err);
    return result;
}

std::string ChildProcess::out() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
}

}  // namespace varnelo::testing
