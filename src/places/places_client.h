#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/api_key_holder.h"
#include "common/log_sink.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "data/business_data.h"
#include "http/http_client.h"
#include "places/key_check.h"
#include "places/places_connection.h"
#include "places/places_prices.h"
#include "places/places_protocol.h"
#include "places/places_protocol_factory.h"
#include "places/zone_lookup.h"

namespace varnelo {

// One page of a search the service answered.
struct AnsweredPage {
    int page = 0;                           // 0 for the first page of the search
    std::vector<SearchEntry> entries;       // its places, in reply order (within the limit)
    std::optional<std::string> next_token;  // none: the search has no more pages
    double cost = 0.0;                      // what the service billed for it
};

// How search_pages goes about a search.
struct PageOptions {
    // A request that got no answer or a server error (5xx) is sent up to this many times in
    // all, with growing waits between tries (FAILURE_WAIT_SECONDS, then twice as long...).
    int tries = 1;
    // The number of the request's page, when the search is continued from a page token.
    int first_page = 0;
    // Told of each answered page before the next request is sent.
    std::function<void(const AnsweredPage&)> on_page;
    // At most this many pages of the search, counted from its first page (none: no cap).
    std::optional<int> max_pages;
    // Page tokens the search used before this call (a continued search): given again, each
    // ends it as one of this call's own would.
    std::vector<std::string> used_tokens{};
};

// The three uses of the Places web service: key check, keyword search, place details. The
// paging, waits, retries, limits, counting and log lines are the same on every service; what
// a request and a reply look like is the protocol's (places_classic, places_new).
// One client is used by one thread at a time.
class PlacesClient {
  public:
    // More pages than the service ever gives for one query (it stops at three); a reply that
    // keeps sending page tokens cannot hold the run in one search for ever.
    static constexpr int MAX_PAGES = 10;
    // The wait before retrying a next-page token the service found not yet valid.
    static constexpr double PAGE_WAIT_SECONDS = 2.0;
    static constexpr double RATE_LIMIT_WAIT_SECONDS = 60.0;
    // The first wait before sending a failed request again (PageOptions::tries).
    static constexpr double FAILURE_WAIT_SECONDS = 2.0;
    static constexpr double REQUEST_TIMEOUT_SECONDS = PlacesConnection::REQUEST_TIMEOUT_SECONDS;

    PlacesClient(HttpClient& http, LogSink& log, CallCounter& counter, Sleeper& sleeper,
                 const SettingsStore& settings, const ApiKeyHolder& api_key,
                 PlacesEndpoints endpoints = PlacesEndpoints::from_environment());

    // Checks the key (see check_places_key) and, when it is accepted, makes the accepting
    // service the client's.
    KeyCheck check_api_key(ServiceChoice choice);
    // The rectangle of a zone given by name (one Text Search (New) request, not counted here:
    // the run that searches the zone counts it).
    ZoneLookup look_up_zone(const std::string& zone);
    // "Máx resultados" of the settings (none: no limit).
    std::optional<long long> result_limit() const;
    // The places found for one phrase, page by page, up to the result limit of the settings.
    std::vector<SearchEntry> search_businesses(const std::string& business_name);
    // Every page of one search (in a rectangle, IDs only, ...) up to `limit` places (none: no
    // limit). Places asked IDs only are not kept for record_from_search, and have no name. A
    // place listed again is taken once, and a page token the search already used ends it.
    std::vector<SearchEntry> search_pages(const SearchRequest& search,
                                          std::optional<long long> limit,
                                          const PageOptions& options = {});
    // The requests the latest search sent that the service answered, and what they cost.
    int last_search_requests() const { return last_search_requests_; }
    double last_search_cost() const { return last_search_cost_; }
    // The search pages the service billed since the client was made, and what they cost.
    int billed_search_pages() const { return billed_search_pages_; }
    double billed_search_cost() const { return billed_search_cost_; }
    // How the latest search went: a page of it was answered, or a request of it failed before
    // any was (a search ended by Stop or the budget did neither).
    bool last_search_answered() const { return last_search_answered_; }
    bool last_search_failed() const { return last_search_failed_; }
    // The latest search ended on a request that failed (after its tries), answered pages or not.
    bool last_search_cut() const { return last_search_cut_; }
    // The record of one place with the fields whose boxes are on, or nothing on failure.
    std::optional<BusinessData> get_business_details(const std::string& place_id);
    // What one search page with the fields, or one details request, costs with the boxes on now.
    double request_price(PlacesCall call) const { return protocol().price(call, wanted_fields()); }
    // True when a search page asked with the boxes on now holds all they need.
    bool search_gives_records() const {
        return protocol().search_covers(wanted_fields(), wanted_fields());
    }
    // The record of a place built from what a search of this client returned, when that holds
    // every field the boxes on now need; nothing otherwise (a details request is then needed).
    std::optional<BusinessData> record_from_search(const std::string& place_id) const;

    // Billable requests are made only while they fit in `budget` (none: no cap). The budget
    // outlives the client's use of it.
    void set_budget(CostBudget* budget) { budget_ = budget; }
    // True once a request was held back because it would have passed the budget.
    bool budget_reached() const { return budget_ != nullptr && budget_->reached(); }

    // Fields asked for and read besides those of the boxes (what the run's filters look at).
    void set_extra_fields(const FieldSelection& extra) { extra_fields_ = extra; }

    // The type and the businesses without a shop every search asks for (the zone lookup and
    // the key check aside). A client starts with neither.
    void set_search_scope(const SearchScope& scope) { scope_ = scope; }

    void set_service(PlacesService service) { service_ = service; }
    PlacesService service() const { return service_; }

    // Connect and read time-out of every request (tests shorten it).
    void set_timeout(double seconds) { connection_.set_timeout(seconds); }
    const PlacesEndpoints& endpoints() const { return connection_.endpoints(); }

  private:
    const PlacesProtocol& protocol() const { return places_protocol(service_); }
    // The boxes on now, with the extra fields.
    FieldSelection wanted_fields() const;
    // Sends a request and, when the service answers 429, waits and sends it once more.
    HttpResult send_with_retry(const HttpRequest& request, std::string_view rate_limit_line);
    // False, with the budget line logged the first time, when a request of `price` would pass
    // the budget. Called just before the request is sent: its price is spent from then on.
    bool within_budget(double price);
    // The request under way after one that got no answer (which may have been billed): its
    // price is spent again; false when that does not fit.
    bool within_budget_again();
    // A request that got an error status was not billed: its price is given back.
    void give_back_if_refused(const HttpResult& result);
    // Counts a call the service answered; `price` only when it bills the reply.
    void count_call(PlacesCall call, double price, const nlohmann::json& body);

    // The steps of search_pages. What one page of `search` costs asked with `asked`.
    double search_page_price(const SearchRequest& search, const FieldSelection& asked) const;
    // Sends one page, again after an answer that did not come or a server error while `tries`
    // allow.
    HttpResult send_search_page(const HttpRequest& request, const SearchRequest& search, int tries);
    // The body of an answered page; nothing when the request failed, the failure logged (see
    // search_failed) unless Stop ended it.
    std::optional<nlohmann::json> search_reply(const HttpResult& result, const std::string& phrase);
    // Logs why a request of the search failed and marks the search cut there.
    void search_failed(const std::string& line);
    // What one search_pages call has had so far: the places listed and the page tokens.
    struct SearchSeen {
        std::unordered_set<std::string> places;
        std::unordered_set<std::string> tokens;
    };
    // Counts an answered page and takes its places not in `seen`, at most `room` of them (none:
    // no limit). A next-page token already in `seen` ends the search there.
    AnsweredPage take_search_page(const nlohmann::json& body, const SearchRequest& search, int page,
                                  double cost, const FieldSelection& asked,
                                  std::optional<long long> room, SearchSeen& seen);

    // What a search returned for a place: the service's object and the boxes it was asked with.
    struct FoundPlace {
        std::shared_ptr<const nlohmann::json> result;
        FieldSelection asked{};
        std::string fetched_at;  // the local day the page came
    };

    PlacesConnection connection_;
    LogSink& log_;
    CallCounter& counter_;
    Sleeper& sleeper_;
    const SettingsStore& settings_;
    PlacesService service_ = PlacesService::legacy;
    CostBudget* budget_ = nullptr;
    double reserved_ = 0.0;  // the price spent for the request under way, until it is counted
    bool last_search_answered_ = false;
    bool last_search_failed_ = false;
    bool last_search_cut_ = false;
    int last_search_requests_ = 0;
    double last_search_cost_ = 0.0;
    int billed_search_pages_ = 0;
    double billed_search_cost_ = 0.0;
    FieldSelection extra_fields_{};
    SearchScope scope_{std::nullopt, false};
    std::unordered_map<std::string, FoundPlace> found_;  // by place id; the latest search wins
};

}  // namespace varnelo
