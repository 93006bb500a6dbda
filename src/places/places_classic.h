#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "data/business_data.h"
#include "places/places_protocol.h"

namespace varnelo {

// The classic Places API (legacy): GET requests with the key and the fields as query parameters,
// replies with a `status` member.
class ClassicProtocol final : public PlacesProtocol {
  public:
    PlacesService service() const override { return PlacesService::legacy; }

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
    // The service documents a short delay before a next-page token becomes valid.
    double page_token_wait() const override { return 2.0; }
    bool token_not_ready(const HttpResponse&) const override { return false; }

    HttpRequest details_request(const PlacesEndpoints& at, const std::string& key,
                                const std::string& place_id,
                                const FieldSelection& fields) const override;
    BusinessData read_details(const nlohmann::json& body, const std::string& place_id,
                              const FieldSelection& fields) const override;

    double price(PlacesCall call, const FieldSelection& fields) const override;
    bool billed(const nlohmann::json& body) const override;
};

// The Place Details fields that the box `key` needs (title's "name" is always asked for), as its
// row of the field table names them.
std::vector<std::string_view> classic_fields_of(FieldKey key);

// True when a Text Search result carries what the box `key` needs: a search that covers every
// box on makes no details request.
bool classic_search_carries(FieldKey key);

// "name" followed by the Places fields of the boxes that are on, joined by ",".
std::string details_field_list(const FieldSelection& fields);

// The record built from the `result` object of a Details reply: each box's value read from the
// first Places field of its row, a few by readers of their own. Members of an unexpected type
// count as absent.
BusinessData business_from_details(const nlohmann::json& result, const std::string& place_id,
                                   const FieldSelection& fields);

}  // namespace varnelo
