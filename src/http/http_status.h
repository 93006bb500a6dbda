#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// "404 Client Error: Not Found for url: ..." for a reply of status 400 or above.
std::string http_status_description(long status, std::string_view url);

}  // namespace varnelo
