#pragma once

#include <nlohmann/json_fwd.hpp>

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

extern const std::string URL_TEXT_SEARCH;
extern const std::string URL_PLACE_DETAILS;

// One entry of a keyword search, in reply order.
struct SearchEntry {
    std::string place_id;
    std::string name;
    bool operator==(const SearchEntry&) const = default;
};

struct PlacesEndpoints {
    std::string text_search = URL_TEXT_SEARCH;
    std::string place_details = URL_PLACE_DETAILS;

    // The real service, or, when VARNELO_PLACES_BASE_URL holds an http(s) address, the same
    // paths on its scheme, host and port. A value that is not such an address is ignored.
    static PlacesEndpoints from_environment();
    // The same paths on the scheme, host and port of `base_url` ("http://127.0.0.1:8089").
    static PlacesEndpoints at(std::string_view base_url);
};

// "http://127.0.0.1:8089/x" -> "http://127.0.0.1:8089"; nothing unless http(s) with a host.
std::optional<std::string> url_origin(std::string_view url);

// The three uses of the Places web service: key check, keyword search, place details.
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

    // True when the current key is accepted. GUI thread; one request, not counted.
    bool validate_api_key();
    // The places found for one phrase, page by page, up to the result limit of the settings.
    std::vector<SearchEntry> search_businesses(const std::string& business_name);
    // The record of one place with the fields whose boxes are on, or nothing on failure.
    std::optional<BusinessData> get_business_details(const std::string& place_id);

    // Connect and read time-out of every request (tests shorten it).
    void set_timeout(double seconds) { timeout_ = seconds; }
    const PlacesEndpoints& endpoints() const { return endpoints_; }

  private:
    HttpResult get(const std::string& url, Params query);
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
};

// "name" followed by the Places fields of the boxes that are on, joined by ",".
std::string details_field_list(const FieldSelection& fields);

// The record built from the `result` object of a Details reply. Members of an unexpected type
// count as absent.
BusinessData business_from_details(const nlohmann::json& result, const std::string& place_id,
                                   const FieldSelection& fields);

// "404 Client Error: Not Found for url: ..." for a reply of status 400 or above.
std::string http_status_description(long status, std::string_view url);

}  // namespace varnelo
