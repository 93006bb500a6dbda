/*
 * Runs the key check against a fake places service, once for each way a key can be allowed or
 * refused here, and verifies the verdict, the service chosen, the log lines and the requests sent.
 * The table of refusal texts needs no service: it maps a message to a refusal kind, and kinds to
 * their Spanish reason. The fixture test then expects a check to carry exactly the reason that
 * belongs to its refusal. One client and one log serve all its rows, so each row sets the fake's
 * access, resets the client's service and measures the log from its own starting length.
 */
#include <gtest/gtest.h>

#include "support/places_fixture.h"

namespace varnelo {
namespace {

using sim::Endpoint;
using sim::KeyAccess;
using testing::PlacesFixture;

using KeyCheckTest = PlacesFixture;

TEST(KeyCheck, RefusalMessagesAreReadAndExplainedInSpanish) {
    // The first four texts come from the fake itself, so the classifier is held to the same
    // wording that the fake sends in the check below. The literal ones are matched as written
    // here.
    const std::pair<std::string, KeyRefusal> messages[] = {
        {sim::legacy_denial_message(KeyAccess::new_only), KeyRefusal::legacy_not_enabled},
        {sim::legacy_denial_message(KeyAccess::invalid), KeyRefusal::key_invalid},
        {sim::legacy_denial_message(KeyAccess::billing_disabled), KeyRefusal::billing_disabled},
        {sim::legacy_denial_message(KeyAccess::restricted), KeyRefusal::key_restricted},
        {"This API project is not authorized to use this API.", KeyRefusal::api_not_enabled},
        {"API keys with referer restrictions cannot be used with this API.",
         KeyRefusal::key_restricted},
        {"", KeyRefusal::other},
    };
    for (const auto& [message, refusal] : messages) {
        EXPECT_EQ(classify_refusal_message(message), refusal) << message;
    }

    for (KeyRefusal r :
         {KeyRefusal::legacy_not_enabled, KeyRefusal::api_not_enabled, KeyRefusal::billing_disabled,
          KeyRefusal::key_restricted, KeyRefusal::key_invalid}) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // starts-with test.
        EXPECT_EQ(refusal_reason(r).rfind("Motivo: ", 0), 0u);
        // The box around them says "Verifica que": the reasons speak the same way (tú).
        for (const char* usted : {"habilítela", "vincule", "revíselas", "compruebe", "copió"}) {
            EXPECT_EQ(refusal_reason(r).find(usted), std::string::npos) << refusal_reason(r);
        }
    }
    EXPECT_NE(refusal_reason(KeyRefusal::api_not_enabled).find("Places API (New)"),
              std::string::npos);
    EXPECT_EQ(refusal_reason(KeyRefusal::other), "");
}

TEST_F(KeyCheckTest, DetectsTheServiceTheProjectAllows) {
    struct Case {
        KeyAccess access;
        ServiceChoice choice;
        int denial_status;  // HTTP status of the classic refusal
        bool valid;
        // On a refusal this is the service whose answer ended the check, not the one left set on
        // the client.
        PlacesService service;
        KeyRefusal refusal;
        std::vector<std::string> lines;  // after "🔍 Validando API Key..."; prefixes
        // Two only when the new service is refused as not enabled and the classic one is then
        // tried. A key refused for billing, restriction or invalidity ends the automatic check
        // after one request.
        std::size_t requests;
    };
    const std::string probing =
        "ℹ️ Places API (New) no está habilitada para esta clave; probando la Places API "
        "clásica...";
    // The classic success line is a prefix of this one, so the prefix comparison alone could not
    // tell them apart in a classic row. The expected service does that.
    const std::string new_ok = "✅ API Key válida (Places API New)";
    // Worked example: legacy_only with automatic logs the opening line, the probing line and the
    // classic success line, which makes three log lines for two requests.
    const Case cases[] = {
        // Automatic: the new service first, the classic one only when the new one is off.
        {KeyAccess::both,
         ServiceChoice::automatic,
         200,
         true,
         PlacesService::places_new,
         KeyRefusal::none,
         {new_ok},
         1},
        {KeyAccess::new_only,
         ServiceChoice::automatic,
         403,
         true,
         PlacesService::places_new,
         KeyRefusal::none,
         {new_ok},
         1},
        {KeyAccess::legacy_only,
         ServiceChoice::automatic,
         200,
         true,
         PlacesService::legacy,
         KeyRefusal::none,
         {probing, "✅ API Key válida"},
         2},
        {KeyAccess::invalid,
         ServiceChoice::automatic,
         200,
         false,
         PlacesService::places_new,
         KeyRefusal::key_invalid,
         {"❌ API Key inválida: API key not valid."},
         1},
        {KeyAccess::billing_disabled,
         ServiceChoice::automatic,
         403,
         false,
         PlacesService::places_new,
         KeyRefusal::billing_disabled,
         {"❌ API Key inválida: This API method requires billing"},
         1},
        {KeyAccess::restricted,
         ServiceChoice::automatic,
         200,
         false,
         PlacesService::places_new,
         KeyRefusal::key_restricted,
         {"❌ API Key inválida: Requests to this API"},
         1},
        // Forced.
        {KeyAccess::both,
         ServiceChoice::legacy,
         200,
         true,
         PlacesService::legacy,
         KeyRefusal::none,
         {"✅ API Key válida"},
         1},
        {KeyAccess::new_only,
         ServiceChoice::legacy,
         200,
         false,
         PlacesService::legacy,
         KeyRefusal::legacy_not_enabled,
         {"❌ API Key inválida: You're calling a legacy API"},
         1},
        {KeyAccess::billing_disabled,
         ServiceChoice::legacy,
         403,
         false,
         PlacesService::legacy,
         KeyRefusal::billing_disabled,
         {"❌ API Key inválida: You must enable Billing"},
         1},
        {KeyAccess::both,
         ServiceChoice::places_new,
         200,
         true,
         PlacesService::places_new,
         KeyRefusal::none,
         {new_ok},
         1},
        {KeyAccess::legacy_only,
         ServiceChoice::places_new,
         200,
         false,
         PlacesService::places_new,
         KeyRefusal::api_not_enabled,
         {"❌ API Key inválida: Places API (New) has not been used"},
         1},
    };
    PlacesClient& places = client();
    for (const auto& c : cases) {
        // The row index, by pointer difference. It holds because c is a reference into the array;
        // a copy would not point into it.
        SCOPED_TRACE(&c - cases);
        fake.set_default_access(c.access);
        fake.set_denial_status(c.denial_status);
        // Requests are cleared for each row, so their count is absolute. The log is not, hence the
        // saved length.
        fake.clear_requests();
        // A known starting value: a valid check for the new service must move the client away from
        // it, and a failed check must leave it alone.
        places.set_service(PlacesService::legacy);
        const std::size_t before = log.lines().size();

        const KeyCheck check = places.check_api_key(c.choice);

        EXPECT_EQ(check.valid, c.valid);
        EXPECT_EQ(check.service, c.service);
        EXPECT_EQ(check.refusal, c.refusal);
        EXPECT_EQ(check.reason, refusal_reason(c.refusal));
        // Only a valid check switches the client. With billing_disabled under automatic, the
        // result names places_new while the client stays on legacy.
        EXPECT_EQ(places.service(), c.valid ? c.service : PlacesService::legacy);
        const auto lines = log.lines();
        // Fatal on a mismatch, because the loop below indexes the log by the expected number of
        // lines.
        ASSERT_EQ(lines.size(), before + 1 + c.lines.size());
        EXPECT_EQ(lines[before], "🔍 Validando API Key...");
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines[before + 1 + i].rfind(c.lines[i], 0), 0u) << lines[before + 1 + i];
        }
        EXPECT_EQ(fake.requests().size(), c.requests);
        // The new service is asked for identifiers only, which Google does not bill.
        for (const auto& request : fake.requests(Endpoint::new_text_search)) {
            EXPECT_EQ(request.header("X-Goog-FieldMask"), "places.id");
            // Validity alone is not enough here: for legacy_only under automatic the key is valid,
            // yet the request to the new service was refused and has no SKU.
            EXPECT_EQ(request.sku, c.valid && c.service == PlacesService::places_new
                                       ? "Text Search Essentials (IDs Only)"
                                       : "");
        }
    }
    // Holds after all the rows: key checks, valid or refused, add nothing to the counted calls.
    EXPECT_TRUE(log.call_types().empty());
    expect_key_not_logged();
}

}  // namespace
}  // namespace varnelo
