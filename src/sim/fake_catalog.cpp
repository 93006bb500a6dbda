/*
 * Finds what a request means in the stored tables and turns positions in them into page tokens and
 * back. A query text is normalized and compared with the stored keys, which gives an index; that
 * index and a page number go out in a token and come back through the matching reader. Paged
 * queries and area queries have tokens with different prefixes, so neither reader accepts the
 * other's. Place filters run before paging, so page numbers count filtered pages.
 */
#include "sim/fake_catalog.h"

#include <algorithm>

#include <cstdio>
#include <functional>

namespace varnelo::sim {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Stored keys must be in this form, since the lookups compare whole strings: " Bar Madrid\n"
// becomes "bar madrid". Blanks inside the text stay, and a text of blanks alone gives "".
std::string normalize_query(std::string_view query) {
    const auto first = query.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return "";
    }
    const auto last = query.find_last_not_of(" \t\r\n");
    return lower_ascii(query.substr(first, last - first + 1));
}

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // "a, ,b" gives "a", "" and "b", and the empty one is dropped. After a final comma `start`
    // equals text.size(), which substr still accepts.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        std::string item(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        const auto first = item.find_first_not_of(' ');
        item = first == std::string::npos ? "" : item.substr(first);
        while (!item.empty() && item.back() == ' ') {
            item.pop_back();
        }
        if (!item.empty()) {
            items.push_back(item);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return items;
}

std::optional<std::size_t> FakeCatalog::find_area_query(const std::string& text) const {
    const std::string key = normalize_query(text);
    for (std::size_t q = 0; q < area_queries.size(); ++q) {
        if (area_queries[q].key == key) {
            return q;
        }
    }
    return std::nullopt;
}

namespace {

std::string rect_hash(const std::string& rect) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016zx", std::hash<std::string>{}(rect));
    return buffer;
}

}  // namespace

std::string FakeCatalog::area_page_token(std::size_t query, std::size_t page,
                                         const std::string& rect) {
    return "AUc7tXZ" + std::to_string(query) + "_" + std::to_string(page) + "_" + rect_hash(rect) +
           "-pg";
}

std::optional<FakeCatalog::AreaToken> FakeCatalog::read_area_token(const std::string& token) const {
    unsigned long query = 0;
    unsigned long page = 0;
    char hash[17] = {};
    int used = 0;
    // %n is stored only once the closing "-pg" has matched, so a cut token leaves `used` at 0 and
    // one with extra text leaves it below the size; the comparison below refuses both.
    const int read =
        std::sscanf(token.c_str(), "AUc7tXZ%lu_%lu_%16[0-9a-f]-pg%n", &query, &page, hash, &used);
    if (read != 3 || static_cast<std::size_t>(used) != token.size() ||
        query >= area_queries.size()) {
        return std::nullopt;
    }
    // The query index is in range here, but the page is as the token says, so the caller must cope
    // with one past the end.
    return AreaToken{query, page, hash};
}

std::string FakeCatalog::area_rect_hash(const std::string& rect) {
    return rect_hash(rect);
}

KeyAccess FakeCatalog::access_of(const std::string& key) const {
    auto it = keys.find(key);
    return it == keys.end() ? default_access : it->second;
}

std::string FakeCatalog::page_token(std::size_t query, std::size_t page) {
    return "AUc7tXW" + std::to_string(query) + "_" + std::to_string(page) + "-pg";
}

// With 3 pages and loop_to 1, page 0 leads to page 1, page 1 to page 2, and page 2 back to page 1.
// `count` is the number of pages after filtering, so a loop to a page that the filter removed
// gives no token.
std::optional<std::string> FakeCatalog::next_token(std::size_t query, std::size_t page,
                                                   std::size_t count) const {
    if (page + 1 < count) {
        return page_token(query, page + 1);
    }
    if (const auto back = queries[query].loop_to; back && *back < count) {
        return page_token(query, *back);
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> FakeCatalog::read_token(
    const std::string& token) const {
    // Makes the token of each stored page again and compares, so only the exact text is accepted.
    // A filtered search can have fewer pages than are stored, so callers check the page index
    // again.
    for (std::size_t q = 0; q < queries.size(); ++q) {
        // Page 0 has a token only for a query looping back to it.
        for (std::size_t p = 0; p < queries[q].pages.size(); ++p) {
            if (page_token(q, p) == token) {
                return std::make_pair(q, p);
            }
        }
    }
    return std::nullopt;
}

bool FakeCatalog::gives(const std::string& id, bool service_area,
                        const std::optional<std::string>& type) const {
    const auto it = places.find(id);
    if (it == places.end()) {
        return true;
    }
    const auto& place = it->second;
    const auto pure = place.find("pure_service_area_business");
    if (!service_area && pure != place.end() && pure->is_boolean() && pure->get<bool>()) {
        return false;
    }
    if (type) {
        const auto types = place.find("types");
        if (types == place.end() || !types->is_array()) {
            return false;
        }
        return std::any_of(types->begin(), types->end(), [&](const auto& t) {
            return t.is_string() && t.template get<std::string>() == *type;
        });
    }
    return true;
}

std::vector<std::vector<std::string>> FakeCatalog::pages_of(
    std::size_t query, bool service_area, const std::optional<std::string>& type) const {
    const auto& pages = queries.at(query).pages;
    std::vector<std::string> kept;
    bool all = true;
    for (const auto& page : pages) {
        for (const auto& id : page) {
            if (gives(id, service_area, type)) {
                kept.push_back(id);
            } else {
                all = false;
            }
        }
    }
    // Pages that lose nothing keep their stored sizes. One removed place is enough to repack them
    // all: 45 kept ids become pages of 20, 20 and 5, and no kept id gives no pages.
    if (all) {
        return pages;
    }
    std::vector<std::vector<std::string>> out;
    for (std::size_t i = 0; i < kept.size(); i += 20) {
        out.emplace_back(kept.begin() + static_cast<long>(i),
                         kept.begin() + static_cast<long>(std::min(kept.size(), i + 20)));
    }
    return out;
}

std::optional<std::size_t> FakeCatalog::find_query(const std::string& text) const {
    const std::string key = normalize_query(text);
    for (std::size_t q = 0; q < queries.size(); ++q) {
        if (queries[q].key == key) {
            return q;
        }
    }
    return std::nullopt;
}

}  // namespace varnelo::sim
