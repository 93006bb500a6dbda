#pragma once

#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "places/places_protocol.h"

namespace varnelo {

class PlacesConnection;

// The outcome of a key check.
struct KeyCheck {
    bool valid = false;
    PlacesService service = PlacesService::legacy;  // the one that accepted, or was tried last
    KeyRefusal refusal = KeyRefusal::none;
    std::string reason;  // Spanish line for the error box when refused; empty when unknown
};

// Checks the key of `connection` with the service `choice` names, logging each step. Automatic:
// Places API (New) first (an IDs-only search, which is free); only when it is not enabled for
// the key's project is the classic service asked. With no key, nothing is sent or logged. Not
// counted.
KeyCheck check_places_key(PlacesConnection& connection, LogSink& log, ServiceChoice choice);

// The Spanish line that tells the user what to fix; empty for none and other.
std::string refusal_reason(KeyRefusal refusal);

}  // namespace varnelo
