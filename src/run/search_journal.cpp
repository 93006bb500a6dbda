#include "run/search_journal.h"

namespace varnelo {

JournaledSearch journaled_search(PlacesClient& places, SearchJournal& journal, std::size_t step,
                                 const SearchRequest& request, std::optional<long long> limit,
                                 int tries, std::optional<int> max_pages) {
    JournaledSearch result;
    const auto below_limit = [&] {
        return !limit || static_cast<long long>(result.entries.size()) < *limit;
    };
    SearchRequest next = request;
    int first_page = 0;
    std::vector<std::string> used_tokens;  // by the interrupted run, to reach the pages it had
    for (const auto& page : journal.pages(step, request.restriction)) {
        if (page.page != first_page) {
            break;  // a gap: the pages from there on are asked for again
        }
        result.entries.insert(result.entries.end(), page.entries.begin(), page.entries.end());
        result.answered = true;
        ++first_page;
        if (next.page_token) {
            used_tokens.push_back(*next.page_token);
        }
        next.page_token = page.next_token;
        if (!page.next_token) {
            break;
        }
    }
    if (limit && static_cast<long long>(result.entries.size()) > *limit) {
        result.entries.resize(static_cast<std::size_t>(*limit));
    }
    const bool pages_had = max_pages && first_page >= *max_pages;
    if (result.answered && (!next.page_token || !below_limit() || pages_had)) {
        result.complete = true;
        return result;
    }
    std::optional<long long> rest;
    if (limit) {
        rest = *limit - static_cast<long long>(result.entries.size());
    }
    bool last_had_no_token = false;
    PageOptions options;
    options.tries = tries;
    options.first_page = first_page;
    options.max_pages = max_pages;
    options.used_tokens = used_tokens;
    options.on_page = [&](const AnsweredPage& answered) {
        journal.add_page(step, JournaledPage{request.restriction, answered.page, answered.entries,
                                             answered.next_token});
        last_had_no_token = !answered.next_token;
    };
    auto entries = places.search_pages(next, rest, options);
    if (first_page > 0 && !places.last_search_answered() && places.last_search_cut()) {
        // The interrupted run's page token is refused (they expire): the search starts over.
        result = JournaledSearch{};
        first_page = 0;
        options.first_page = 0;
        next.page_token.reset();
        options.used_tokens.clear();
        entries = places.search_pages(next, limit, options);
    }
    const int asked = places.last_search_requests();
    result.requests = asked;
    result.cost = places.last_search_cost();
    result.entries.insert(result.entries.end(), entries.begin(), entries.end());
    result.answered = result.answered || places.last_search_answered();
    result.failed = !result.answered && places.last_search_failed();
    // Ended by its last page or the limit, not by a failure, Stop or the budget.
    const int pages = first_page + asked;
    result.complete = asked > 0 && !places.last_search_cut() &&
                      (last_had_no_token || !below_limit() || pages >= PlacesClient::MAX_PAGES ||
                       (max_pages && pages >= *max_pages));
    return result;
}

}  // namespace varnelo
