/*
 * Looks for one contact e-mail address for a website. EmailFinder fetches the usual contact pages
 * under the site's root and then the given address itself, stopping at the first page that yields
 * an address. Each page is decoded and passed to extract_from_page, which gathers candidates in
 * order of preference, filters them and chooses one. A website that fails or has no address on its
 * main page is put in the NoEmailCache, and later searches for the same string return at once.
 */
#include "engine/email_finder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "engine/charset_decode.h"
#include "engine/email_pattern.h"
#include "engine/html_document.h"

namespace varnelo {

// ---- cache ----

bool NoEmailCache::contains(const std::string& website) const {
    // Each method locks only for its own duration, so two threads can both miss here and search
    // the same website. Addresses are looked up exactly as given, without normalising them.
    std::lock_guard lock(mutex_);
    return sites_.count(website) != 0;
}

void NoEmailCache::insert(const std::string& website) {
    std::lock_guard lock(mutex_);
    sites_.insert(website);
}

void NoEmailCache::clear() {
    std::lock_guard lock(mutex_);
    sites_.clear();
}

std::size_t NoEmailCache::size() const {
    std::lock_guard lock(mutex_);
    return sites_.size();
}

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII lower-casing is enough here: no non-ASCII capital lowers to a letter of the words that
// are looked for.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

// `prefix` must already be lower case, because only `s` is lowered.
bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

// The first `count` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < s.size() && chars < count; ++chars) {
        ++i;
        // Bytes of the form 10xxxxxx continue the character before them, so the cut never splits
        // one: the first 2 characters of "ñandú" take 3 bytes.
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return std::string(s.substr(0, i));
}

// Reads the members "email", "contactPoint" and "contact" of a JSON document whose top level is
// an object, keeping the last value of a repeated member. Gives up on anything else, on a syntax
// error and on absurd nesting (which would otherwise cost memory for nothing).
class StructuredDataReader {
  public:
    using json = nlohmann::json;
    static constexpr std::array<std::string_view, 3> MEMBERS = {"email", "contactPoint", "contact"};
    // values[i] belongs to MEMBERS[i]; it is empty when the member is missing or its last value
    // was not a string.
    std::array<std::optional<std::string>, 3> values;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(json::number_integer_t) { return scalar(); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
    bool binary(json::binary_t&) { return scalar(); }
    bool string(json::string_t& value) {
        if (depth_ == 0) {
            // Returning false from a callback makes the parser stop, which is how a document whose
            // top level is not an object is given up.
            return false;
        }
        if (depth_ == 1 && member_ >= 0) {
            values[static_cast<std::size_t>(member_)] = value;
        }
        return true;
    }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) {
        if (depth_ == 0) {
            return false;  // top level is not an object
        }
        return open();
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        if (depth_ == 1) {
            // Only keys of the top-level object change the current member, so it stays in place
            // while a nested value is read and until the next such key.
            member_ = -1;
            for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
                if (name == MEMBERS[i]) {
                    member_ = static_cast<int>(i);
                }
            }
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    static constexpr std::size_t MAX_DEPTH = 512;
    std::size_t depth_ = 0;
    int member_ = -1;

    bool scalar() {
        if (depth_ == 0) {
            return false;
        }
        if (depth_ == 1 && member_ >= 0) {
            values[static_cast<std::size_t>(member_)].reset();
        }
        return true;
    }
    bool open() {
        // An object or array as the member's value replaces an earlier string, just as a scalar
        // does.
        if (depth_ == 1 && member_ >= 0) {
            values[static_cast<std::size_t>(member_)].reset();
        }
        // The 513th open level returns false and ends the parse.
        return ++depth_ <= MAX_DEPTH;
    }
    bool close() {
        --depth_;
        return true;
    }
};

// All or nothing: a syntax error anywhere in the document discards even an address read before it.
// The values are searched in the order of MEMBERS, not in that of the document.
void append_structured_data(std::string_view source, std::vector<std::string>& out) {
    StructuredDataReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(source, &reader);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        return;
    }
    for (const auto& value : reader.values) {
        if (value) {
            append_email_matches(*value, out);
        }
    }
}

// Parsed once, at the first call. A selector that does not parse stays as an empty entry, which
// gather_email_candidates skips.
const std::vector<std::optional<SimpleSelector>>& contact_selectors() {
    static const std::vector<std::optional<SimpleSelector>> parsed = [] {
        std::vector<std::optional<SimpleSelector>> v;
        for (auto text : CONTACT_SELECTORS) {
            v.push_back(SimpleSelector::parse(text));
        }
        return v;
    }();
    return parsed;
}

// Nested contact areas make their text be searched once per area around it; past this many
// bytes searched (far beyond any real page) the remaining areas are left out.
std::size_t area_search_budget(std::size_t text_size) {
    // The floor of 4 MiB applies to texts up to 256 KiB; a text of 1 MiB gets 16 MiB.
    return std::max<std::size_t>(16 * text_size, 4u << 20);
}

}  // namespace

// ---- page ----

std::vector<std::string> gather_email_candidates(std::string_view html_text) {
    // The order of the result is a ranking, since choose_email takes the first suitable address:
    // mailto links, contact areas, meta tags, structured data, and the whole text only when those
    // give nothing. Duplicates are kept.
    HtmlDocument doc(html_text);
    const auto& selectors = contact_selectors();

    std::vector<std::string> links;
    std::vector<std::string> metas;
    std::vector<std::string> structured;
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::vector<Range> ranges;  // of elements some selector picks
    std::vector<std::vector<std::size_t>> picked(selectors.size());  // range indices per selector
    std::vector<std::size_t> open_ranges;  // per open element: its range index, or npos
    std::string text;

    // Ranges are offsets into `text`, so this depends on walk_text only appending to it and on
    // each enter being matched by one leave.
    const auto enter = [&](const GumboNode* node) {
        const GumboElement& el = node->v.element;
        if (el.tag == GUMBO_TAG_A) {
            const auto href = attribute(node, "href");
            if (href && istarts_with(*href, "mailto:")) {
                std::string_view address = href->substr(7);
                address = address.substr(0, address.find('?'));
                address = address.substr(0, address.find('&'));
                links.emplace_back(address);
            }
        } else if (el.tag == GUMBO_TAG_META) {
            const auto name = attribute(node, "name");
            if (name) {
                const std::string lowered = lower(*name);
                if (lowered.find("email") != std::string::npos ||
                    lowered.find("contact") != std::string::npos) {
                    append_email_matches(attribute(node, "content").value_or(""), metas);
                }
            }
        } else if (el.tag == GUMBO_TAG_SCRIPT) {
            const auto type = attribute(node, "type");
            if (type && *type == "application/ld+json") {
                if (const auto source = single_text_child(node)) {
                    append_structured_data(*source, structured);
                }
            }
        }
        // An element gets one range at most, however many selectors pick it; the selectors share
        // its index.
        std::size_t index = std::string::npos;
        for (std::size_t s = 0; s < selectors.size(); ++s) {
            if (selectors[s] && selectors[s]->matches(node)) {
                if (index == std::string::npos) {
                    index = ranges.size();
                    // The end is provisional until leave() sets it, once the element's text has
                    // been added.
                    ranges.push_back({text.size(), text.size()});
                }
                picked[s].push_back(index);
            }
        }
        // Pushed even when no selector matched, so that the stack has one item per open element
        // and leave() pops the right one.
        open_ranges.push_back(index);
    };
    const auto leave = [&](const GumboNode*) {
        const std::size_t index = open_ranges.back();
        open_ranges.pop_back();
        if (index != std::string::npos) {
            ranges[index].end = text.size();
        }
    };
    walk_text(doc.document(), text, enter, leave);

    std::vector<std::string> candidates = std::move(links);

    // Only text with an "@" in it can hold an address: skip the other areas without a look.
    std::vector<std::size_t> at_signs;
    for (std::size_t i = text.find('@'); i != std::string::npos; i = text.find('@', i + 1)) {
        at_signs.push_back(i);
    }
    const std::string_view view(text);
    std::size_t budget = area_search_budget(text.size());
    // Goes selector by selector and in document order within each, so an area picked by an earlier
    // selector ranks above one that comes first on the page.
    for (const auto& areas : picked) {
        for (const std::size_t index : areas) {
            const Range r = ranges[index];
            // Finds the first "@" at or after the area's start. With "@" at 40 and 120, an area
            // from 50 to 100 finds 120, which lies beyond its end, and is skipped.
            const auto at = std::lower_bound(at_signs.begin(), at_signs.end(), r.begin);
            if (at == at_signs.end() || *at >= r.end) {
                continue;
            }
            const std::size_t length = r.end - r.begin;
            if (length > budget) {
                // The break leaves only this selector's areas. The zero budget then stops each
                // later selector at its first area with an "@", as such an area is at least one
                // byte long.
                budget = 0;
                break;
            }
            budget -= length;
            append_email_matches(view.substr(r.begin, length), candidates);
        }
    }
    candidates.insert(candidates.end(), std::make_move_iterator(metas.begin()),
                      std::make_move_iterator(metas.end()));
    candidates.insert(candidates.end(), std::make_move_iterator(structured.begin()),
                      std::make_move_iterator(structured.end()));
    // Decided before filtering: a candidate that filter_emails drops later still keeps the whole
    // text from being searched.
    if (candidates.empty()) {
        append_email_matches(view, candidates);
    }
    return candidates;
}

std::vector<std::string> filter_emails(const std::vector<std::string>& candidates) {
    std::vector<std::string> kept;
    for (const auto& candidate : candidates) {
        const std::string lowered = lower(candidate);
        // The words are looked for anywhere in the lowered address, in the local part as well as
        // the domain.
        const bool excluded = std::any_of(
            EMAIL_EXCLUDE.begin(), EMAIL_EXCLUDE.end(),
            [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
        if (excluded) {
            continue;
        }
        const std::size_t at = candidate.find('@');
        if (at == std::string::npos) {
            continue;
        }
        const std::size_t next_at = candidate.find('@', at + 1);
        // The domain is what stands between the first "@" and the second, if there is one. It
        // needs a dot, so "info@localhost" is dropped.
        const std::string_view domain = std::string_view(candidate).substr(
            at + 1, next_at == std::string::npos ? std::string::npos : next_at - at - 1);
        if (domain.find('.') != std::string_view::npos) {
            kept.push_back(candidate);
        }
    }
    return kept;
}

// Prefers the first address that is not at a free mail provider: with a free one first and a
// company's own second, the second wins. If all are free, the first is returned.
std::optional<std::string> choose_email(const std::vector<std::string>& kept) {
    for (const auto& email : kept) {
        const std::string lowered = lower(email);
        const bool free_mail = std::any_of(
            FREE_MAIL_DOMAINS.begin(), FREE_MAIL_DOMAINS.end(),
            [&](std::string_view domain) { return lowered.find(domain) != std::string::npos; });
        if (!free_mail) {
            return email;
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    return kept.front();
}

std::optional<std::string> extract_from_page(std::string_view html_text) {
    return choose_email(filter_emails(gather_email_candidates(html_text)));
}

// Does the same as extract_from_page but turns exceptions into no result, so a caller cannot tell
// a page that failed from one without an address.
std::optional<std::string> extract_from_soup(std::string_view html_text) {
    try {
        return extract_from_page(html_text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> site_root(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string scheme = lower(url.substr(0, colon));
    if ((scheme != "http" && scheme != "https") || url.substr(colon + 1, 2) != "//") {
        return std::nullopt;
    }
    const std::string_view rest = url.substr(colon + 3);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty()) {
        return std::nullopt;
    }
    // The host goes into the request URLs as it stands, so blanks and control characters are
    // refused; non-ASCII bytes pass.
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') {
            return std::nullopt;
        }
    }
    return scheme + "://" + std::string(host);
}

// ---- site ----

EmailFinder::EmailFinder(HttpClient& http, LogSink& log, NoEmailCache& cache)
    : http_(http), log_(log), cache_(cache) {}

void EmailFinder::set_timeouts(double contact_seconds, double main_seconds) {
    contact_timeout_ = contact_seconds;
    main_timeout_ = main_seconds;
}

EmailFinder::Fetched EmailFinder::fetch(const std::string& url, double timeout_seconds,
                                        long max_redirects) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", std::string(EMAIL_USER_AGENT)}};
    // The same limit is set for connecting and for reading, each on its own.
    request.connect_timeout = timeout_seconds;
    request.read_timeout = timeout_seconds;
    request.max_redirects = max_redirects;
    HttpResult result = http_.perform(request);
    return {std::move(result.response), result.error_kind, std::move(result.error)};
}

// A contact page may have failed at a redirect to another host; only when the site's own host
// does not answer is the rest of the contact pages pointless.
bool EmailFinder::host_unreachable(const std::string& contact_url) {
    return fetch(contact_url, contact_timeout_, 0).error_kind == HttpErrorKind::unreachable;
}

namespace {
constexpr long MAX_REDIRECTS = 30;

// Meant for statuses from 400 up: whatever is below 500 is called a client error. The final URL is
// preferred because redirects may have led elsewhere.
std::string status_error(const HttpResponse& response, const std::string& url) {
    const std::string kind = response.status >= 500 ? "Server Error" : "Client Error";
    return std::to_string(response.status) + " " + kind +
           " for url: " + (response.final_url.empty() ? url : response.final_url);
}
}  // namespace

std::optional<std::string> EmailFinder::extract_email_from_website(const std::string& website_url) {
    if (cache_.contains(website_url)) {
        return std::nullopt;
    }
    // Ends the search for good: the website is remembered, so later calls return nothing without
    // fetching until the cache is cleared. Only the first 100 characters of the error are logged.
    const auto fail = [&](std::string_view error) -> std::optional<std::string> {
        cache_.insert(website_url);
        log_.log("   ⚠️ Error extrayendo email de " + website_url + ": " +
                 first_chars(error, 100));
        return std::nullopt;
    };
    try {
        const auto root = site_root(website_url);
        if (!root) {
            return fail("Invalid URL '" + website_url + "': not an http or https address");
        }
        log_.log("   🔍 Buscando email en páginas de contacto...");
        bool host_answered = false;
        for (const auto path : CONTACT_PATHS) {
            const std::string url = *root + std::string(path);
            Fetched page = fetch(url, contact_timeout_, MAX_REDIRECTS);
            if (!page.response) {
                // One failed page does not end the loop by itself; the host must also fail a
                // second request without redirects. Once a contact page has answered, later
                // failures skip only their own page and cost no extra request.
                if (page.error_kind == HttpErrorKind::unreachable && !host_answered &&
                    host_unreachable(url)) {
                    break;
                }
                continue;
            }
            // Any response counts, a 404 included, since it shows that the host is there.
            host_answered = true;
            // Contact pages need exactly 200, while the main page below is read with any status
            // under 400.
            if (page.response->status != 200) {
                continue;
            }
            try {
                const auto email = extract_from_page(
                    decode_body(page.response->body, page.response->content_type));
                if (email) {
                    log_.log("   ✅ Email encontrado en " + std::string(path) + ": " + *email);
                    return email;
                }
            } catch (const std::exception&) {
                // A contact page that cannot be read is skipped like a missing one.
            }
        }

        log_.log("   🔍 Buscando email en página principal...");
        // Uses the address as given, with its path and query, not the root. It is tried even when
        // the contact pages were abandoned.
        Fetched main = fetch(website_url, main_timeout_, MAX_REDIRECTS);
        if (!main.response) {
            return fail(main.error);
        }
        if (main.response->status >= 400) {
            return fail(status_error(*main.response, website_url));
        }
        const auto email =
            extract_from_page(decode_body(main.response->body, main.response->content_type));
        if (email) {
            log_.log("   ✅ Email encontrado en página principal: " + *email);
            return email;
        }
        // A site that answered but has no address is remembered just like one that failed.
        cache_.insert(website_url);
        log_.log("   ❌ No se encontró email válido en " + website_url);
        return std::nullopt;
    } catch (const std::exception& e) {
        // Reached by exceptions from fetching, contact pages included, and from reading the main
        // page; the caller gets no result instead of an exception.
        return fail(e.what());
    }
}

}  // namespace varnelo
