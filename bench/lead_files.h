// Made-up leads with every field, and result files of them written by the program's own
// writers, for the benchmarks that read, merge or export stored files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "data/result_files.h"

namespace varnelo::bench {

// Lead number `i`; without `every_email`, every third lead has no e-mail address.
inline BusinessData lead_record(int i, bool every_email = true) {
    BusinessData r;
    const std::string n = std::to_string(i);
    r.title = "Restaurante Ñandú número " + n;
    r.phone = "+34 912 34 56 " + std::to_string(10 + i % 90);
    r.website = "https://www.restaurante" + n + ".es/";
    r.address = "Calle de Alcalá, " + n + ", 28014 Madrid, España";
    r.place_id = "ChIJ" + std::string(23 - std::min<std::size_t>(23, n.size()), '0') + n;
    r.rating = i % 2 ? Number{4.5} : Number{std::int64_t{4}};
    r.total_ratings = i % 900 + 1;
    r.opening_hours =
        "['lunes: 9:00–20:00', 'martes: 9:00–20:00', 'miércoles: 9:00–20:00', "
        "'jueves: 9:00–20:00', 'viernes: 9:00–22:00', 'sábado: 10:00–22:00', "
        "'domingo: Cerrado']";
    r.price_level = 2;
    if (every_email || i % 3 != 0) {
        r.email = "info@restaurante" + n + ".es";
    }
    return r;
}

// Leads `first` to `first + count - 1`.
inline std::vector<BusinessData> lead_records(int first, int count, bool every_email = true) {
    std::vector<BusinessData> records;
    records.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = first; i < first + count; ++i) {
        records.push_back(lead_record(i, every_email));
    }
    return records;
}

// `count` leads with every field written to `path` ("json" or "csv") in batches of 10 000, as a
// long run's saves would grow it.
inline void write_lead_file(const std::filesystem::path& path, int count, const std::string& format,
                            bool every_email = true) {
    class Quiet final : public LogSink {
      public:
        void log(std::string_view) override {}
    } log;
    FieldSelection fields;
    fields.fill(true);
    for (int first = 0; first < count; first += 10000) {
        const auto batch = lead_records(first, std::min(10000, count - first), every_email);
        if (format == "csv") {
            save_data_to_csv(path, batch, fields, first > 0, log);
        } else {
            save_data_to_json(path, batch, fields, first > 0, log);
        }
    }
}

}  // namespace varnelo::bench
