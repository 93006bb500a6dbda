#include "places/key_check.h"

#include "common/ascii_text.h"

#include "places/places_connection.h"

namespace varnelo {

namespace {

bool contains_text(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool service_not_enabled(const KeyCheck& check) {
    return check.refusal == (check.service == PlacesService::places_new
                                 ? KeyRefusal::api_not_enabled
                                 : KeyRefusal::legacy_not_enabled);
}

// Asks one service. `detecting`: a refusal as a service not enabled for the key's project is
// not logged, since another service is asked before anything is said.
KeyCheck ask_service(PlacesConnection& connection, LogSink& log, const PlacesProtocol& protocol,
                     const std::string& key, bool detecting) {
    KeyCheck check;
    check.service = protocol.service();
    HttpResult result = connection.send(protocol.key_check_request(connection.endpoints(), key));
    if (!result.ok()) {
        log.log("❌ Error validando API Key: " + connection.clean(result.error));
        return check;
    }
    const KeyAnswer answer = protocol.read_key_check(*result.response);
    switch (answer.verdict) {
        case KeyAnswer::Verdict::accepted:
            log.log(protocol.key_accepted_line());
            check.valid = true;
            break;
        case KeyAnswer::Verdict::refused:
            check.refusal = answer.refusal;
            if (!detecting || !service_not_enabled(check)) {
                log.log("❌ API Key inválida: " + connection.clean(answer.detail.value_or(
                                                     "API Key inválida o sin permisos")));
            }
            break;
        case KeyAnswer::Verdict::unreadable:
            log.log("❌ Error validando API Key: " + connection.clean(answer.detail.value_or("")));
            break;
        case KeyAnswer::Verdict::unexpected:
            log.log("⚠️ Estado inesperado: " + connection.clean(answer.detail.value_or("")));
            break;
    }
    return check;
}

}  // namespace

KeyCheck check_places_key(PlacesConnection& connection, LogSink& log, ServiceChoice choice) {
    const std::string key = connection.key();
    if (key.empty()) {
        return KeyCheck{};
    }
    log.log("🔍 Validando API Key...");
    KeyCheck check;
    if (choice == ServiceChoice::legacy) {
        check = ask_service(connection, log, places_protocol(PlacesService::legacy), key, false);
    } else {
        // Places API (New) first: it gives the same files for less, and its check is free.
        const bool detecting = choice == ServiceChoice::automatic;
        check = ask_service(connection, log, places_protocol(PlacesService::places_new), key,
                            detecting);
        if (detecting && service_not_enabled(check)) {
            log.log(
                "ℹ️ Places API (New) no está habilitada para esta clave; probando la "
                "Places API clásica...");
            KeyCheck classic =
                ask_service(connection, log, places_protocol(PlacesService::legacy), key, false);
            // A project with neither: enabling the new service is the advice to give.
            if (classic.valid || (classic.refusal != KeyRefusal::none &&
                                  classic.refusal != KeyRefusal::legacy_not_enabled)) {
                check = classic;
            }
        }
    }
    check.reason = refusal_reason(check.refusal);
    return check;
}

KeyRefusal classify_refusal_message(std::string_view message) {
    const std::string text = ascii_lower(message);
    if (contains_text(text, "legacy api") && contains_text(text, "not enabled")) {
        return KeyRefusal::legacy_not_enabled;
    }
    if (contains_text(text, "billing")) {
        return KeyRefusal::billing_disabled;
    }
    if (contains_text(text, "project is not authorized") ||
        contains_text(text, "has not been used in project") ||
        contains_text(text, "api is not activated") || contains_text(text, "is disabled")) {
        return KeyRefusal::api_not_enabled;
    }
    if (contains_text(text, "key is not authorized") || contains_text(text, "restrictions") ||
        contains_text(text, "referer") || contains_text(text, "ip address") ||
        contains_text(text, "are blocked")) {
        return KeyRefusal::key_restricted;
    }
    if (contains_text(text, "key is invalid") || contains_text(text, "key not valid") ||
        contains_text(text, "invalid api key") || contains_text(text, "must use an api key")) {
        return KeyRefusal::key_invalid;
    }
    return KeyRefusal::other;
}

std::string refusal_reason(KeyRefusal refusal) {
    switch (refusal) {
        case KeyRefusal::legacy_not_enabled:
            return "Motivo: el proyecto de esta clave no tiene habilitada la Places API clásica "
                   "(los proyectos nuevos solo pueden usar Places API (New)).";
        case KeyRefusal::api_not_enabled:
            return "Motivo: Places API (New) no está habilitada en el proyecto de esta clave; "
                   "habilítala en Google Cloud Console (APIs y servicios > Biblioteca).";
        case KeyRefusal::billing_disabled:
            return "Motivo: el proyecto de esta clave no tiene la facturación habilitada; "
                   "vincula una cuenta de facturación en Google Cloud Console.";
        case KeyRefusal::key_restricted:
            return "Motivo: las restricciones de esta clave no permiten usar Places API; "
                   "revísalas en Google Cloud Console (APIs y servicios > Credenciales).";
        case KeyRefusal::key_invalid:
            return "Motivo: la clave no existe o no es válida; comprueba que la copiaste completa.";
        case KeyRefusal::none:
        case KeyRefusal::other:
            break;
    }
    return "";
}

}  // namespace varnelo
