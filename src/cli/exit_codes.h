#pragma once

namespace varnelo::cli {

// What varnelo-cli exits with.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;         // could not start, could not save, nothing found
inline constexpr int EXIT_USAGE = 2;          // bad command line
inline constexpr int EXIT_PLACES_FAILED = 3;  // every search, or every details request, failed

}  // namespace varnelo::cli
