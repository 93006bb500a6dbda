/*
 * Runs a program in one call: the constructor starts the child, finish() collects its outputs and
 * exit code, and the local object's destructor cleans up.
 */
#include "support/child_process.h"

namespace varnelo::testing {

ChildProcess::Result run_program(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::optional<std::map<std::string, std::string>>& environment,
    const std::filesystem::path& working_folder, std::string_view input, double timeout_seconds) {
    ChildProcess child(program, args, environment, working_folder, input);
    return child.finish(timeout_seconds);
}

}  // namespace varnelo::testing
