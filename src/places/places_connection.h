#pragma once

#include <string>

#include "common/api_key_holder.h"
#include "http/http_client.h"
#include "places/places_protocol.h"

namespace varnelo {

// Where Places requests go and with which key. Sends them with one time-out and keeps the key
// out of every text bound for the log.
class PlacesConnection {
  public:
    static constexpr double REQUEST_TIMEOUT_SECONDS = 10.0;

    PlacesConnection(HttpClient& http, const ApiKeyHolder& api_key, PlacesEndpoints endpoints);

    // Sends `request` with the connection's connect and read time-out.
    HttpResult send(HttpRequest request);

    // The current key, or "" when there is none.
    std::string key() const;
    // An error description fit for the log: no key in it, bounded in length.
    std::string clean(std::string text) const;

    const PlacesEndpoints& endpoints() const { return endpoints_; }
    void set_timeout(double seconds) { timeout_ = seconds; }

  private:
    HttpClient& http_;
    const ApiKeyHolder& api_key_;
    PlacesEndpoints endpoints_;
    double timeout_ = REQUEST_TIMEOUT_SECONDS;
};

}  // namespace varnelo
