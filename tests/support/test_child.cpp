#include "support/test_child.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>

#include "common/platform.h"

namespace varnelo::testing {

namespace {

constexpr std::string_view CHILD_OPTION = "--varnelo-test-child";

std::map<std::string, TestChildBody, std::less<>>& bodies() {
    static std::map<std::string, TestChildBody, std::less<>> registered;
    return registered;
}

}  // namespace

TestChildRegistration::TestChildRegistration(const char* name, TestChildBody body) {
    bodies().emplace(name, std::move(body));
}

std::unique_ptr<ChildProcess> start_test_child(std::string_view name,
                                               const std::vector<std::string>& args,
                                               ChildProcess::InputEnd input_end) {
    if (!bodies().contains(name)) {
        throw std::invalid_argument("no test child named " + std::string(name));
    }
    std::error_code error;
    const auto self = platform::executable_path(error);
    if (error) {
        throw std::system_error(error, "executable_path");
    }
    std::vector<std::string> all{std::string(CHILD_OPTION), std::string(name)};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(self, all, std::nullopt, std::filesystem::current_path(),
                                          std::string_view{}, input_end);
}

int run_test_child(std::string_view name, const std::vector<std::string>& args,
                   double timeout_seconds) {
    const auto child = start_test_child(name, args);
    const auto result = child->finish(timeout_seconds);
    if (!result.err.empty()) {
        std::fprintf(stderr, "%s", result.err.c_str());
    }
    return result.exit_code;
}

void wait_for_input_end() {
    while (std::fgetc(stdin) != EOF) {
    }
}

void tell_parent(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::optional<int> run_test_child_if_asked(int argc, char** argv) {
    if (argc < 3 || argv[1] != CHILD_OPTION) {
        return std::nullopt;
    }
    const auto arguments = platform::command_line_arguments(argc, argv);
    const auto body = bodies().find(arguments.at(2));
    if (body == bodies().end()) {
        std::fprintf(stderr, "no test child named %s\n", arguments.at(2).c_str());
        return 120;
    }
    try {
        return body->second(std::vector<std::string>(arguments.begin() + 3, arguments.end()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "test child %s: %s\n", arguments.at(2).c_str(), e.what());
        return 121;
    }
}

}  // namespace varnelo::testing
