#include "sim/fake_catalog.h"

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

KeyAccess FakeCatalog::access_of(const std::string& key) const {
    auto it = keys.find(key);
    return it == keys.end() ? default_access : it->second;
}

std::string FakeCatalog::page_token(std::size_t query, std::size_t page) {
    return "AUc7tXW" + std::to_string(query) + "_" + std::to_string(page) + "-pg";
}

std::optional<std::pair<std::size_t, std::size_t>> FakeCatalog::read_token(
    const std::string& token) const {
    for (std::size_t q = 0; q < queries.size(); ++q) {
        for (std::size_t p = 1; p < queries[q].pages.size(); ++p) {
            if (page_token(q, p) == token) {
                return std::make_pair(q, p);
            }
        }
    }
    return std::nullopt;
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
