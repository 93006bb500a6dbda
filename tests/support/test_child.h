#pragma once

// Parts of a test that must run in a process of their own: a second run saving the same file, a
// save killed midway, a limit that holds for one process. Nothing is forked (Windows cannot):
// the test executable starts again as `<exe> --varnelo-test-child <name> <args...>`, and its
// main runs only the body registered under that name.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace varnelo::testing {

// A body gets the arguments it was started with; its return value is the process's exit code.
using TestChildBody = std::function<int(const std::vector<std::string>& args)>;

// Registers `body` under `name` (at namespace scope, through VARNELO_TEST_CHILD).
struct TestChildRegistration {
    TestChildRegistration(const char* name, TestChildBody body);
};

#define VARNELO_TEST_CHILD_JOIN2(a, b) a##b
#define VARNELO_TEST_CHILD_JOIN(a, b) VARNELO_TEST_CHILD_JOIN2(a, b)
// VARNELO_TEST_CHILD("name", [](const std::vector<std::string>& args) { ...; return 0; });
#define VARNELO_TEST_CHILD(name, ...)                                               \
    static const ::varnelo::testing::TestChildRegistration VARNELO_TEST_CHILD_JOIN( \
        test_child_registration_, __LINE__)(name, __VA_ARGS__)

// Starts the body `name` with `args` in a child process of this test executable, in the
// current folder and environment. Its standard output can be waited on; with
// InputEnd::held its standard input stays open until close_input() (a "go" for the body).
std::unique_ptr<ChildProcess> start_test_child(
    std::string_view name, const std::vector<std::string>& args,
    ChildProcess::InputEnd input_end = ChildProcess::InputEnd::closed);

// Runs a body to its end (at most `timeout_seconds`): its exit code, or -1 when it was killed.
int run_test_child(std::string_view name, const std::vector<std::string>& args,
                   double timeout_seconds = 120);

// For a body: blocks until the parent closes standard input.
void wait_for_input_end();
// For a body: writes `line` and a newline to standard output at once.
void tell_parent(std::string_view line);

// The tests' main calls this first: when the command line names a body, runs it and gives its
// exit code; nullopt otherwise.
std::optional<int> run_test_child_if_asked(int argc, char** argv);

}  // namespace varnelo::testing
