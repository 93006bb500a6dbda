/*
 * Carries out key checks, paged searches and details lookups, leaving the shape of requests and
 * replies to a PlacesProtocol and the sending to the connection. Both lookups follow one path:
 * build, send with a single retry on a rate limit, test the transport result, then the HTTP
 * status, then the JSON, and only then count the call and read the values. A failure is logged and
 * ends the lookup, with the entries gathered so far or with no record. An accepted key check also
 * changes the service the client remembers.
 */
#include "engine/places_client.h"

#include <nlohmann/json.hpp>

#include "engine/places_json.h"

namespace varnelo {

namespace {

// An empty text means the status has no phrase here, and http_status_description then leaves it
// out.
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

// Meant for statuses from 400 up, since anything below 500 is called a client error. A status
// without a phrase, such as 418, gives "418 Client Error: for url: ..." with single blanks.
std::string http_status_description(long status, std::string_view url) {
    std::string text = std::to_string(status);
    text += status < 500 ? " Client Error: " : " Server Error: ";
    const std::string reason = reason_phrase(status);
    if (!reason.empty()) {
        text += reason;
        text += ' ';
    }
    text += "for url: ";
    text += url;
    return text;
}

// The log, counter, sleeper and settings are held by reference, so they must outlive the client.
PlacesClient::PlacesClient(HttpClient& http, LogSink& log, CallCounter& counter, Sleeper& sleeper,
                           const SettingsStore& settings, const ApiKeyHolder& api_key,
                           PlacesEndpoints endpoints)
    : connection_(http, api_key, std::move(endpoints)),
      log_(log),
      counter_(counter),
      sleeper_(sleeper),
      settings_(settings) {}

bool PlacesClient::validate_api_key() {
    return check_api_key(choice_).valid;
}

KeyCheck PlacesClient::check_api_key(ServiceChoice choice) {
    KeyCheck check = check_places_key(connection_, log_, choice);
    // A refused check leaves service_ as it was, even though check.service then names the service
    // tried last.
    if (check.valid) {
        service_ = check.service;
    }
    return check;
}

// Retries once, and only for status 429; a transport failure is returned at once. A second 429
// goes back to the caller, which treats it like other statuses from 400 up. The calling thread is
// held for the whole wait.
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

std::vector<SearchEntry> PlacesClient::search_businesses(const std::string& business_name) {
    const std::optional<long long> limit = read_max_results(settings_.text(Setting::max_results));
    auto below_limit = [&limit](std::size_t count) {
        // No limit lets everything through. The count is cast to signed so that a limit of zero or
        // below compares correctly and stops the loop before its first request.
        return !limit || static_cast<long long>(count) < *limit;
    };
    const PlacesProtocol& places = protocol();

    std::vector<SearchEntry> entries;
    SearchRequest search{business_name, std::nullopt};
    for (int page = 0; below_limit(entries.size()); ++page) {
        HttpResult result = send_with_retry(
            places.search_request(connection_.endpoints(), connection_.key(), search),
            "⚠️ Rate limit alcanzado en búsqueda. Esperando 60 segundos...");
        if (!result.ok()) {
            log_.log("⚠️ Error buscando '" + business_name +
                     "': " + connection_.clean(result.error));
            // Leaving the loop instead of returning keeps the entries of earlier pages, so a
            // failure on page three still yields pages one and two.
            break;
        }
        const long status = result.response->status;
        // Tested before the general branch below, which would otherwise take 403 as well.
        if (status == 403) {
            log_.log("❌ Error 403: API Key sin permisos o Places API no habilitada");
            break;
        }
        if (status >= 400) {
            // The final address can carry the key in its query, as the classic requests do, so the
            // description goes through clean before it is logged.
            log_.log(
                "❌ Error HTTP " + std::to_string(status) + ": " +
                connection_.clean(http_status_description(status, result.response->final_url)));
            break;
        }
        ParsedBody parsed = parse_body(result.response->body);
        if (!parsed.json) {
            log_.log("⚠️ Error buscando '" + business_name +
                     "': " + connection_.clean(parsed.error));
            break;
        }
        // Counted once per page that was read successfully, so a rate-limited first try adds
        // nothing. Neither protocol's search price looks at the boxes, so an empty selection will
        // do.
        counter_.increment_api_calls(call_type_name(PlacesCall::search),
                                     places.price(PlacesCall::search, FieldSelection{}));

        SearchPage found = places.read_search_page(*parsed.json);
        for (auto& place : found.places) {
            // The limit can fall in the middle of a page: with a limit of 25 and pages of 20, the
            // second page adds only 5 entries.
            if (!below_limit(entries.size())) {
                break;
            }
            entries.push_back({std::move(place.id), place.name.value_or("Sin nombre")});
        }

        if (!found.next_page_token || found.next_page_token->empty()) {
            break;
        }
        // The page number starts at 0, so this holds on the tenth page. It comes after the token
        // test, so the warning appears only when the service offers still more.
        if (page + 1 == MAX_PAGES) {
            log_.log("⚠️ Se alcanzó el máximo de " + std::to_string(MAX_PAGES) +
                     " páginas para '" + business_name + "'");
            break;
        }
        search.page_token = std::move(found.next_page_token);
        // The classic service issues a page token shortly before it becomes valid, so asking at
        // once could fail.
        sleeper_.sleep(PAGE_WAIT_SECONDS);
    }
    return entries;
}

// Any failure gives nothing after one log line specific to its cause; 403 and 404 are picked out
// before the general test for 400 and above.
std::optional<BusinessData> PlacesClient::get_business_details(const std::string& place_id) {
    const PlacesProtocol& places = protocol();
    // The price depends on the fields asked for, so it is read with the request.
    const FieldSelection asked = settings_.fields();
    const double cost = places.price(PlacesCall::details, asked);
    HttpResult result = send_with_retry(
        places.details_request(connection_.endpoints(), connection_.key(), place_id, asked),
        "⚠️ Rate limit alcanzado en detalles. Esperando 60 segundos...");
    if (!result.ok()) {
        log_.log("⚠️ Error obteniendo detalles para place_id '" + place_id +
                 "': " + connection_.clean(result.error));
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
    // Uses the price worked out before sending, so boxes changed during the request or the
    // rate-limit wait do not alter what is counted.
    counter_.increment_api_calls(call_type_name(PlacesCall::details), cost);
    // The record takes the boxes as they are now, which may differ from what was asked.
    return places.read_details(*parsed.json, place_id, settings_.fields());
}

}  // namespace varnelo
