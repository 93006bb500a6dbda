#pragma once

#include <string_view>

#include "common/log_sink.h"
#include "data/business_data.h"
#include "engine/places_protocol.h"

namespace varnelo {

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

// The price the table lists for `call` on `service`.
double listed_price(PlacesService service, std::string_view call);

// The price of a search page ("search"), or of a details request ("details") with the boxes
// `fields` on.
double call_cost(PlacesService service, std::string_view call_type, const FieldSelection& fields);

}  // namespace varnelo
