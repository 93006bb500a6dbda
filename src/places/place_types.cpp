#include "places/place_types.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "common/ascii_text.h"
#include "common/place_type_names.h"

namespace varnelo {

namespace {

// Edit distance, for suggesting names close to a mistyped one.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::span<const PlaceType> place_types() {
    static const std::vector<PlaceType> types = [] {
        std::vector<PlaceType> offered;
        for (const auto& type : place_type_table()) {
            if (!type.offered.empty()) {
                offered.push_back({type.id, type.offered});
            }
        }
        std::sort(offered.begin(), offered.end(), [](const PlaceType& a, const PlaceType& b) {
            return fold_type_text(a.name) < fold_type_text(b.name);
        });
        return offered;
    }();
    return types;
}

std::string fold_type_text(std::string_view text) {
    text = trim(text);
    utf8proc_uint8_t* folded = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK |
                                                        UTF8PROC_CASEFOLD | UTF8PROC_STABLE);
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                static_cast<utf8proc_ssize_t>(text.size()), &folded, options);
    if (n < 0) {
        return ascii_lower(text);  // not UTF-8: compared as it is
    }
    std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
    std::free(folded);
    return out;
}

std::optional<PlaceType> find_place_type(std::string_view text) {
    const std::string folded = fold_type_text(text);
    if (folded.empty()) {
        return std::nullopt;
    }
    for (const auto& type : place_types()) {
        if (folded == type.id || folded == fold_type_text(type.name)) {
            return type;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> closest_place_types(std::string_view text, std::size_t count) {
    const std::string folded = fold_type_text(text);
    struct Scored {
        std::size_t score;
        std::string_view name;
    };
    std::vector<Scored> scored;
    for (const auto& type : place_types()) {
        const std::string name = fold_type_text(type.name);
        std::size_t score = std::min(distance(folded, name), distance(folded, type.id));
        // A name that holds what was typed, or starts with it, is the likeliest.
        if (!folded.empty() && name.find(folded) != std::string::npos) {
            score = 0;
        }
        scored.push_back({score, type.name});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.score < b.score; });
    std::vector<std::string_view> names;
    for (std::size_t k = 0; k < scored.size() && k < count; ++k) {
        names.push_back(scored[k].name);
    }
    return names;
}

}  // namespace varnelo
