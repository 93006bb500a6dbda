#include "places/key_check.h"

#include "places/places_connection.h"
#include "places/places_protocol_factory.h"

namespace varnelo {

namespace {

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
