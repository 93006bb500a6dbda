/*
 * Works out the addresses the Places requests go to and what a refusal of the key means. An
 * endpoint is an origin plus a fixed path; at() and from_environment() swap the origin alone, cut
 * from the given address by base_origin(), and an address it rejects leaves the defaults standing.
 * Refusal messages are matched by phrases, and the first group that matches decides.
 */
#include "places/places_protocol.h"

#include <cstdlib>

#include "common/ascii_text.h"

#include "common/platform.h"

namespace varnelo {

// Built during start-up, and copied by the default members of PlacesEndpoints, so an endpoints
// object must not be made by another file's static initialiser.
const std::string URL_TEXT_SEARCH = std::string(PLACES_ORIGIN) + std::string(TEXT_SEARCH_PATH);
const std::string URL_PLACE_DETAILS = std::string(PLACES_ORIGIN) + std::string(PLACE_DETAILS_PATH);

std::string_view call_type_name(PlacesCall call) {
    return call == PlacesCall::search ? "search" : "details";
}

namespace {

bool contains_text(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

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
    // A host is required, so ":8089" alone fails; blanks and user details before "@" are refused
    // too.
    if (authority.empty() || authority.front() == ':' ||
        authority.find_first_of(" \t\r\n@") != std::string_view::npos) {
        return std::nullopt;
    }
    return scheme + "://" + std::string(authority);
}

}  // namespace

KeyRefusal classify_refusal_message(std::string_view message) {
    const std::string text = ascii_lower(message);
    if (contains_text(text, "legacy api") && contains_text(text, "not enabled")) {
        return KeyRefusal::legacy_not_enabled;
    }
    // Tested before the API phrases, because a message saying that billing "is disabled" would
    // match there as well.
    if (contains_text(text, "billing")) {
        return KeyRefusal::billing_disabled;
    }
    if (contains_text(text, "project is not authorized") ||
        contains_text(text, "has not been used in project") ||
        contains_text(text, "api is not activated") || contains_text(text, "is disabled")) {
        return KeyRefusal::api_not_enabled;
    }
    if (contains_text(text, "key is not authorized") || contains_text(text, "restrictions") ||
        contains_text(text, "referer") || contains_text(text, "ip address") ||
        contains_text(text, "are blocked")) {
        return KeyRefusal::key_restricted;
    }
    if (contains_text(text, "key is invalid") || contains_text(text, "key not valid") ||
        contains_text(text, "invalid api key") || contains_text(text, "must use an api key")) {
        return KeyRefusal::key_invalid;
    }
    return KeyRefusal::other;
}

PlacesEndpoints PlacesEndpoints::at(std::string_view base_url) {
    PlacesEndpoints endpoints;
    // An unusable address leaves all three endpoints at their defaults.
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
        // A variable set to nothing counts as not set.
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
    // Comes after at(), which has already pointed the new service at the first address; the more
    // specific variable must win.
    if (auto new_origin = origin_from("VARNELO_PLACES_NEW_BASE_URL")) {
        endpoints.new_origin = *new_origin;
    }
    return endpoints;
}

}  // namespace varnelo
