/*
 * Hands out one shared, constant protocol object per service, built on first use, and prices a
 * call named by text through it.
 */
#include "places/places_protocol_factory.h"

#include "places/places_classic.h"
#include "places/places_new.h"

namespace varnelo {

const PlacesProtocol& places_protocol(PlacesService service) {
    static const ClassicProtocol classic;
    static const NewProtocol renewed;
    if (service == PlacesService::legacy) {
        return classic;
    }
    return renewed;
}

double call_cost(PlacesService service, std::string_view call_type, const FieldSelection& fields) {
    // Every name other than "search" is priced as details.
    const PlacesCall call =
        call_type == call_type_name(PlacesCall::search) ? PlacesCall::search : PlacesCall::details;
    return places_protocol(service).price(call, fields);
}

}  // namespace varnelo
