#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/log_sink.h"
#include "run/run_resume.h"

namespace varnelo::cli {

// `status`: whether an interrupted run waits in `dir` (empty: the current folder). Exit code.
int status_command(const std::string& dir);

}  // namespace varnelo::cli
