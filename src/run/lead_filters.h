#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/field_table.h"
#include "common/log_sink.h"
#include "data/business_data.h"
#include "places/places_protocol.h"

namespace varnelo {

// Leads the user does not want, dropped before they cost an e-mail lookup or a place in the file.
struct LeadFilters {
    bool skip_closed = false;  // closed permanently
    bool require_phone = false;
    bool require_website = false;
    bool without_website = false;  // for sellers of web sites; excludes require_website
    std::optional<double> min_rating;
    // A radius search: only places within the circle; those without a location (businesses
    // without a shop) stay, as the service matched their service area. Set from the zone.
    std::optional<GeoCircle> circle;
    // An area search: the businesses without a shop it keeps are named in the log.
    bool note_service_area = false;

    bool any() const {
        return skip_closed || require_phone || require_website || without_website ||
               min_rating.has_value() || circle.has_value();
    }
    bool operator==(const LeadFilters&) const = default;
};

// The fields the filters read: the requests ask for them even when their boxes are off.
FieldSelection filter_fields(const LeadFilters& filters);

// Why `record` is dropped ("sin teléfono", "sin web", "con web", "cerrado", "rating bajo",
// "sin rating", "fuera del radio"), or nothing when it passes every filter. `record` must hold the
// fields of filter_fields(): a value missing there counts as the place not having it.
std::optional<std::string_view> filter_reason(const BusinessData& record,
                                              const LeadFilters& filters);

// What a run does with each record before keeping it.
class LeadSieve {
  public:
    LeadSieve(const LeadFilters& filters, LogSink& log) : filters_(filters), log_(log) {}

    // Adds the search phrase when its box is on in `boxes`, then applies the filters: a place
    // they drop is logged under `name`, counted and gets false; a kept one loses the fields
    // only the filters asked for, so it is the record the boxes alone would have given.
    bool keep(BusinessData& record, const std::string& phrase, std::string_view name,
              const FieldSelection& boxes);

    int skipped() const { return skipped_; }
    // "Omitidos por filtros: N", when any filter is set.
    void log_summary() const;

  private:
    LeadFilters filters_;
    LogSink& log_;
    int skipped_ = 0;
};

// "   ⏭️ Omitido (sin teléfono): name"
std::string skipped_line(std::string_view reason, std::string_view name);
// The closing count of a run with filters.
std::string skipped_count_line(int skipped);

// The minimum rating as typed ("4,2", "4.5"; blank or 0 for none). `valid` is false for
// anything that is not a number from 0 to 5.
struct MinRatingText {
    bool valid = true;
    std::optional<double> value;
};
MinRatingText read_min_rating(std::string_view text);

// The text of a refused minimum rating, after the option or box name.
inline constexpr std::string_view MIN_RATING_RANGE_TEXT =
    "se espera un número entre 0 y 5, por ejemplo 4,2";

}  // namespace varnelo
