#include "places/places_protocol.h"

#include <cstdlib>

#include "common/ascii_text.h"

#include "common/platform.h"
#include "places/places_classic.h"
#include "places/places_new.h"

namespace varnelo {

const std::string URL_TEXT_SEARCH = std::string(PLACES_ORIGIN) + std::string(TEXT_SEARCH_PATH);
const std::string URL_PLACE_DETAILS = std::string(PLACES_ORIGIN) + std::string(PLACE_DETAILS_PATH);

std::string_view call_type_name(PlacesCall call) {
    return call == PlacesCall::search ? "search" : "details";
}

namespace {

// "http://127.0.0.1:8089/x" -> "http://127.0.0.1:8089", kept as written; nothing unless http(s)
// with a host.
std::optional<std::string> base_origin(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string scheme = ascii_lower(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }
    const std::size_t host_start = scheme_end + 3;
    const std::size_t host_end = url.find_first_of("/?#", host_start);
    std::string_view authority =
        url.substr(host_start, host_end == std::string_view::npos ? std::string_view::npos
                                                                  : host_end - host_start);
    if (authority.empty() || authority.front() == ':' ||
        authority.find_first_of(" \t\r\n@") != std::string_view::npos) {
        return std::nullopt;
    }
    return scheme + "://" + std::string(authority);
}

}  // namespace

const PlacesProtocol& places_protocol(PlacesService service) {
    static const ClassicProtocol classic;
    static const NewProtocol renewed;
    if (service == PlacesService::legacy) {
        return classic;
    }
    return renewed;
}

PlacesEndpoints PlacesEndpoints::at(std::string_view base_url) {
    PlacesEndpoints endpoints;
    if (auto origin = base_origin(base_url)) {
        endpoints.text_search = *origin + std::string(TEXT_SEARCH_PATH);
        endpoints.place_details = *origin + std::string(PLACE_DETAILS_PATH);
        endpoints.new_origin = *origin;
    }
    return endpoints;
}

PlacesEndpoints PlacesEndpoints::from_environment() {
    auto origin_from = [](const char* variable) -> std::optional<std::string> {
        const auto value = platform::environment_variable(variable);
        if (!value || value->empty()) {
            return std::nullopt;
        }
        return base_origin(*value);
    };
    PlacesEndpoints endpoints;
    const auto legacy = origin_from("VARNELO_PLACES_BASE_URL");
    if (legacy) {
        endpoints = at(*legacy);
    }
    if (auto new_origin = origin_from("VARNELO_PLACES_NEW_BASE_URL")) {
        endpoints.new_origin = *new_origin;
    }
    return endpoints;
}

}  // namespace varnelo
