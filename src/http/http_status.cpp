/*
 * Builds the one-line description of a failed HTTP reply from its status number, a phrase looked
 * up in a small private table, and the address.
 */
#include "http/http_status.h"

namespace varnelo {

namespace {

// An empty result marks a status with no phrase here; the caller tests for it.
std::string reason_phrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

}  // namespace

std::string http_status_description(long status, std::string_view url) {
    std::string text = std::to_string(status);
    // Only the boundary at 500 is tested, so a status below 400 would also read "Client Error".
    text += status < 500 ? " Client Error: " : " Server Error: ";
    const std::string reason = reason_phrase(status);
    // The blank goes in with the phrase, so 418 gives "418 Client Error: for url: ..." without a
    // double space.
    if (!reason.empty()) {
        text += reason;
        text += ' ';
    }
    text += "for url: ";
    text += url;
    return text;
}

}  // namespace varnelo
