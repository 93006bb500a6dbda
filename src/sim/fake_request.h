#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The requests the stand-in tells apart, its keys and what it records: shared by the service and
// the handlers of each protocol, which the service includes.
namespace varnelo::sim {

// The requests the stand-in answers.
enum class Endpoint {
    any,              // in fail_next: whichever comes next
    text_search,      // GET /maps/api/place/textsearch/json
    details,          // GET /maps/api/place/details/json
    new_text_search,  // POST /v1/places:searchText
    new_details,      // GET /v1/places/{id}
    other,            // anything else (answered 404)
};

// What the projects behind a key allow.
enum class KeyAccess {
    both,              // classic and new service enabled
    legacy_only,       // the new service is not enabled
    new_only,          // a recent project: the classic service is refused as legacy
    invalid,           // no such key
    billing_disabled,  // the project has no billing account
    restricted,        // the key may not call Places at all
};

// One request as the stand-in received it.
struct RecordedRequest {
    Endpoint endpoint = Endpoint::other;
    std::string method;
    std::string path;                                          // decoded path, without the query
    std::string target;                                        // path and query exactly as sent
    std::vector<std::pair<std::string, std::string>> params;   // decoded query, in order
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string body;
    // The SKU the request is billed at, as Google's price list names it ("Text Search Pro",
    // "Place Details (Legacy)", ...); empty when the service does not bill it (a refusal, an
    // invalid request, an error status).
    std::string sku;

    // The first value of a query parameter or header (header names in any letter case).
    std::optional<std::string> param(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;
};

}  // namespace varnelo::sim
