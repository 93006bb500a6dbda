#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/api_key_holder.h"
#include "common/log_sink.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "data/business_data.h"
#include "engine/http_client.h"

namespace varnelo {

inline constexpr std::string_view PLACES_ORIGIN = "https://maps.googleapis.com";
inline constexpr std::string_view TEXT_SEARCH_PATH = "/maps/api/place/textsearch/json";
inline constexpr std::string_view PLACE_DETAILS_PATH = "/maps/api/place/details/json";

// Places API (New).
inline constexpr std::string_view PLACES_NEW_ORIGIN = "https://places.googleapis.com";
inline constexpr std::string_view NEW_TEXT_SEARCH_PATH = "/v1/places:searchText";
inline constexpr std::string_view NEW_PLACE_PATH = "/v1/places/";  // followed by the id
inline constexpr std::string_view NEW_SEARCH_FIELD_MASK =
    "places.id,places.displayName,nextPageToken";
inline constexpr std::string_view NEW_KEY_CHECK_FIELD_MASK = "places.id";

extern const std::string URL_TEXT_SEARCH;
extern const std::string URL_PLACE_DETAILS;

// Which web service the client talks to.
enum class PlacesService { legacy, places_new };
// How the key check picks it: detection (classic first), or one forced by the user.
enum class ServiceChoice { automatic, legacy, places_new };

// Estimated price of one billable request, in dollars. Source: Google Maps Platform's
// published Places API price list (pay-as-you-go, first volume tier). The classic service
// costs the same for both calls; the new one bills Text Search at the Pro rate (id and
// display name) and Place Details at Pro (id, name, address) or Enterprise (anything more).
struct CallPrice {
    PlacesService service;
    std::string_view call;  // "search", "details" or "details_enterprise"
    double cost;
};
inline constexpr CallPrice PLACES_PRICES[] = {
    {PlacesService::legacy, "search", COST_PER_CALL},
    {PlacesService::legacy, "details", COST_PER_CALL},
    {PlacesService::places_new, "search", 0.032},
    {PlacesService::places_new, "details", 0.017},
    {PlacesService::places_new, "details_enterprise", 0.020},
};

// The price of a search page, or of a details request with the boxes `fields` on.
double call_cost(PlacesService service, std::string_view call_type, const FieldSelection& fields);

// One entry of a keyword search, in reply order.
struct SearchEntry {
    std::string place_id;
    std::string name;
    bool operator==(const SearchEntry&) const = default;
};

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

// "http://127.0.0.1:8089/x" -> "http://127.0.0.1:8089"; nothing unless http(s) with a host.
std::optional<std::string> url_origin(std::string_view url);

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

// The outcome of a key check.
struct KeyCheck {
    bool valid = false;
    PlacesService service = PlacesService::legacy;  // the one that accepted, or was tried last
    KeyRefusal refusal = KeyRefusal::none;
    std::string reason;  // Spanish line for the error box when refused; empty when unknown
};

// The three uses of the Places web service: key check, keyword search, place details.
// One client is used by one thread at a time.
class PlacesClient {
  public:
    // More pages than the service ever gives for one query (it stops at three); a reply that
    // keeps sending page tokens cannot hold the run in one search for ever.
    static constexpr int MAX_PAGES = 10;
    static constexpr double PAGE_WAIT_SECONDS = 2.0;
    static constexpr double RATE_LIMIT_WAIT_SECONDS = 60.0;
    static constexpr double REQUEST_TIMEOUT_SECONDS = 10.0;

    PlacesClient(HttpClient& http, LogSink& log, CallCounter& counter, Sleeper& sleeper,
                 const SettingsStore& settings, const ApiKeyHolder& api_key,
                 PlacesEndpoints endpoints = PlacesEndpoints::from_environment());

    // True when the current key is accepted; check_api_key with the client's service choice.
    bool validate_api_key();
    // Checks the key and, when it is accepted, makes the accepting service the client's.
    // Automatic: the classic service first, exactly as ever; only when it refuses the key as a
    // legacy API not enabled for the project is Places API (New) tried. GUI thread; not counted.
    KeyCheck check_api_key(ServiceChoice choice);
    // The places found for one phrase, page by page, up to the result limit of the settings.
    std::vector<SearchEntry> search_businesses(const std::string& business_name);
    // The record of one place with the fields whose boxes are on, or nothing on failure.
    std::optional<BusinessData> get_business_details(const std::string& place_id);

    void set_service(PlacesService service) { service_ = service; }
    PlacesService service() const { return service_; }
    void set_service_choice(ServiceChoice choice) { choice_ = choice; }
    ServiceChoice service_choice() const { return choice_; }

    // Connect and read time-out of every request (tests shorten it).
    void set_timeout(double seconds) { timeout_ = seconds; }
    const PlacesEndpoints& endpoints() const { return endpoints_; }

  private:
    HttpResult get(const std::string& url, Params query, Params headers = {});
    HttpResult post_json(const std::string& url, std::string body, Params headers);
    HttpResult send_search(const std::string& business_name,
                           const std::optional<std::string>& page_token);
    HttpResult send_details(const std::string& place_id, const FieldSelection& fields);
    KeyCheck check_legacy_key(const std::string& key, bool detecting);
    KeyCheck check_new_key(const std::string& key);
    // An error description fit for the log: no key in it, bounded in length.
    std::string clean(std::string text) const;
    std::string key() const;

    HttpClient& http_;
    LogSink& log_;
    CallCounter& counter_;
    Sleeper& sleeper_;
    const SettingsStore& settings_;
    const ApiKeyHolder& api_key_;
    PlacesEndpoints endpoints_;
    double timeout_ = REQUEST_TIMEOUT_SECONDS;
    PlacesService service_ = PlacesService::legacy;
    ServiceChoice choice_ = ServiceChoice::automatic;
};

// "name" followed by the Places fields of the boxes that are on, joined by ",".
std::string details_field_list(const FieldSelection& fields);

// The record built from the `result` object of a Details reply. Members of an unexpected type
// count as absent.
BusinessData business_from_details(const nlohmann::json& result, const std::string& place_id,
                                   const FieldSelection& fields);

// The record built from a Place Details (New) reply, mapped to the same values as the classic
// service gives: display name as title, price level enum as 0..4.
BusinessData business_from_new_details(const nlohmann::json& place, const std::string& place_id,
                                       const FieldSelection& fields);

// The field mask of a Place Details (New) request: displayName always, the rest by box.
std::string new_details_field_mask(const FieldSelection& fields);

// PRICE_LEVEL_FREE 0 ... PRICE_LEVEL_VERY_EXPENSIVE 4; nothing for any other text.
std::optional<std::int64_t> price_level_from_name(std::string_view name);

// Reads a refusal: the error_message of the classic service, or the error body of the new one.
KeyRefusal classify_legacy_refusal(std::string_view error_message);
KeyRefusal classify_new_refusal(const nlohmann::json& body);
// The Spanish line that tells the user what to fix; empty for none and other.
std::string refusal_reason(KeyRefusal refusal);

// "404 Client Error: Not Found for url: ..." for a reply of status 400 or above.
std::string http_status_description(long status, std::string_view url);

}  // namespace varnelo
