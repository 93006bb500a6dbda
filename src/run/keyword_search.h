#pragma once

#include <memory>
#include <string_view>

#include "common/log_sink.h"
#include "places/places_client.h"
#include "run/search_mode.h"

namespace varnelo {

// The normal search: the places the service gives for a keyword, 60 at most.
class KeywordSearch final : public SearchMode {
  public:
    explicit KeywordSearch(PlacesClient& places) : places_(places) {}

    // The search of a run without a zone, after the notes on the 60-result limit that
    // "Máx resultados" (as typed, trimmed) calls for.
    static std::unique_ptr<KeywordSearch> open(PlacesClient& places, LogSink& log,
                                               std::string_view limit_text);

    KeywordResult search(std::size_t step, const std::string& keyword,
                         const std::set<std::string>& known, SearchJournal& journal) override;

  private:
    PlacesClient& places_;
};

}  // namespace varnelo
