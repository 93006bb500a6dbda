#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/business_data.h"
#include "engine/places_protocol.h"

namespace varnelo {

inline constexpr std::string_view NEW_TEXT_SEARCH_PATH = "/v1/places:searchText";
inline constexpr std::string_view NEW_PLACE_PATH = "/v1/places/";  // followed by the id
inline constexpr std::string_view NEW_SEARCH_FIELD_MASK =
    "places.id,places.displayName,nextPageToken";
inline constexpr std::string_view NEW_KEY_CHECK_FIELD_MASK = "places.id";

// Places API (New): JSON requests with the key and the field mask in headers, refusals as an
// `error` object with the HTTP status.
class NewProtocol final : public PlacesProtocol {
  public:
    PlacesService service() const override { return PlacesService::places_new; }

    HttpRequest key_check_request(const PlacesEndpoints& at, const std::string& key) const override;
    KeyAnswer read_key_check(const HttpResponse& reply) const override;
    std::string_view key_accepted_line() const override;
    KeyRefusal classify_refusal(const nlohmann::json& body) const override;

    HttpRequest search_request(const PlacesEndpoints& at, const std::string& key,
                               const SearchRequest& search) const override;
    SearchPage read_search_page(const nlohmann::json& body) const override;

    HttpRequest details_request(const PlacesEndpoints& at, const std::string& key,
                                const std::string& place_id,
                                const FieldSelection& fields) const override;
    BusinessData read_details(const nlohmann::json& body, const std::string& place_id,
                              const FieldSelection& fields) const override;

    double price(PlacesCall call, const FieldSelection& fields) const override;
};

// The record built from a Place Details (New) reply, mapped to the same values as the classic
// service gives: display name as title, price level enum as 0..4.
BusinessData business_from_new_details(const nlohmann::json& place, const std::string& place_id,
                                       const FieldSelection& fields);

// The field mask of a Place Details (New) request: displayName always, the rest by box.
std::string new_details_field_mask(const FieldSelection& fields);

// PRICE_LEVEL_FREE 0 ... PRICE_LEVEL_VERY_EXPENSIVE 4; nothing for any other text.
std::optional<std::int64_t> price_level_from_name(std::string_view name);

// Reads the error body of a refusal.
KeyRefusal classify_new_refusal(const nlohmann::json& body);

}  // namespace varnelo
