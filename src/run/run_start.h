#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/field_table.h"
#include "common/settings_store.h"
#include "data/result_format.h"
#include "places/places_client.h"
#include "places/zone_lookup.h"
#include "run/lead_filters.h"
#include "run/zone.h"

namespace varnelo {

// What the user asked for at Start, as typed.
struct StartForm {
    std::string keywords_text;   // the keyword box / CLI keywords joined by "\n"
    std::string typed_filename;  // may be empty
    ResultFormat output_format = DEFAULT_RESULT_FORMAT;
    std::string max_cost_text;    // "Presupuesto máx. ($)" / --max-cost; blank: no cap
    LeadFilters filters;          // its min_rating is read from min_rating_text
    std::string min_rating_text;  // "Rating mínimo" / --min-rating; blank: none
    std::string area_text;        // "Zona:" / --area; blank: the normal search
    std::string category_text;    // "Categoría:" / --category: a type id or its Spanish name
    bool service_area = true;     // "Incluir negocios sin local" / not --no-service-area
};

// A refusal: the box title ("Error") and its full Spanish text, exactly as the boxes show it.
struct StartRefusal {
    enum class Kind {
        no_keyword,
        no_valid_keyword,
        bad_budget,
        bad_filter,
        no_key,
        key_refused,
        no_field,
        bad_zone,        // the zone makes no rectangle (numbers, or nothing found by name)
        area_needs_new,  // area search on the classic service
        bad_category,    // not a type id nor the Spanish name of one
    };
    Kind kind;
    std::string title;
    std::string message;
    // The command line's wording of a typed option it refuses as bad usage (exit 2); empty for
    // the refusals that end a start (exit 1).
    std::string option_message;
};

// Everything a run does, from Start (or the journal of the run it continues) to its saved file;
// the journal's plan line keeps it whole. Grows as runs gain options.
struct RunPlan {
    std::vector<std::string> keywords;
    std::string filename;       // normalised, with its extension
    bool filename_cut = false;  // the typed name was too long: the run says which name it uses
    ResultFormat output_format = DEFAULT_RESULT_FORMAT;
    PlacesService service = PlacesService::legacy;  // set by the key check
    std::optional<double> max_cost;                 // dollars the run may spend; none: no cap
    LeadFilters filters;           // places they drop get no e-mail lookup and are not saved
    std::optional<AreaZone> area;  // every keyword over this zone; none: the normal search
    // Every search limited to this place type (none: any) and with businesses without a shop.
    SearchScope scope;
    // The field boxes and setting texts the run started with: a new run takes them from the
    // boxes as it starts (take_settings), a continued one from its journal.
    FieldSelection fields{};
    SettingTexts settings;  // by Setting
    // Build a record from its search result when that holds every field asked for; false makes
    // one details request per place (the older flow, kept for comparisons).
    bool records_from_search = true;
};

// The boxes as they stand into `plan`: its fields and setting texts.
void take_settings(RunPlan& plan, const SettingsStore& settings);
// The boxes of a run that goes on with `plan`: its fields, format and setting texts.
void put_settings(const RunPlan& plan, SettingsStore& settings);

// The filters an area plan adds: a radius keeps only the places within it, and an area search
// names the businesses without a shop it keeps.
void apply_area_filters(RunPlan& plan);

// The refusal of a category that is neither a type id nor a type's Spanish name, with the
// closest names.
StartRefusal bad_category_refusal(std::string_view text);

// Checks that need no network, in Start's order: keywords, valid keywords, budget, filters, key
// present.
std::variant<RunPlan, StartRefusal> check_start_form(const StartForm& form, bool has_key);

// The filters of `form` into `filters`, or the refusal of a minimum rating that is not a number
// from 0 to 5, or of "Solo con web" together with "Solo sin web".
std::optional<StartRefusal> check_filters(const StartForm& form, LeadFilters& filters);

// Applies the key check's verdict: sets plan.service when accepted, else the refusal box text
// (the base text plus the service's reason line when there is one).
std::optional<StartRefusal> apply_key_check(RunPlan& plan, const KeyCheck& check);

// A zone given by name still to be looked up (after the key check, before the run).
bool zone_lookup_needed(const RunPlan& plan);
// The looked-up zone's rectangle into the plan, or the refusal of a zone without one.
std::optional<StartRefusal> apply_zone_lookup(RunPlan& plan, const ZoneLookup& lookup);

// The typed options the command line refuses as bad usage before anything else, in Start's
// order: the budget, the filters, then the category.
std::optional<StartRefusal> check_typed_options(const StartForm& form);

// At least one field box on.
std::optional<StartRefusal> check_fields(const FieldSelection& fields);

// The whole step in order, for callers that may block (the CLI); check_key runs only when the
// form passed.
std::variant<RunPlan, StartRefusal> plan_run(
    const StartForm& form, bool has_key, const std::function<KeyCheck()>& check_key,
    const FieldSelection& fields,
    const std::function<ZoneLookup(const std::string&)>& find_zone = {});

// The steps after the form's checks: the key check, the field boxes, the lookup of a zone given
// by name.
std::variant<RunPlan, StartRefusal> confirm_plan(
    RunPlan plan, const std::function<KeyCheck()>& check_key, const FieldSelection& fields,
    const std::function<ZoneLookup(const std::string&)>& find_zone);

// `text` without the blanks a text box's trimming removes at both ends: ASCII white space and
// the Unicode space, line and paragraph separators (U+0085 and U+00A0 among them).
std::string_view trim_typed_text(std::string_view text);

}  // namespace varnelo
