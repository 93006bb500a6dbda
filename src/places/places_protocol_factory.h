#pragma once

#include <string_view>

#include "data/business_data.h"
#include "places/places_protocol.h"

namespace varnelo {

// The protocol of `service`.
const PlacesProtocol& places_protocol(PlacesService service);

// The price of a search page ("search"), or of a details request ("details") with the boxes
// `fields` on.
double call_cost(PlacesService service, std::string_view call_type, const FieldSelection& fields);

}  // namespace varnelo
