/*
 * Prices one request: call_cost sends the two known call types to the service's protocol object,
 * which sees the chosen fields, and looks up other texts in PLACES_PRICES, with COST_PER_CALL for
 * unlisted ones.
 */
#include "engine/places_prices.h"

namespace varnelo {

double listed_price(PlacesService service, std::string_view call) {
    for (const auto& price : PLACES_PRICES) {
        if (price.service == service && price.call == call) {
            return price.cost;
        }
    }
    return COST_PER_CALL;
}

double call_cost(PlacesService service, std::string_view call_type, const FieldSelection& fields) {
    for (PlacesCall call : {PlacesCall::search, PlacesCall::details}) {
        if (call_type == call_type_name(call)) {
            return places_protocol(service).price(call, fields);
        }
    }
    return listed_price(service, call_type);
}

}  // namespace varnelo
