#pragma once

#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "engine/places_protocol.h"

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
// the classic service first; only when it refuses the key as a legacy API not enabled for the
// project is Places API (New) asked. With no key, nothing is sent or logged. Not counted.
KeyCheck check_places_key(PlacesConnection& connection, LogSink& log, ServiceChoice choice);

// What the wording of a refusal says is wrong.
KeyRefusal classify_refusal_message(std::string_view message);

// The Spanish line that tells the user what to fix; empty for none and other.
std::string refusal_reason(KeyRefusal refusal);

}  // namespace varnelo
