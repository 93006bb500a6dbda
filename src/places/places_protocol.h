#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/business_data.h"
#include "http/http_client.h"

namespace varnelo {

// Which web service a client talks to.
enum class PlacesService { legacy, places_new };
// How the key check picks it: detection, or one forced by the user.
enum class ServiceChoice { automatic, legacy, places_new };

// The billable calls, as the usage counter names them.
enum class PlacesCall { search, details };
std::string_view call_type_name(PlacesCall call);

inline constexpr std::string_view PLACES_ORIGIN = "https://maps.googleapis.com";
inline constexpr std::string_view TEXT_SEARCH_PATH = "/maps/api/place/textsearch/json";
inline constexpr std::string_view PLACE_DETAILS_PATH = "/maps/api/place/details/json";
inline constexpr std::string_view PLACES_NEW_ORIGIN = "https://places.googleapis.com";

extern const std::string URL_TEXT_SEARCH;
extern const std::string URL_PLACE_DETAILS;

// Where the services are.
struct PlacesEndpoints {
    std::string text_search = URL_TEXT_SEARCH;
    std::string place_details = URL_PLACE_DETAILS;
    std::string new_origin = std::string(PLACES_NEW_ORIGIN);  // scheme, host and port

    // The real services, or stand-ins: VARNELO_PLACES_BASE_URL replaces the scheme, host and
    // port of the classic service, VARNELO_PLACES_NEW_BASE_URL those of the new one (the paths
    // stay). When only the first is set, the new service is looked for at the same stand-in
    // too, so a test set-up never reaches the real service by accident. A value that is not an
    // http(s) address is ignored.
    static PlacesEndpoints from_environment();
    // Both services at the scheme, host and port of `base_url` ("http://127.0.0.1:8089").
    static PlacesEndpoints at(std::string_view base_url);
};

// One entry of a keyword search, in reply order.
struct SearchEntry {
    std::string place_id;
    std::string name;
    std::string phrase{};  // the keyword whose search found it, as the run gives it
    bool operator==(const SearchEntry&) const = default;
};

// A rectangle of latitudes and longitudes in degrees, south-west to north-east.
struct GeoRect {
    double south = 0.0;
    double west = 0.0;
    double north = 0.0;
    double east = 0.0;
    bool operator==(const GeoRect&) const = default;
};

// A circle on the globe: its centre in degrees and its radius in kilometres.
struct GeoCircle {
    double latitude = 0.0;
    double longitude = 0.0;
    double radius_km = 0.0;
    bool operator==(const GeoCircle&) const = default;
};

// One page of a keyword search to ask for.
struct SearchRequest {
    std::string text;
    std::optional<std::string> page_token;  // from the second page on
    // Only places inside this rectangle (Places API (New) only).
    std::optional<GeoRect> restriction{};
    // Identifiers and page token only: the free tier, to count what a rectangle holds.
    bool ids_only = false;
    // Only places of this type (one of place_types(); none: any).
    std::optional<std::string> included_type{};
    // Businesses without a shop too (Places API (New) only; the classic service has none).
    bool service_area = false;
};

// What every search of a run asks besides its text: set once on the client.
struct SearchScope {
    std::optional<std::string> included_type;  // none: any type
    bool service_area = true;                  // businesses without a shop too
    bool operator==(const SearchScope&) const = default;
};

// What a page of search results holds.
struct SearchPage {
    struct Place {
        std::string id;
        std::optional<std::string> name;
        const nlohmann::json* result = nullptr;  // the place's object in the parsed reply
    };
    std::vector<Place> places;  // in reply order; entries without an identifier are left out
    std::optional<std::string> next_page_token;  // absent or empty on the last page
};

// What a refusal of the key says is wrong.
enum class KeyRefusal {
    none,
    legacy_not_enabled,  // the project may only use Places API (New)
    api_not_enabled,     // the API is not enabled in the key's project
    billing_disabled,
    key_restricted,
    key_invalid,
    other,
};

// What the wording of a refusal says is wrong.
KeyRefusal classify_refusal_message(std::string_view message);

// A service's answer to the key check, as its protocol reads it.
struct KeyAnswer {
    enum class Verdict { accepted, refused, unreadable, unexpected };
    Verdict verdict = Verdict::unexpected;
    KeyRefusal refusal = KeyRefusal::none;
    // refused: the service's own message, when it gave one; unreadable: why the body could not
    // be read; unexpected: the state the service reported.
    std::optional<std::string> detail;
};

// What differs between the services: the form of the requests and replies, and the prices.
// The paging, waits, retries, limits, counting and log lines are the client's, the same for
// every service. Implementations hold no state.
class PlacesProtocol {
  public:
    virtual ~PlacesProtocol() = default;

    virtual PlacesService service() const = 0;

    // A cheap request whose answer says whether the service accepts `key`.
    virtual HttpRequest key_check_request(const PlacesEndpoints& at,
                                          const std::string& key) const = 0;
    virtual KeyAnswer read_key_check(const HttpResponse& reply) const = 0;
    // The log line of an accepted key.
    virtual std::string_view key_accepted_line() const = 0;
    // What a refusal body says is wrong with the key.
    virtual KeyRefusal classify_refusal(const nlohmann::json& body) const = 0;

    // A search page asking for what the boxes on in `fields` need, where the service can give
    // it in a search.
    virtual HttpRequest search_request(const PlacesEndpoints& at, const std::string& key,
                                       const SearchRequest& search,
                                       const FieldSelection& fields) const = 0;
    virtual SearchPage read_search_page(const nlohmann::json& body) const = 0;
    // True when a search page asked with `asked` holds every field that the boxes on in `now`
    // need, so the record can be built from it without a details request.
    virtual bool search_covers(const FieldSelection& asked, const FieldSelection& now) const = 0;
    // The record of one place of a search page (see search_covers).
    virtual BusinessData read_search_place(const nlohmann::json& result,
                                           const std::string& place_id,
                                           const FieldSelection& fields) const = 0;
    // How long a next-page token must rest before it is used.
    virtual double page_token_wait() const = 0;
    // True when `reply` refuses a page token only because it is not valid yet.
    virtual bool token_not_ready(const HttpResponse& reply) const = 0;

    // A details request asking for what the boxes on in `fields` need.
    virtual HttpRequest details_request(const PlacesEndpoints& at, const std::string& key,
                                        const std::string& place_id,
                                        const FieldSelection& fields) const = 0;
    // The record of a details reply, with the fields whose boxes are on in `fields`.
    virtual BusinessData read_details(const nlohmann::json& body, const std::string& place_id,
                                      const FieldSelection& fields) const = 0;

    // The price in dollars of one call asking for what `fields` need.
    virtual double price(PlacesCall call, const FieldSelection& fields) const = 0;
    // False when the service does not bill a reply it accepted with a success status (a
    // refusal or an invalid request told in the body).
    virtual bool billed(const nlohmann::json& body) const = 0;
};

}  // namespace varnelo
