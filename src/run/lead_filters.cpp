/*
 * Decides which business records a run keeps. The set filters are first turned into the fields a
 * request must carry; each record is then tested against the same filters, and the sieve logs and
 * counts what fails and trims what passes. Its running count is shared with the closing summary,
 * so the summary belongs after the last record. A typed minimum rating is also parsed here, with
 * blank and 0 both meaning no minimum.
 */
#include "run/lead_filters.h"

#include "common/settings_store.h"
#include "run/zone.h"

namespace varnelo {

namespace {

bool present(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

FieldSelection filter_fields(const LeadFilters& filters) {
    FieldSelection fields{};
    auto need = [&fields](FieldKey key) { fields[static_cast<int>(key)] = true; };
    if (filters.skip_closed) {
        need(FieldKey::business_status);
    }
    if (filters.require_phone) {
        need(FieldKey::phone);
    }
    // The two opposite filters read the same field, so either one asks for it.
    if (filters.require_website || filters.without_website) {
        need(FieldKey::website);
    }
    if (filters.min_rating) {
        need(FieldKey::rating);
    }
    if (filters.circle) {
        need(FieldKey::coordinates);
    }
    if (filters.note_service_area) {
        need(FieldKey::service_area);
    }
    return fields;
}

// The first failing test gives the reason: a closed place without a phone is "cerrado", not "sin
// teléfono". The returned views point at string literals, so they outlive the call.
std::optional<std::string_view> filter_reason(const BusinessData& record,
                                              const LeadFilters& filters) {
    // A place whose status is unknown is not taken for closed.
    if (filters.skip_closed && record.business_status == BusinessStatus::closed_permanently) {
        return "cerrado";
    }
    if (filters.require_phone && !present(record.phone)) {
        return "sin teléfono";
    }
    if (filters.require_website && !present(record.website)) {
        return "sin web";
    }
    if (filters.without_website && present(record.website)) {
        return "con web";
    }
    if (filters.min_rating) {
        // A place nobody has rated does not reach any minimum.
        if (!record.rating || record.rating->is_zero()) {
            return "sin rating";
        }
        // The minimum itself passes: with 4.5 asked, 4.5 stays and 4.4 goes.
        if (record.rating->as_double() < *filters.min_rating) {
            return "rating bajo";
        }
    }
    // A place without a location is kept: the service matched its service area.
    if (filters.circle && record.coordinates &&
        !within_circle(*filters.circle, record.coordinates->latitude.as_double(),
                       record.coordinates->longitude.as_double())) {
        return "fuera del radio";
    }
    return std::nullopt;
}

bool LeadSieve::keep(BusinessData& record, const std::string& phrase, std::string_view name,
                     const FieldSelection& boxes) {
    if (is_on(boxes, FieldKey::search_phrase) && !phrase.empty()) {
        record.search_phrase = phrase;
    }
    if (auto reason = filter_reason(record, filters_)) {
        log_.log(skipped_line(*reason, name));
        ++skipped_;
        return false;
    }
    if (filters_.note_service_area && record.service_area) {
        log_.log("   📍 Sin local (se conserva: su zona de servicio está en la zona): " +
                 std::string(name));
    }
    // Has to follow the filters and the service area note, which may read fields that are not in
    // `boxes`.
    keep_fields(record, boxes);
    return true;
}

void LeadSieve::log_summary() const {
    // `note_service_area` alone does not count as a filter in any(), so such a run logs no count.
    if (filters_.any()) {
        log_.log(skipped_count_line(skipped_));
    }
}

std::string skipped_line(std::string_view reason, std::string_view name) {
    return "   ⏭️ Omitido (" + std::string(reason) + "): " + std::string(name);
}

std::string skipped_count_line(int skipped) {
    return "Omitidos por filtros: " + std::to_string(skipped);
}

MinRatingText read_min_rating(std::string_view text) {
    MinRatingText result;
    if (trim(text).empty()) {
        return result;
    }
    const auto value = read_real(text);
    if (!value || *value < 0.0 || *value > 5.0) {
        result.valid = false;
        return result;
    }
    if (*value > 0.0) {  // a minimum of 0 asks for nothing
        result.value = *value;
    }
    return result;
}

}  // namespace varnelo
