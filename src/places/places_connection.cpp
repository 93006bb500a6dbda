#include "places/places_connection.h"

namespace varnelo {

namespace {

// Longest error description put in the log; a parser quoting a huge body would flood it.
constexpr std::size_t MAX_DESCRIPTION = 300;

}  // namespace

PlacesConnection::PlacesConnection(HttpClient& http, const ApiKeyHolder& api_key,
                                   PlacesEndpoints endpoints)
    : http_(http), api_key_(api_key), endpoints_(std::move(endpoints)) {}

HttpResult PlacesConnection::send(HttpRequest request) {
    request.connect_timeout = timeout_;
    request.read_timeout = timeout_;
    return http_.perform(request);
}

std::string PlacesConnection::key() const {
    return api_key_.get().value_or("");
}

std::string PlacesConnection::clean(std::string text) const {
    text = redact_api_key(std::move(text));
    // The key may also come back verbatim, e.g. quoted by a server in its message.
    const std::string k = key();
    if (k.size() >= 6) {
        for (const std::string& form : {k, form_encode({{"", k}}).substr(1)}) {
            std::size_t pos = 0;
            while ((pos = text.find(form, pos)) != std::string::npos) {
                text.replace(pos, form.size(), "***");
                pos += 3;
            }
        }
    }
    if (text.size() > MAX_DESCRIPTION) {
        std::size_t cut = MAX_DESCRIPTION;
        // Never split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
        text += "…";
    }
    return text;
}

}  // namespace varnelo
