#include "places/places_client.h"

#include <nlohmann/json.hpp>

#include <ctime>

#include "common/platform.h"
#include "http/http_status.h"
#include "places/places_json.h"

namespace varnelo {

namespace {

// "2026-12-15": the local day now, the date a record's Places data is bought on.
std::string local_date_text() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The day is passed in because it is not always today: a record built from a search carries the
// day its page came.
void stamp(BusinessData& record, const FieldSelection& fields, const std::string& day) {
    if (is_on(fields, FieldKey::fetched_at)) {
        record.fetched_at = day;
    }
}

}  // namespace

// The log, counter, sleeper and settings are held by reference and must outlive the client.
// Because the settings are not copied, boxes changed during a run take effect at the next read.
PlacesClient::PlacesClient(HttpClient& http, LogSink& log, CallCounter& counter, Sleeper& sleeper,
                           const SettingsStore& settings, const ApiKeyHolder& api_key,
                           PlacesEndpoints endpoints)
    : connection_(http, api_key, std::move(endpoints)),
      log_(log),
      counter_(counter),
      sleeper_(sleeper),
      settings_(settings) {}

KeyCheck PlacesClient::check_api_key(ServiceChoice choice) {
    KeyCheck check = check_places_key(connection_, log_, choice);
    // A failed check leaves the service as it was.
    if (check.valid) {
        service_ = check.service;
    }
    return check;
}

ZoneLookup PlacesClient::look_up_zone(const std::string& zone) {
    return find_zone(connection_, zone);
}

// Handles only 429, and only once: a second 429 is returned as it is and callers treat it like any
// other status of 400 or more. Requests that got no answer are returned at once.
HttpResult PlacesClient::send_with_retry(const HttpRequest& request,
                                         std::string_view rate_limit_line) {
    HttpResult result = connection_.send(request);
    if (result.ok() && result.response->status == 429) {
        log_.log(rate_limit_line);
        sleeper_.sleep(RATE_LIMIT_WAIT_SECONDS);
        result = connection_.send(request);
    }
    return result;
}

bool PlacesClient::within_budget(double price) {
    reserved_ = 0.0;
    if (budget_ == nullptr || price <= 0.0) {
        return true;
    }
    const bool first = !budget_->reached();
    if (budget_->reserve(price)) {
        reserved_ = price;
        return true;
    }
    if (first) {
        log_.log(budget_reached_line(budget_->spent(), budget_->limit().value_or(0.0)));
    }
    return false;
}

bool PlacesClient::within_budget_again() {
    return reserved_ <= 0.0 || within_budget(reserved_);
}

void PlacesClient::give_back_if_refused(const HttpResult& result) {
    if (budget_ != nullptr && reserved_ > 0.0 && result.ok() && result.response->status >= 400) {
        budget_->give_back();
        reserved_ = 0.0;
    }
}

// Read afresh at each call, so two calls in one operation may differ. With phone on in the
// settings and website among the extra fields, the result has both on.
FieldSelection PlacesClient::wanted_fields() const {
    FieldSelection fields = settings_.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = fields[i] || extra_fields_[i];
    }
    return fields;
}

void PlacesClient::count_call(PlacesCall call, double price, const nlohmann::json& body) {
    const double cost = protocol().billed(body) ? price : 0.0;
    // Spent before it was sent; a reply the service does not bill gives it back.
    if (budget_ != nullptr && reserved_ > 0.0 && cost == 0.0) {
        budget_->give_back();
    }
    reserved_ = 0.0;
    counter_.increment_api_calls(call_type_name(call), cost);
}

std::optional<long long> PlacesClient::result_limit() const {
    return read_max_results(settings_.text(Setting::max_results));
}

std::vector<SearchEntry> PlacesClient::search_businesses(const std::string& business_name) {
    // The limit is read once here and holds for the whole search, while the boxes are read again
    // for each page. With the default options each page gets one try.
    return search_pages(SearchRequest{business_name, std::nullopt}, result_limit());
}

namespace {

bool below_limit(std::optional<long long> limit, std::size_t count) {
    return !limit || static_cast<long long>(count) < *limit;
}

bool below_page_cap(const PageOptions& options, int page) {
    return !options.max_pages || page < *options.max_pages;
}

}  // namespace

std::vector<SearchEntry> PlacesClient::search_pages(const SearchRequest& first,
                                                    std::optional<long long> limit,
                                                    const PageOptions& options) {
    std::vector<SearchEntry> entries;
    SearchRequest search = first;
    search.included_type = scope_.included_type;
    search.service_area = scope_.service_area;
    last_search_answered_ = false;
    last_search_failed_ = false;
    last_search_cut_ = false;
    last_search_requests_ = 0;
    last_search_cost_ = 0.0;
    // A service may list a place again on a later page, or hand back a token already used:
    // neither is taken twice, and a repeated token ends the paging before it is paid again.
    SearchSeen seen;
    seen.tokens.insert(options.used_tokens.begin(), options.used_tokens.end());
    if (search.page_token) {
        seen.tokens.insert(*search.page_token);
    }
    for (int page = options.first_page;
         below_limit(limit, entries.size()) && below_page_cap(options, page); ++page) {
        // Asked with the boxes as they are now: the records built from this page follow them.
        const FieldSelection asked = wanted_fields();
        const double cost = search_page_price(search, asked);
        if (!within_budget(cost)) {
            break;
        }
        const HttpRequest request =
            protocol().search_request(connection_.endpoints(), connection_.key(), search, asked);
        const HttpResult result = send_search_page(request, search, options.tries);
        const std::optional<nlohmann::json> body = search_reply(result, search.text);
        if (!body) {
            break;
        }
        const std::optional<long long> room =
            limit ? std::optional<long long>(*limit - static_cast<long long>(entries.size()))
                  : std::nullopt;
        const AnsweredPage answered =
            take_search_page(*body, search, page, cost, asked, room, seen);
        entries.insert(entries.end(), answered.entries.begin(), answered.entries.end());
        if (options.on_page) {
            options.on_page(answered);
        }
        if (!answered.next_token || !below_page_cap(options, page + 1)) {
            break;
        }
        if (page + 1 >= MAX_PAGES) {
            log_.log("⚠️ Se alcanzó el máximo de " + std::to_string(MAX_PAGES) +
                     " páginas para '" + search.text + "'");
            break;
        }
        search.page_token = answered.next_token;
        if (protocol().page_token_wait() > 0) {
            sleeper_.sleep(protocol().page_token_wait());
        }
    }
    return entries;
}

double PlacesClient::search_page_price(const SearchRequest& search,
                                       const FieldSelection& asked) const {
    const PlacesProtocol& places = protocol();
    // An IDs-only page is billed at the free tier whatever the boxes.
    return search.ids_only ? sku_price(places.service(), PlacesCall::search, PlacesSku::ids_only)
                           : places.price(PlacesCall::search, asked);
}

HttpResult PlacesClient::send_search_page(const HttpRequest& request, const SearchRequest& search,
                                          int tries) {
    const PlacesProtocol& places = protocol();
    HttpResult result;
    double wait = FAILURE_WAIT_SECONDS;
    for (int attempt = 1;; ++attempt) {
        result = send_with_retry(
            request, "⚠️ Rate limit alcanzado en búsqueda. Esperando 60 segundos...");
        if (result.ok() && search.page_token && places.token_not_ready(*result.response)) {
            // Not billed; the token becomes valid shortly after it is issued.
            sleeper_.sleep(PAGE_WAIT_SECONDS);
            result = connection_.send(request);
        }
        const bool transient = result.ok() ? result.response->status >= 500
                                           : result.error_kind != HttpErrorKind::stopped;
        if (!transient || attempt >= tries || (!result.ok() && !within_budget_again())) {
            return result;
        }
        log_.log("⚠️ Error buscando '" + search.text + "': " +
                 (result.ok() ? "HTTP " + std::to_string(result.response->status)
                              : connection_.clean(result.error)) +
                 "; nuevo intento en " + std::to_string(static_cast<int>(wait)) + " s");
        sleeper_.sleep(wait);
        wait *= 2;
    }
}

std::optional<nlohmann::json> PlacesClient::search_reply(const HttpResult& result,
                                                         const std::string& phrase) {
    give_back_if_refused(result);
    if (!result.ok()) {
        // Stop ended the request: not a failure worth a line.
        if (result.error_kind != HttpErrorKind::stopped) {
            search_failed("⚠️ Error buscando '" + phrase +
                          "': " + connection_.clean(result.error));
        }
        return std::nullopt;
    }
    const long status = result.response->status;
    if (status == 403) {
        search_failed("❌ Error 403: API Key sin permisos o Places API no habilitada");
        return std::nullopt;
    }
    if (status >= 400) {
        search_failed(
            "❌ Error HTTP " + std::to_string(status) + ": " +
            connection_.clean(http_status_description(status, result.response->final_url)));
        return std::nullopt;
    }
    ParsedBody parsed = parse_body(result.response->body);
    if (!parsed.json) {
        search_failed("⚠️ Error buscando '" + phrase + "': " + connection_.clean(parsed.error));
    }
    return std::move(parsed.json);
}

void PlacesClient::search_failed(const std::string& line) {
    log_.log(line);
    // Failed only when no page of it was answered; cut short either way.
    last_search_failed_ = !last_search_answered_;
    last_search_cut_ = true;
}

AnsweredPage PlacesClient::take_search_page(const nlohmann::json& body, const SearchRequest& search,
                                            int page, double cost, const FieldSelection& asked,
                                            std::optional<long long> room, SearchSeen& seen) {
    const PlacesProtocol& places = protocol();
    count_call(PlacesCall::search, cost, body);
    const double billed = places.billed(body) ? cost : 0.0;
    last_search_answered_ = true;
    ++last_search_requests_;
    last_search_cost_ += billed;
    if (billed > 0.0) {
        ++billed_search_pages_;
        billed_search_cost_ += billed;
    }

    SearchPage found = places.read_search_page(body);
    const std::string today = local_date_text();
    AnsweredPage answered{page, {}, std::nullopt, billed};
    for (auto& place : found.places) {
        if (!below_limit(room, answered.entries.size())) {
            break;
        }
        if (!seen.places.insert(place.id).second) {
            continue;  // listed earlier in this search: its first listing stands
        }
        if (place.result != nullptr && !search.ids_only) {
            found_[place.id] =
                FoundPlace{std::make_shared<const nlohmann::json>(*place.result), asked, today};
        }
        answered.entries.push_back(
            {std::move(place.id), search.ids_only ? "" : place.name.value_or("Sin nombre")});
    }
    if (found.next_page_token && !found.next_page_token->empty()) {
        if (seen.tokens.insert(*found.next_page_token).second) {
            answered.next_token = std::move(found.next_page_token);
        } else {
            // Its pages would only come round again, each one billed.
            log_.log("⚠️ El servicio repitió un token de página para '" + search.text +
                     "': se dejan de pedir páginas");
        }
    }
    return answered;
}

// Sends nothing and costs nothing. It gives nothing for a place no search kept, or when a box
// turned on since needs more than the search brought.
std::optional<BusinessData> PlacesClient::record_from_search(const std::string& place_id) const {
    auto it = found_.find(place_id);
    if (it == found_.end()) {
        return std::nullopt;
    }
    const FieldSelection now = wanted_fields();
    const PlacesProtocol& places = protocol();
    if (!places.search_covers(it->second.asked, now)) {
        return std::nullopt;
    }
    BusinessData record = places.read_search_place(*it->second.result, place_id, now);
    // The day the page came, not today: that is when this data was obtained.
    stamp(record, now, it->second.fetched_at);
    return record;
}

std::optional<BusinessData> PlacesClient::get_business_details(const std::string& place_id) {
    const PlacesProtocol& places = protocol();
    // The price depends on the fields asked for, so it is read with the request.
    const FieldSelection asked = wanted_fields();
    const double cost = places.price(PlacesCall::details, asked);
    if (!within_budget(cost)) {
        return std::nullopt;
    }
    HttpResult result = send_with_retry(
        places.details_request(connection_.endpoints(), connection_.key(), place_id, asked),
        "⚠️ Rate limit alcanzado en detalles. Esperando 60 segundos...");
    give_back_if_refused(result);
    if (!result.ok()) {
        if (result.error_kind != HttpErrorKind::stopped) {
            log_.log("⚠️ Error obteniendo detalles para place_id '" + place_id +
                     "': " + connection_.clean(result.error));
        }
        return std::nullopt;
    }
    const long status = result.response->status;
    if (status == 403) {
        log_.log("❌ Error 403: API Key sin permisos");
        return std::nullopt;
    }
    if (status == 404) {
        log_.log("⚠️ Place ID no encontrado: " + place_id);
        return std::nullopt;
    }
    if (status >= 400) {
        log_.log("❌ Error HTTP " + std::to_string(status) + " para '" + place_id + "'");
        return std::nullopt;
    }
    ParsedBody parsed = parse_body(result.response->body);
    if (!parsed.json) {
        log_.log("⚠️ Error obteniendo detalles para place_id '" + place_id +
                 "': " + connection_.clean(parsed.error));
        return std::nullopt;
    }
    count_call(PlacesCall::details, cost, *parsed.json);
    // The record takes the boxes as they are now, which may differ from what was asked.
    const FieldSelection now = wanted_fields();
    BusinessData record = places.read_details(*parsed.json, place_id, now);
    stamp(record, now, local_date_text());
    return record;
}

}  // namespace varnelo
