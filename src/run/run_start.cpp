/*
 * Turns what the user typed into a RunPlan, or into a StartRefusal for the first check that fails.
 * check_start_form does the part that needs no network, and confirm_plan then applies the key
 * check, the field check and the zone lookup, reaching the network through functions its caller
 * passes in. plan_run joins both halves; a caller can also run them apart. The small checks are
 * shared with check_typed_options, so the same mistake gets the same message on either path.
 */
#include "run/run_start.h"

#include <utf8proc.h>

#include <algorithm>

#include "places/place_types.h"
#include "places/places_prices.h"
#include "run/run_text.h"

namespace varnelo {

namespace {

StartRefusal refusal(StartRefusal::Kind kind, std::string message) {
    return StartRefusal{kind, "Error", std::move(message), {}};
}

// U+0085 is listed by hand because Unicode classes it as a control character, not a separator.
// Other ASCII is settled without the category lookup. A wide space such as U+3000 counts as blank
// through its category; the zero-width space U+200B, a format character, does not.
bool is_blank(utf8proc_int32_t cp) {
    if (cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0) {
        return true;
    }
    if (cp < 0x80) {
        return false;
    }
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

// Byte length of the blank code point at `pos`, or 0 when none starts there.
std::size_t blank_at(std::string_view text, std::size_t pos) {
    utf8proc_int32_t cp = 0;
    // utf8proc returns a negative length for ill-formed bytes, so these count as not blank and
    // trimming stops at them.
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                    static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    return n > 0 && is_blank(cp) ? static_cast<std::size_t>(n) : 0;
}

// Start of the code point that ends just before `end` (a lone byte when ill-formed).
std::size_t previous_start(std::string_view text, std::size_t end) {
    std::size_t pos = end - 1;
    const std::size_t floor = end >= 4 ? end - 4 : 0;
    while (pos > floor && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
        --pos;
    }
    return pos;
}

// Carries two wordings of one refusal: the message speaks of the form, while the option message
// quotes the typed value or names the command-line options.
StartRefusal option_refusal(StartRefusal::Kind kind, std::string message,
                            std::string option_message) {
    StartRefusal refused = refusal(kind, std::move(message));
    refused.option_message = std::move(option_message);
    return refused;
}

// `limit` is written on success alone; a refusal leaves it as it was.
std::optional<StartRefusal> check_budget(const StartForm& form, std::optional<double>& limit) {
    const BudgetText budget = read_budget(form.max_cost_text);
    if (!budget.valid) {
        return option_refusal(
            StartRefusal::Kind::bad_budget,
            "El presupuesto máximo debe ser una cantidad en dólares mayor o igual que 0 (por "
            "ejemplo 5 o 2,50), o quedar vacío para no poner límite",
            "Presupuesto no válido: '" + form.max_cost_text +
                "' (usa una cantidad en dólares mayor o igual que 0, p. ej. 5 o 2,50)");
    }
    limit = budget.limit;
    return std::nullopt;
}

}  // namespace

// Replaces `filters` whole, even when it then refuses. Values set there earlier are lost, so
// apply_area_filters has to come after it.
std::optional<StartRefusal> check_filters(const StartForm& form, LeadFilters& filters) {
    filters = form.filters;
    if (filters.require_website && filters.without_website) {
        return option_refusal(StartRefusal::Kind::bad_filter,
                              "«Solo con web» y «Solo sin web» no se pueden usar a la vez",
                              "--require-website y --without-website no se pueden usar a la vez");
    }
    const MinRatingText min_rating = read_min_rating(form.min_rating_text);
    if (!min_rating.valid) {
        return option_refusal(StartRefusal::Kind::bad_filter,
                              "El rating mínimo debe ser un número entre 0 y 5 (por ejemplo 4,2), "
                              "o quedar vacío para no filtrar por rating",
                              "Rating mínimo no válido: '" + form.min_rating_text + "' (" +
                                  std::string(MIN_RATING_RANGE_TEXT) + ")");
    }
    // The typed text decides the rating, whatever form.filters held.
    filters.min_rating = min_rating.value;
    return std::nullopt;
}

// Checks the budget, filters and category without asking for a keyword, a zone or a key. The
// parsed values are thrown away: check_start_form reads them again for the plan.
std::optional<StartRefusal> check_typed_options(const StartForm& form) {
    std::optional<double> limit;
    if (auto refused = check_budget(form, limit)) {
        return refused;
    }
    LeadFilters filters;
    if (auto refused = check_filters(form, filters)) {
        return refused;
    }
    if (const auto category = trim_typed_text(form.category_text);
        !category.empty() && !find_place_type(category)) {
        return bad_category_refusal(category);
    }
    return std::nullopt;
}

// The result is a view into `text`, so the caller's string must outlive it. Text that is all blank
// gives an empty view: the first loop reaches the end and the second does not run.
std::string_view trim_typed_text(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size()) {
        const std::size_t n = blank_at(text, first);
        if (n == 0) {
            break;
        }
        first += n;
    }
    std::size_t last = text.size();
    while (last > first) {
        const std::size_t start = previous_start(text, last);
        // The blank must end exactly at `last`, and must not begin before `first`; ill-formed
        // bytes can fail either test, and are then kept.
        if (start < first || blank_at(text, start) != last - start) {
            break;
        }
        last = start;
    }
    return text.substr(first, last - first);
}

// The output format is not taken here: it reaches the plan from the form.
void take_settings(RunPlan& plan, const SettingsStore& settings) {
    plan.fields = settings.fields();
    plan.settings = settings.texts();
}

// The way back from a plan to a settings store, here with the format as well, so that a continued
// run finds what it was started with.
void put_settings(const RunPlan& plan, SettingsStore& settings) {
    settings.set_fields(plan.fields);
    settings.set_format(std::string(format_name(plan.output_format)));
    settings.set_texts(plan.settings);
}

// Needs plan.area to be set already. Without an area it clears the circle, and the service-area
// note stays off even if the scope asks for service areas.
void apply_area_filters(RunPlan& plan) {
    plan.filters.circle = plan.area ? plan.area->circle : std::nullopt;
    plan.filters.note_service_area = plan.area.has_value() && plan.scope.service_area;
}

StartRefusal bad_category_refusal(std::string_view text) {
    std::string names;
    for (std::string_view name : closest_place_types(text)) {
        names += names.empty() ? "" : ", ";
        names += name;
    }
    const std::string shown(trim_typed_text(text));
    return option_refusal(
        StartRefusal::Kind::bad_category,
        "La categoría '" + shown +
            "' no es ninguna de la lista. Elige una de la lista (por ejemplo " + names +
            ") o deja la categoría vacía.",
        "Categoría desconocida: '" + shown + "' (las más parecidas: " + names + ")");
}

std::variant<RunPlan, StartRefusal> check_start_form(const StartForm& form, bool has_key) {
    RunPlan plan;
    plan.scope.service_area = form.service_area;
    const std::string_view category_text = trim_typed_text(form.category_text);
    // Declared outside the block because `content` may view its name until the keywords are
    // parsed.
    std::optional<PlaceType> category;
    if (!category_text.empty()) {
        category = find_place_type(category_text);
        if (!category) {
            return bad_category_refusal(category_text);
        }
        plan.scope.included_type = std::string(category->id);
    }
    std::string_view content = trim_typed_text(form.keywords_text);
    if (content.empty() && category) {
        // A category alone: its Spanish name is what is searched.
        content = category->name;
    }
    if (content.empty()) {
        return refusal(StartRefusal::Kind::no_keyword, "Ingresa al menos una palabra clave");
    }
    plan.keywords = parse_keywords(content);
    // Text that is not blank can still yield no keyword. This has to be settled before the file
    // name is made, since front() on an empty list is undefined.
    if (plan.keywords.empty()) {
        return refusal(StartRefusal::Kind::no_valid_keyword,
                       "Ingresa al menos una palabra clave válida");
    }
    plan.output_format = form.output_format;
    plan.filename = result_file_name(trim_typed_text(form.typed_filename), plan.keywords.front(),
                                     plan.output_format, plan.filename_cut);
    if (auto refused = check_budget(form, plan.max_cost)) {
        return *std::move(refused);
    }
    if (auto refused = check_filters(form, plan.filters)) {
        return *std::move(refused);
    }
    const ZoneText zone = read_zone(trim_typed_text(form.area_text));
    if (!zone.valid) {
        return refusal(StartRefusal::Kind::bad_zone, bad_zone_message(form.area_text));
    }
    plan.area = zone.zone;
    // Comes after check_filters, which would otherwise overwrite the circle and the note.
    apply_area_filters(plan);
    // The missing key is reported last, so mistakes in the form are shown first.
    if (!has_key) {
        return refusal(StartRefusal::Kind::no_key, "No se ha cargado la API Key");
    }
    return plan;
}

std::optional<StartRefusal> apply_key_check(RunPlan& plan, const KeyCheck& check) {
    if (check.valid) {
        // Stored before the zone test, which depends on the service the key check settled on.
        plan.service = check.service;
        if (plan.area && plan.service != PlacesService::places_new) {
            return refusal(StartRefusal::Kind::area_needs_new,
                           "La búsqueda por zona necesita Places API (New), y esta búsqueda usaría "
                           "la API clásica (Legacy). Elige Places API (New) en «Servicio de "
                           "Places» (o --service new) con una clave que la tenga habilitada, o "
                           "deja la zona vacía.");
        }
        return std::nullopt;
    }
    std::string text =
        "La API Key no es válida o no tiene los permisos necesarios.\n\nVerifica que:\n"
        "1. La API Key sea correcta\n2. Places API (New) esté habilitada en tu proyecto (la Places "
        "API "
        "clásica solo funciona en proyectos que ya la tenían habilitada)\n"
        "3. La facturación esté activada";
    if (!check.reason.empty()) {
        text += "\n" + check.reason;
    }
    return refusal(StartRefusal::Kind::key_refused, std::move(text));
}

bool zone_lookup_needed(const RunPlan& plan) {
    // A zone that already has its rectangle needs no request.
    return plan.area && !plan.area->rect;
}

std::optional<StartRefusal> apply_zone_lookup(RunPlan& plan, const ZoneLookup& lookup) {
    if (!plan.area) {
        return std::nullopt;
    }
    // Cost and calls are stored even for a zone not found, but confirm_plan drops its plan on
    // refusal. Whoever supplies the lookup must count those requests itself.
    plan.area->lookup_cost = lookup.cost;
    plan.area->lookup_calls = lookup.calls;
    plan.area->found_address = lookup.address;
    if (!lookup.rect) {
        return refusal(StartRefusal::Kind::bad_zone, lookup.failure);
    }
    plan.area->rect = lookup.rect;
    return std::nullopt;
}

std::optional<StartRefusal> check_fields(const FieldSelection& fields) {
    if (std::find(fields.begin(), fields.end(), true) != fields.end()) {
        return std::nullopt;
    }
    return refusal(StartRefusal::Kind::no_field, "Selecciona al menos un campo para extraer");
}

// Neither function is called when the form is refused, so a bad form costs no request.
std::variant<RunPlan, StartRefusal> plan_run(
    const StartForm& form, bool has_key, const std::function<KeyCheck()>& check_key,
    const FieldSelection& fields, const std::function<ZoneLookup(const std::string&)>& find_zone) {
    auto checked = check_start_form(form, has_key);
    if (std::holds_alternative<StartRefusal>(checked)) {
        return checked;
    }
    return confirm_plan(std::get<RunPlan>(std::move(checked)), check_key, fields, find_zone);
}

// The order saves billed lookups: a refused key, a service that cannot search by zone or an empty
// field selection ends the start before the zone is looked up. An empty find_zone skips the lookup
// and leaves the rectangle unset.
std::variant<RunPlan, StartRefusal> confirm_plan(
    RunPlan plan, const std::function<KeyCheck()>& check_key, const FieldSelection& fields,
    const std::function<ZoneLookup(const std::string&)>& find_zone) {
    if (auto refused = apply_key_check(plan, check_key())) {
        return *std::move(refused);
    }
    if (auto refused = check_fields(fields)) {
        return *std::move(refused);
    }
    if (zone_lookup_needed(plan) && find_zone) {
        // A billed request like any other: one the budget does not admit is not sent.
        if (!CostBudget(plan.max_cost).admits(zone_lookup_price())) {
            // Not a refusal: the plan is returned with this mark and without a rectangle, so its
            // user must be ready for an area that has none.
            plan.area->over_budget = true;
        } else if (auto refused = apply_zone_lookup(plan, find_zone(plan.area->text))) {
            return *std::move(refused);
        }
    }
    return plan;
}

}  // namespace varnelo
