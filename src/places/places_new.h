#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/business_data.h"
#include "places/places_prices.h"
#include "places/places_protocol.h"

namespace varnelo {

inline constexpr std::string_view NEW_TEXT_SEARCH_PATH = "/v1/places:searchText";
inline constexpr std::string_view NEW_PLACE_PATH = "/v1/places/";  // followed by the id
// IDs only: the key check is free.
inline constexpr std::string_view NEW_KEY_CHECK_FIELD_MASK = "places.id";
// IDs only: counting what a rectangle holds is free.
inline constexpr std::string_view NEW_IDS_ONLY_SEARCH_MASK = "places.id,nextPageToken";
// Finding a zone by name: IDs only, so a name found nowhere costs nothing.
inline constexpr std::string_view NEW_ZONE_SEARCH_MASK = "places.id";
// The found zone's rectangle and what it is called: Place Details at the Essentials tier.
inline constexpr std::string_view NEW_ZONE_DETAILS_MASK = "viewport,formattedAddress";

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
                               const SearchRequest& search,
                               const FieldSelection& fields) const override;
    SearchPage read_search_page(const nlohmann::json& body) const override;
    bool search_covers(const FieldSelection& asked, const FieldSelection& now) const override;
    BusinessData read_search_place(const nlohmann::json& result, const std::string& place_id,
                                   const FieldSelection& fields) const override;
    double page_token_wait() const override { return 0.0; }
    bool token_not_ready(const HttpResponse& reply) const override;

    HttpRequest details_request(const PlacesEndpoints& at, const std::string& key,
                                const std::string& place_id,
                                const FieldSelection& fields) const override;
    BusinessData read_details(const nlohmann::json& body, const std::string& place_id,
                              const FieldSelection& fields) const override;

    double price(PlacesCall call, const FieldSelection& fields) const override;
    bool billed(const nlohmann::json&) const override { return true; }
};

// The record built from a Place Details (New) reply, mapped to the same values as the classic
// service gives: display name as title, price level enum as 0..4.
BusinessData business_from_new_details(const nlohmann::json& place, const std::string& place_id,
                                       const FieldSelection& fields);

// The place fields (Places API (New) names, as a Place Details mask writes them) that the box
// `key` needs, as its row of the field table names them.
std::vector<std::string_view> new_fields_of(FieldKey key);
// The place fields asked for with the boxes `fields` on: id (Place ID), displayName always, then
// the other boxes' fields in field order, each once.
std::vector<std::string_view> new_place_fields(const FieldSelection& fields);

// The field mask of a Place Details (New) request: the place fields joined by ",".
std::string new_details_field_mask(const FieldSelection& fields);
// The field mask of a Text Search (New) page: places.id, the place fields under "places.", and
// nextPageToken.
std::string new_search_field_mask(const FieldSelection& fields);

// The SKU tier that asking for `field` (its top-level name) puts a request of `call` in. A
// field missing from the table counts at the highest tier, so a new field is never under-priced.
PlacesSku new_field_sku(PlacesCall call, std::string_view field);
// The tier of a request whose mask is `mask`: the highest among its fields ("places." and
// sub-field parts ignored; nextPageToken is free; "*" is the highest).
PlacesSku new_mask_sku(PlacesCall call, std::string_view mask);

// The place's category: `primaryTypeDisplayName` when it is in Spanish, else the first of
// `types`.
std::optional<std::string> new_category(const nlohmann::json& place);

// PRICE_LEVEL_FREE 0 ... PRICE_LEVEL_VERY_EXPENSIVE 4; nothing for any other text.
std::optional<std::int64_t> price_level_from_name(std::string_view name);

// `locationRestriction`'s value for `rect`.
nlohmann::ordered_json new_rectangle(const GeoRect& rect);
// The IDs-only Text Search (New) that finds a zone by its name (its first place only).
HttpRequest new_zone_request(const PlacesEndpoints& at, const std::string& key,
                             const std::string& zone);
// The Place Details (New) of the zone found: its viewport and address.
HttpRequest new_zone_details_request(const PlacesEndpoints& at, const std::string& key,
                                     const std::string& place_id);
// The id of the first place of a search reply, or nothing.
std::optional<std::string> read_first_place_id(const nlohmann::json& body);
// The viewport of a place (a Place Details reply), or nothing.
std::optional<GeoRect> read_new_viewport(const nlohmann::json& place);

// Reads the error body of a refusal.
KeyRefusal classify_new_refusal(const nlohmann::json& body);

}  // namespace varnelo
