#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/fake_request.h"

namespace varnelo::sim {

// A reply as a handler makes it.
struct Reply {
    int status = 200;
    std::string body;
};

// What the stand-in serves, shared by the handlers of both protocols: places in the classic
// Details form, the pages of each query, and what each key may do. Read with the service's
// mutex held.
struct FakeCatalog {
    std::map<std::string, nlohmann::ordered_json> places;
    struct Query {
        std::string key;  // normalize_query of the text
        std::vector<std::vector<std::string>> pages;
        // The page whose token the last page gives instead of none (a looping token).
        std::optional<std::size_t> loop_to{};
    };
    std::vector<Query> queries;
    // Queries over places with coordinates: a search gives those inside its locationRestriction
    // (all without one) in the query's ranking, 20 a page, 60 at most.
    struct AreaQuery {
        std::string key;  // normalize_query of the text
        struct Spot {
            std::string id;
            double lat = 0.0;
            double lng = 0.0;
        };
        std::vector<Spot> ranked;
    };
    std::vector<AreaQuery> area_queries;
    std::map<std::string, KeyAccess> keys;
    KeyAccess default_access = KeyAccess::both;
    int denial_status = 200;  // HTTP status of a classic refusal

    KeyAccess access_of(const std::string& key) const;
    // Whether a search gives the place `id`: a business without a shop (its classic form has
    // "pure_service_area_business": true, a member of this stand-in only) only when the search
    // asks for them, and only places of `type` when one is given. Unknown ids pass.
    bool gives(const std::string& id, bool service_area,
               const std::optional<std::string>& type) const;
    // The pages of query `query` as such a search gives them: as added when every place
    // passes, else the places that pass, 20 a page.
    std::vector<std::vector<std::string>> pages_of(std::size_t query, bool service_area,
                                                   const std::optional<std::string>& type) const;
    static std::string page_token(std::size_t query, std::size_t page);
    // The token a page gives of the `count` pages of `query` as searched: the next page's, the
    // page its loop goes back to after the last, or none.
    std::optional<std::string> next_token(std::size_t query, std::size_t page,
                                          std::size_t count) const;
    // (query index, page index) of a page token, or nothing.
    std::optional<std::pair<std::size_t, std::size_t>> read_token(const std::string& token) const;
    std::optional<std::size_t> find_query(const std::string& text) const;
    std::optional<std::size_t> find_area_query(const std::string& text) const;
    // The token of page `page` of area query `query` searched in the rectangle whose text is
    // `rect` ("" for none); (query, page, rect) of such a token, or nothing.
    static std::string area_page_token(std::size_t query, std::size_t page,
                                       const std::string& rect);
    struct AreaToken {
        std::size_t query = 0;
        std::size_t page = 0;
        std::string rect_hash;
    };
    std::optional<AreaToken> read_area_token(const std::string& token) const;
    static std::string area_rect_hash(const std::string& rect);
};

// The project number the refusals quote.
inline constexpr const char* PROJECT_NUMBER = "123456789012";

std::string lower_ascii(std::string_view text);
// Surrounding blanks removed, ASCII letters in lower case.
std::string normalize_query(std::string_view query);
// The items of a comma-separated list, trimmed, empty ones dropped.
std::vector<std::string> split_list(std::string_view text);

}  // namespace varnelo::sim
