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
    }
    return endpoints;
}

PlacesEndpoints PlacesEndpoints::from_environment() {
    const char* base = std::getenv("VARNELO_PLACES_BASE_URL");
    if (base == nullptr || *base == '\0') {
        return PlacesEndpoints{};
    }
    return at(base);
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

HttpResult PlacesClient::get(const std::string& url, Params query) {
    HttpRequest request;
    request.url = url;
    request.query = std::move(query);
    request.connect_timeout = timeout_;
    request.read_timeout = timeout_;
    return http_.perform(request);
}

bool PlacesClient::validate_api_key() {
    const std::string k = key();
    if (k.empty()) {
        return false;
    }
    log_.log("🔍 Validando API Key...");
    HttpResult result = get(endpoints_.text_search, {{"query", "test"}, {"key", k}});
    if (!result.ok()) {
        log_.log("❌ Error validando API Key: " + clean(result.error));
        return false;
    }
    Parsed parsed = parse_body(result.response->body);
    if (!parsed.body) {
        log_.log("❌ Error validando API Key: " + clean(parsed.error));
        return false;
    }
    const std::string status = string_member(*parsed.body, "status").value_or("UNKNOWN");
    if (status == "REQUEST_DENIED") {
        const std::string message = string_member(*parsed.body, "error_message")
                                        .value_or("API Key inválida o sin permisos");
        log_.log("❌ API Key inválida: " + clean(message));
        return false;
    }
    if (status == "INVALID_REQUEST" || status == "ZERO_RESULTS" || status == "OK") {
        log_.log("✅ API Key válida");
        return true;
    }
    log_.log("⚠️ Estado inesperado: " + clean(status));
    return false;
}

std::vector<SearchEntry> PlacesClient::search_businesses(const std::string& business_name) {
    const std::optional<long long> limit = read_max_results(settings_.text(Setting::max_results));
    auto below_limit = [&limit](std::size_t count) {
        return !limit || static_cast<long long>(count) < *limit;
    };

    std::vector<SearchEntry> entries;
    std::optional<std::string> page_token;
    for (int page = 0; below_limit(entries.size()); ++page) {
        Params query{{"query", business_name}, {"key", key()}, {"fields", "place_id,name"}};
        if (page_token) {
            query.emplace_back("pagetoken", *page_token);
        }
        HttpResult result = get(endpoints_.text_search, query);
        if (result.ok() && result.response->status == 429) {
            log_.log("⚠️ Rate limit alcanzado en búsqueda. Esperando 60 segundos...");
            sleeper_.sleep(RATE_LIMIT_WAIT_SECONDS);
            result = get(endpoints_.text_search, query);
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
        counter_.increment_api_calls("search", COST_PER_CALL);

        const json* results = member(*parsed.body, "results");
        if (results != nullptr && results->is_array()) {
            for (const auto& item : *results) {
                if (!below_limit(entries.size())) {
                    break;
                }
                auto id = string_member(item, "place_id");
                if (!id || id->empty()) {
                    continue;
                }
                entries.push_back({*id, string_member(item, "name").value_or("Sin nombre")});
            }
        }

        page_token = string_member(*parsed.body, "next_page_token");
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
    const Params query{
        {"place_id", place_id}, {"key", key()}, {"fields", details_field_list(settings_.fields())}};
    HttpResult result = get(endpoints_.place_details, query);
    if (result.ok() && result.response->status == 429) {
        log_.log("⚠️ Rate limit alcanzado en detalles. Esperando 60 segundos...");
        sleeper_.sleep(RATE_LIMIT_WAIT_SECONDS);
        result = get(endpoints_.place_details, query);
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
    counter_.increment_api_calls("details", COST_PER_CALL);
    static const json EMPTY = json::object();
    const json* found = member(*parsed.body, "result");
    const json& result_object = (found != nullptr && found->is_object()) ? *found : EMPTY;
    return business_from_details(result_object, place_id, settings_.fields());
}

}  // namespace varnelo
