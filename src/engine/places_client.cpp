#include "engine/places_client.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/opening_hours.h"

namespace varnelo {

using nlohmann::json;

const std::string URL_TEXT_SEARCH = std::string(PLACES_ORIGIN) + std::string(TEXT_SEARCH_PATH);
const std::string URL_PLACE_DETAILS = std::string(PLACES_ORIGIN) + std::string(PLACE_DETAILS_PATH);

namespace {

// Longest error description put in the log; a parser quoting a huge body would flood it.
constexpr std::size_t MAX_DESCRIPTION = 300;

const json* member(const json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> string_member(const json& object, std::string_view name) {
    const json* v = member(object, name);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<Number> number_member(const json& object, std::string_view name) {
    const json* v = member(object, name);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() &&
            v->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Number{static_cast<double>(v->get<std::uint64_t>())};
        }
        return Number{v->get<std::int64_t>()};
    }
    if (v->is_number_float()) {
        return Number{v->get<double>()};
    }
    return std::nullopt;
}

// An integer member; a real without a fraction is taken as that integer.
std::optional<std::int64_t> integer_member(const json& object, std::string_view name) {
    auto n = number_member(object, name);
    if (!n) {
        return std::nullopt;
    }
    if (const auto* i = std::get_if<std::int64_t>(&n->value)) {
        return *i;
    }
    const double d = std::get<double>(n->value);
    if (std::trunc(d) == d && std::fabs(d) < 9.0e18) {
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::vector<std::string> string_items(const json* array) {
    std::vector<std::string> items;
    if (array == nullptr || !array->is_array()) {
        return items;
    }
    for (const auto& item : *array) {
        if (item.is_string()) {
            items.push_back(item.get<std::string>());
        }
    }
    return items;
}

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

struct Parsed {
    std::optional<json> body;
    std::string error;
};

Parsed parse_body(const std::string& body) {
    Parsed parsed;
    try {
        parsed.body = json::parse(body);
    } catch (const json::exception& e) {
        parsed.error = e.what();
    }
    return parsed;
}

bool contains_text(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A path segment: everything but the unreserved characters percent-encoded, so an identifier
// can never add a segment, a query or a fragment to the address.
std::string path_segment(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    if (out == "." || out == "..") {
        out = out == "." ? "%2E" : "%2E%2E";
    }
    return out;
}

bool asks_enterprise_fields(const FieldSelection& fields) {
    for (FieldKey k : {FieldKey::phone, FieldKey::website, FieldKey::rating,
                       FieldKey::total_ratings, FieldKey::opening_hours, FieldKey::price_level}) {
        if (is_on(fields, k)) {
            return true;
        }
    }
    return false;
}

// The `error` object of a reply of the new service, or nothing.
const json* new_error_object(const json& body) {
    const json* error = member(body, "error");
    return (error != nullptr && error->is_object()) ? error : nullptr;
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string scheme(url.substr(0, scheme_end));
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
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

PlacesEndpoints PlacesEndpoints::at(std::string_view base_url) {
    PlacesEndpoints endpoints;
    if (auto origin = url_origin(base_url)) {
        endpoints.text_search = *origin + std::string(TEXT_SEARCH_PATH);
        endpoints.place_details = *origin + std::string(PLACE_DETAILS_PATH);
        endpoints.new_origin = *origin;
    }
    return endpoints;
}

PlacesEndpoints PlacesEndpoints::from_environment() {
    auto origin_from = [](const char* variable) -> std::optional<std::string> {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            return std::nullopt;
        }
        return url_origin(value);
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

double call_cost(PlacesService service, std::string_view call_type, const FieldSelection& fields) {
    std::string_view call = call_type;
    if (service == PlacesService::places_new && call_type == "details" &&
        asks_enterprise_fields(fields)) {
        call = "details_enterprise";
    }
    for (const auto& price : PLACES_PRICES) {
        if (price.service == service && price.call == call) {
            return price.cost;
        }
    }
    return COST_PER_CALL;
}

std::string details_field_list(const FieldSelection& fields) {
    std::string list = "name";
    auto add = [&list](std::string_view name) {
        list += ',';
        list += name;
    };
    if (is_on(fields, FieldKey::phone)) {
        add("formatted_phone_number");
    }
    if (is_on(fields, FieldKey::website)) {
        add("website");
    }
    if (is_on(fields, FieldKey::address)) {
        add("formatted_address");
    }
    if (is_on(fields, FieldKey::rating)) {
        add("rating");
        add("user_ratings_total");
    }
    if (is_on(fields, FieldKey::total_ratings) && !is_on(fields, FieldKey::rating)) {
        add("user_ratings_total");
    }
    if (is_on(fields, FieldKey::opening_hours)) {
        add("opening_hours");
    }
    if (is_on(fields, FieldKey::price_level)) {
        add("price_level");
    }
    return list;
}

std::string new_details_field_mask(const FieldSelection& fields) {
    std::string mask;
    auto add = [&mask](std::string_view name) {
        if (!mask.empty()) {
            mask += ',';
        }
        mask += name;
    };
    if (is_on(fields, FieldKey::place_id)) {
        add("id");
    }
    add("displayName");
    if (is_on(fields, FieldKey::phone)) {
        add("nationalPhoneNumber");
    }
    if (is_on(fields, FieldKey::website)) {
        add("websiteUri");
    }
    if (is_on(fields, FieldKey::address)) {
        add("formattedAddress");
    }
    if (is_on(fields, FieldKey::rating)) {
        add("rating");
        add("userRatingCount");
    }
    if (is_on(fields, FieldKey::total_ratings) && !is_on(fields, FieldKey::rating)) {
        add("userRatingCount");
    }
    if (is_on(fields, FieldKey::opening_hours)) {
        add("regularOpeningHours.weekdayDescriptions");
    }
    if (is_on(fields, FieldKey::price_level)) {
        add("priceLevel");
    }
    return mask;
}

std::optional<std::int64_t> price_level_from_name(std::string_view name) {
    static constexpr std::string_view NAMES[] = {"PRICE_LEVEL_FREE", "PRICE_LEVEL_INEXPENSIVE",
                                                 "PRICE_LEVEL_MODERATE", "PRICE_LEVEL_EXPENSIVE",
                                                 "PRICE_LEVEL_VERY_EXPENSIVE"};
    for (std::size_t i = 0; i < std::size(NAMES); ++i) {
        if (NAMES[i] == name) {
            return static_cast<std::int64_t>(i);
        }
    }
    return std::nullopt;
}

BusinessData business_from_details(const json& result, const std::string& place_id,
                                   const FieldSelection& fields) {
    BusinessData record;
    record.title = string_member(result, "name").value_or("");
    if (is_on(fields, FieldKey::phone)) {
        record.phone = string_member(result, "formatted_phone_number");
    }
    if (is_on(fields, FieldKey::website)) {
        record.website = string_member(result, "website");
    }
    if (is_on(fields, FieldKey::address)) {
        record.address = string_member(result, "formatted_address");
    }
    if (is_on(fields, FieldKey::place_id)) {
        record.place_id = place_id;
    }
    if (is_on(fields, FieldKey::rating)) {
        record.rating = number_member(result, "rating");
    }
    if (is_on(fields, FieldKey::total_ratings)) {
        record.total_ratings = integer_member(result, "user_ratings_total");
    }
    if (is_on(fields, FieldKey::opening_hours)) {
        const json* hours = member(result, "opening_hours");
        const json* weekday_text = hours != nullptr ? member(*hours, "weekday_text") : nullptr;
        record.opening_hours = opening_hours_list_form(string_items(weekday_text));
    }
    if (is_on(fields, FieldKey::price_level)) {
        record.price_level = integer_member(result, "price_level");
    }
    return record;
}

BusinessData business_from_new_details(const json& place, const std::string& place_id,
                                       const FieldSelection& fields) {
    BusinessData record;
    const json* display_name = member(place, "displayName");
    if (display_name != nullptr) {
        record.title = string_member(*display_name, "text").value_or("");
    }
    if (is_on(fields, FieldKey::phone)) {
        record.phone = string_member(place, "nationalPhoneNumber");
    }
    if (is_on(fields, FieldKey::website)) {
        record.website = string_member(place, "websiteUri");
    }
    if (is_on(fields, FieldKey::address)) {
        record.address = string_member(place, "formattedAddress");
    }
    if (is_on(fields, FieldKey::place_id)) {
        record.place_id = place_id;
    }
    if (is_on(fields, FieldKey::rating)) {
        record.rating = number_member(place, "rating");
    }
    if (is_on(fields, FieldKey::total_ratings)) {
        record.total_ratings = integer_member(place, "userRatingCount");
    }
    if (is_on(fields, FieldKey::opening_hours)) {
        const json* hours = member(place, "regularOpeningHours");
        const json* lines = hours != nullptr ? member(*hours, "weekdayDescriptions") : nullptr;
        record.opening_hours = opening_hours_list_form(string_items(lines));
    }
    if (is_on(fields, FieldKey::price_level)) {
        if (auto name = string_member(place, "priceLevel")) {
            record.price_level = price_level_from_name(*name);
        }
    }
    return record;
}

KeyRefusal classify_legacy_refusal(std::string_view message) {
    const std::string text = [&] {
        std::string lower(message);
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return lower;
    }();
    if (contains_text(text, "legacy api") && contains_text(text, "not enabled")) {
        return KeyRefusal::legacy_not_enabled;
    }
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

KeyRefusal classify_new_refusal(const json& body) {
    const json* error = new_error_object(body);
    if (error == nullptr) {
        return KeyRefusal::other;
    }
    const json* details = member(*error, "details");
    if (details != nullptr && details->is_array()) {
        for (const auto& detail : *details) {
            const std::string reason = string_member(detail, "reason").value_or("");
            if (reason == "SERVICE_DISABLED" || reason == "ACCESS_NOT_CONFIGURED") {
                return KeyRefusal::api_not_enabled;
            }
            if (reason == "BILLING_DISABLED") {
                return KeyRefusal::billing_disabled;
            }
            if (reason == "API_KEY_INVALID") {
                return KeyRefusal::key_invalid;
            }
            if (reason.rfind("API_KEY_", 0) == 0 && reason.size() > 8 &&
                reason.substr(reason.size() - 8) == "_BLOCKED") {
                return KeyRefusal::key_restricted;
            }
        }
    }
    return classify_legacy_refusal(string_member(*error, "message").value_or(""));
}

std::string refusal_reason(KeyRefusal refusal) {
    switch (refusal) {
        case KeyRefusal::legacy_not_enabled:
            return "Motivo: el proyecto de esta clave no tiene habilitada la Places API clásica "
                   "(los proyectos nuevos solo pueden usar Places API (New)).";
        case KeyRefusal::api_not_enabled:
            return "Motivo: Places API no está habilitada en el proyecto de esta clave; "
                   "habilítela en Google Cloud Console (APIs y servicios > Biblioteca).";
        case KeyRefusal::billing_disabled:
            return "Motivo: el proyecto de esta clave no tiene la facturación habilitada; "
                   "vincule una cuenta de facturación en Google Cloud Console.";
        case KeyRefusal::key_restricted:
            return "Motivo: las restricciones de esta clave no permiten usar Places API; "
                   "revíselas en Google Cloud Console (APIs y servicios > Credenciales).";
        case KeyRefusal::key_invalid:
            return "Motivo: la clave no existe o no es válida; compruebe que la copió completa.";
        case KeyRefusal::none:
        case KeyRefusal::other:
            break;
    }
    return "";
}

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

PlacesClient::PlacesClient(HttpClient& http, LogSink& log, CallCounter& counter, Sleeper& sleeper,
                           const SettingsStore& settings, const ApiKeyHolder& api_key,
                           PlacesEndpoints endpoints)
    : http_(http),
      log_(log),
      counter_(counter),
      sleeper_(sleeper),
      settings_(settings),
      api_key_(api_key),
      endpoints_(std::move(endpoints)) {}

std::string PlacesClient::key() const {
    return api_key_.get().value_or("");
}

std::string PlacesClient::clean(std::string text) const {
    text = redact_api_key(std::move(text));
    // The key may also come back verbatim, e.g. quoted by a server in its message.
    const std::string k = key();
    if (k.size() >= 6) {
        for (const std::string& form : {k, form_encode({{"", k}}).substr(1)}) {
            std::size_t pos = 0;
            while ((pos = text.find(form, pos)) != std::string::npos) {
                text.replace(pos, form.size(), "***");
                pos += 3;
            }
        }
    }
    if (text.size() > MAX_DESCRIPTION) {
        std::size_t cut = MAX_DESCRIPTION;
        // Never split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
        text += "…";
    }
    return text;
}

HttpResult PlacesClient::get(const std::string& url, Params query, Params headers) {
    HttpRequest request;
    request.url = url;
    request.query = std::move(query);
    request.headers = std::move(headers);
    request.connect_timeout = timeout_;
    request.read_timeout = timeout_;
    return http_.perform(request);
}

HttpResult PlacesClient::post_json(const std::string& url, std::string body, Params headers) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.headers.emplace_back("Content-Type", "application/json");
    request.connect_timeout = timeout_;
    request.read_timeout = timeout_;
    return http_.perform(request);
}

bool PlacesClient::validate_api_key() {
    return check_api_key(choice_).valid;
}

KeyCheck PlacesClient::check_api_key(ServiceChoice choice) {
    const std::string k = key();
    if (k.empty()) {
        return KeyCheck{};
    }
    log_.log("🔍 Validando API Key...");
    KeyCheck check;
    if (choice == ServiceChoice::places_new) {
        check = check_new_key(k);
    } else {
        check = check_legacy_key(k, choice == ServiceChoice::automatic);
        if (choice == ServiceChoice::automatic && check.refusal == KeyRefusal::legacy_not_enabled) {
            log_.log(
                "ℹ️ La Places API clásica no está habilitada para esta clave; probando "
                "Places API (New)...");
            KeyCheck with_new = check_new_key(k);
            if (with_new.valid || with_new.refusal != KeyRefusal::none) {
                check = with_new;
            } else {
                // The new service could not be asked: the classic refusal is what is known.
                check.service = PlacesService::places_new;
            }
        }
    }
    check.reason = refusal_reason(check.refusal);
    if (check.valid) {
        service_ = check.service;
    }
    return check;
}

KeyCheck PlacesClient::check_legacy_key(const std::string& k, bool detecting) {
    KeyCheck check;
    check.service = PlacesService::legacy;
    HttpResult result = get(endpoints_.text_search, {{"query", "test"}, {"key", k}});
    if (!result.ok()) {
        log_.log("❌ Error validando API Key: " + clean(result.error));
        return check;
    }
    Parsed parsed = parse_body(result.response->body);
    if (!parsed.body) {
        log_.log("❌ Error validando API Key: " + clean(parsed.error));
        return check;
    }
    const std::string status = string_member(*parsed.body, "status").value_or("UNKNOWN");
    if (status == "REQUEST_DENIED") {
        const auto message = string_member(*parsed.body, "error_message");
        check.refusal = message ? classify_legacy_refusal(*message) : KeyRefusal::other;
        // While detecting, the classic refusal of a project that only has the new service is
        // not the last word: the new service is asked before anything is said.
        if (!detecting || check.refusal != KeyRefusal::legacy_not_enabled) {
            log_.log("❌ API Key inválida: " +
                     clean(message.value_or("API Key inválida o sin permisos")));
        }
        return check;
    }
    if (status == "INVALID_REQUEST" || status == "ZERO_RESULTS" || status == "OK") {
        log_.log("✅ API Key válida");
        check.valid = true;
        return check;
    }
    log_.log("⚠️ Estado inesperado: " + clean(status));
    return check;
}

KeyCheck PlacesClient::check_new_key(const std::string& k) {
    KeyCheck check;
    check.service = PlacesService::places_new;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["textQuery"] = "test";
    body["pageSize"] = 1;
    body["languageCode"] = "es";
    HttpResult result = post_json(
        endpoints_.new_origin + std::string(NEW_TEXT_SEARCH_PATH), body.dump(),
        {{"X-Goog-Api-Key", k}, {"X-Goog-FieldMask", std::string(NEW_KEY_CHECK_FIELD_MASK)}});
    if (!result.ok()) {
        log_.log("❌ Error validando API Key: " + clean(result.error));
        return check;
    }
    Parsed parsed = parse_body(result.response->body);
    const long status = result.response->status;
    if (status < 300) {
        if (!parsed.body) {
            log_.log("❌ Error validando API Key: " + clean(parsed.error));
            return check;
        }
        log_.log("✅ API Key válida (Places API New)");
        check.valid = true;
        return check;
    }
    const json* error = parsed.body ? new_error_object(*parsed.body) : nullptr;
    const std::string message =
        error != nullptr ? string_member(*error, "message").value_or("") : "";
    if (status == 400 || status == 401 || status == 403) {
        check.refusal = parsed.body ? classify_new_refusal(*parsed.body) : KeyRefusal::other;
        log_.log("❌ API Key inválida: " +
                 clean(message.empty() ? "API Key inválida o sin permisos" : message));
        return check;
    }
    std::string state = error != nullptr ? string_member(*error, "status").value_or("") : "";
    if (state.empty()) {
        state = "HTTP " + std::to_string(status);
    }
    log_.log("⚠️ Estado inesperado: " + clean(state));
    return check;
}

HttpResult PlacesClient::send_search(const std::string& business_name,
                                     const std::optional<std::string>& page_token) {
    if (service_ == PlacesService::places_new) {
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["textQuery"] = business_name;
        body["pageSize"] = 20;
        if (page_token) {
            body["pageToken"] = *page_token;
        }
        body["languageCode"] = "es";
        // Invalid UTF-8 in the phrase becomes U+FFFD rather than failing the request.
        return post_json(
            endpoints_.new_origin + std::string(NEW_TEXT_SEARCH_PATH),
            body.dump(-1, ' ', false, json::error_handler_t::replace),
            {{"X-Goog-Api-Key", key()}, {"X-Goog-FieldMask", std::string(NEW_SEARCH_FIELD_MASK)}});
    }
    Params query{{"query", business_name}, {"key", key()}, {"fields", "place_id,name"}};
    if (page_token) {
        query.emplace_back("pagetoken", *page_token);
    }
    return get(endpoints_.text_search, std::move(query));
}

HttpResult PlacesClient::send_details(const std::string& place_id, const FieldSelection& fields) {
    if (service_ == PlacesService::places_new) {
        return get(
            endpoints_.new_origin + std::string(NEW_PLACE_PATH) + path_segment(place_id),
            {{"languageCode", "es"}},
            {{"X-Goog-Api-Key", key()}, {"X-Goog-FieldMask", new_details_field_mask(fields)}});
    }
    return get(endpoints_.place_details,
               {{"place_id", place_id}, {"key", key()}, {"fields", details_field_list(fields)}});
}

std::vector<SearchEntry> PlacesClient::search_businesses(const std::string& business_name) {
    const std::optional<long long> limit = read_max_results(settings_.text(Setting::max_results));
    auto below_limit = [&limit](std::size_t count) {
        return !limit || static_cast<long long>(count) < *limit;
    };
    const bool is_new = service_ == PlacesService::places_new;
    const std::string_view list_name = is_new ? "places" : "results";
    const std::string_view id_name = is_new ? "id" : "place_id";
    const std::string_view token_name = is_new ? "nextPageToken" : "next_page_token";

    std::vector<SearchEntry> entries;
    std::optional<std::string> page_token;
    for (int page = 0; below_limit(entries.size()); ++page) {
        HttpResult result = send_search(business_name, page_token);
        if (result.ok() && result.response->status == 429) {
            log_.log("⚠️ Rate limit alcanzado en búsqueda. Esperando 60 segundos...");
            sleeper_.sleep(RATE_LIMIT_WAIT_SECONDS);
            result = send_search(business_name, page_token);
        }
        if (!result.ok()) {
            log_.log("⚠️ Error buscando '" + business_name + "': " + clean(result.error));
            break;
        }
        const long status = result.response->status;
        if (status == 403) {
            log_.log("❌ Error 403: API Key sin permisos o Places API no habilitada");
            break;
        }
        if (status >= 400) {
            log_.log("❌ Error HTTP " + std::to_string(status) + ": " +
                     clean(http_status_description(status, result.response->final_url)));
            break;
        }
        Parsed parsed = parse_body(result.response->body);
        if (!parsed.body) {
            log_.log("⚠️ Error buscando '" + business_name + "': " + clean(parsed.error));
            break;
        }
        counter_.increment_api_calls("search", call_cost(service_, "search", FieldSelection{}));

        const json* results = member(*parsed.body, list_name);
        if (results != nullptr && results->is_array()) {
            for (const auto& item : *results) {
                if (!below_limit(entries.size())) {
                    break;
                }
                auto id = string_member(item, id_name);
                if (!id || id->empty()) {
                    continue;
                }
                std::optional<std::string> name;
                if (is_new) {
                    const json* display = member(item, "displayName");
                    name = display != nullptr ? string_member(*display, "text") : std::nullopt;
                } else {
                    name = string_member(item, "name");
                }
                entries.push_back({*id, name.value_or("Sin nombre")});
            }
        }

        page_token = string_member(*parsed.body, token_name);
        if (!page_token || page_token->empty()) {
            break;
        }
        if (page + 1 == MAX_PAGES) {
            log_.log("⚠️ Se alcanzó el máximo de " + std::to_string(MAX_PAGES) +
                     " páginas para '" + business_name + "'");
            break;
        }
        sleeper_.sleep(PAGE_WAIT_SECONDS);
    }
    return entries;
}

std::optional<BusinessData> PlacesClient::get_business_details(const std::string& place_id) {
    // The price depends on the fields asked for, so it is read with the request.
    const FieldSelection asked = settings_.fields();
    const double cost = call_cost(service_, "details", asked);
    HttpResult result = send_details(place_id, asked);
    if (result.ok() && result.response->status == 429) {
        log_.log("⚠️ Rate limit alcanzado en detalles. Esperando 60 segundos...");
        sleeper_.sleep(RATE_LIMIT_WAIT_SECONDS);
        result = send_details(place_id, asked);
    }
    if (!result.ok()) {
        log_.log("⚠️ Error obteniendo detalles para place_id '" + place_id +
                 "': " + clean(result.error));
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
    Parsed parsed = parse_body(result.response->body);
    if (!parsed.body) {
        log_.log("⚠️ Error obteniendo detalles para place_id '" + place_id +
                 "': " + clean(parsed.error));
        return std::nullopt;
    }
    counter_.increment_api_calls("details", cost);
    static const json EMPTY = json::object();
    if (service_ == PlacesService::places_new) {
        const json& place = parsed.body->is_object() ? *parsed.body : EMPTY;
        return business_from_new_details(place, place_id, settings_.fields());
    }
    const json* found = member(*parsed.body, "result");
    const json& result_object = (found != nullptr && found->is_object()) ? *found : EMPTY;
    return business_from_details(result_object, place_id, settings_.fields());
}

}  // namespace varnelo
