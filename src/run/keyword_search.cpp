#include "run/keyword_search.h"

#include <string>

#include "common/settings_store.h"

namespace varnelo {

std::unique_ptr<KeywordSearch> KeywordSearch::open(PlacesClient& places, LogSink& log,
                                                   std::string_view limit_text) {
    if (limit_text.empty()) {
        log.log("📋 Configurado para extraer TODOS los resultados disponibles");
        log.log("⚠️ Nota: Google Places API limita a 60 resultados por búsqueda");
        log.log(
            "💡 Tip: Para más resultados, usa búsquedas específicas (ej: 'restaurantes Madrid "
            "Centro')");
    } else if (auto v = read_int_strict(limit_text)) {
        log.log("📋 Configurado para extraer hasta " + std::to_string(*v) + " resultados");
        if (*v > 60) {
            log.log("⚠️ Nota: Google Places API limita a 60 resultados por búsqueda");
            log.log("💡 Tip: Para más resultados, usa búsquedas específicas por ubicación o tipo");
            log.log("   Ejemplo: 'restaurantes Madrid Centro', 'restaurantes Madrid Norte', etc.");
        }
    } else {
        log.log("📋 Configurado para extraer TODOS los resultados disponibles");
        log.log("⚠️ Nota: Google Places API limita a 60 resultados por búsqueda");
    }
    return std::make_unique<KeywordSearch>(places);
}

KeywordResult KeywordSearch::search(std::size_t step, const std::string& keyword,
                                    const std::set<std::string>& /*known*/,
                                    SearchJournal& journal) {
    const auto found = journaled_search(
        places_, journal, step, SearchRequest{keyword, std::nullopt}, places_.result_limit());
    KeywordResult result;
    result.entries = found.entries;
    result.answered = found.answered;
    result.failed = found.failed;
    return result;
}

}  // namespace varnelo
