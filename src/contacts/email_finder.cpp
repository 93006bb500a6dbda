#include "contacts/email_finder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "common/ascii_text.h"
#include "common/utf8_text.h"

#include "contacts/charset_decode.h"
#include "contacts/email_pattern.h"
#include "contacts/html_document.h"
#include "contacts/no_email_cache.h"

namespace varnelo {

std::optional<std::string> RunEmailCache::find(const std::string& root,
                                               const std::string& website) const {
    std::lock_guard lock(mutex_);
    // A contact page comes before the main page in every lookup of the root.
    if (const auto it = by_root_.find(root); it != by_root_.end()) {
        return it->second;
    }
    if (const auto it = by_website_.find(website); it != by_website_.end()) {
        return it->second;
    }
    return std::nullopt;
}

void RunEmailCache::remember_for_root(const std::string& root, const std::string& email) {
    std::lock_guard lock(mutex_);
    by_root_.emplace(root, email);
}

void RunEmailCache::remember_for_website(const std::string& website, const std::string& email) {
    std::lock_guard lock(mutex_);
    by_website_.emplace(website, email);
}

std::optional<std::string> RunEmailCache::silent(const std::string& root) const {
    std::lock_guard lock(mutex_);
    if (const auto it = silent_.find(root); it != silent_.end()) {
        return it->second;
    }
    return std::nullopt;
}

void RunEmailCache::remember_silent(const std::string& root, const std::string& error) {
    std::lock_guard lock(mutex_);
    silent_.emplace(root, error);
}

RunEmailCache::Lease::Lease(RunEmailCache& cache, std::string root)
    : cache_(cache), root_(std::move(root)) {
    std::unique_lock lock(cache_.mutex_);
    cache_.released_.wait(lock, [this] { return cache_.busy_.count(root_) == 0; });
    cache_.busy_.insert(root_);
}

RunEmailCache::Lease::~Lease() {
    {
        std::lock_guard lock(cache_.mutex_);
        cache_.busy_.erase(root_);
    }
    cache_.released_.notify_all();
}

namespace {

// ASCII case is enough here: no non-ASCII capital lowers to a letter of the words that are
// looked for.
bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        const char l = ascii_lower(c);
        return (l >= 'a' && l <= 'f') ? l - 'a' + 10 : -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Text as the contact words are looked for in it: lower case, accents off the Latin letters,
// and the marks that join words in paths ("-", "_", "/", ...) read as single blanks.
std::string fold_for_words(std::string_view s) {
    // U+00C0 to U+00FF without their accents; 0 keeps the letter as it is.
    static constexpr char LATIN1[] =
        "aaaaaa\0ceeeeiiii\0nooooo\0ouuuuy\0\0"
        "aaaaaa\0ceeeeiiii\0nooooo\0ouuuuy\0y";
    std::string out;
    const auto blank = [&] {
        if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0xC3 && i + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0xBF && LATIN1[next - 0x80] != '\0') {
                out += LATIN1[next - 0x80];
                ++i;
                continue;
            }
        }
        if (ascii_space(static_cast<char>(c)) || c == '-' || c == '_' || c == '+' || c == '/' ||
            c == '.') {
            blank();
        } else {
            out += ascii_lower(static_cast<char>(c));
        }
    }
    return out;
}

bool asset_name(std::string_view candidate) {
    const std::size_t at = candidate.rfind('@');
    if (at == std::string_view::npos) {
        return false;
    }
    const std::string domain = ascii_lower(candidate.substr(at + 1));
    return std::any_of(ASSET_EXTENSIONS.begin(), ASSET_EXTENSIONS.end(), [&](std::string_view ext) {
        return domain.size() > ext.size() &&
               domain.compare(domain.size() - ext.size(), ext.size(), ext) == 0 &&
               domain[domain.size() - ext.size() - 1] == '.';
    });
}

bool too_long(std::string_view candidate) {
    const std::size_t length = is_valid_utf8(candidate) ? utf8_length(candidate) : candidate.size();
    const std::size_t local = candidate.find('@');
    const std::size_t local_length =
        local == std::string_view::npos
            ? length
            : (is_valid_utf8(candidate.substr(0, local)) ? utf8_length(candidate.substr(0, local))
                                                         : local);
    return length > MAX_EMAIL_LENGTH || local_length > MAX_LOCAL_PART_LENGTH;
}

// The first `count` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < s.size() && chars < count; ++chars) {
        ++i;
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
    std::array<std::optional<std::string>, 3> values;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(json::number_integer_t) { return scalar(); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
    bool binary(json::binary_t&) { return scalar(); }
    bool string(json::string_t& value) {
        if (depth_ == 0) {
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
        if (depth_ == 1 && member_ >= 0) {
            values[static_cast<std::size_t>(member_)].reset();
        }
        return ++depth_ <= MAX_DEPTH;
    }
    bool close() {
        --depth_;
        return true;
    }
};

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
    return std::max<std::size_t>(16 * text_size, 4u << 20);
}

// Addresses elements hold in their markup, by where they were found.
struct MarkupAddresses {
    std::vector<std::string> links;
    std::vector<std::string> metas;
    std::vector<std::string> structured;
};

// The address of a mail link, plain or hidden behind the e-mail protection link.
std::optional<std::string> link_address(const GumboNode* node) {
    const auto href = attribute(node, "href");
    if (!href) {
        return std::nullopt;
    }
    if (istarts_with(*href, "mailto:")) {
        return mail_link_address(href->substr(7));
    }
    static constexpr std::string_view PROTECTED = "/cdn-cgi/l/email-protection#";
    const std::size_t at = href->find(PROTECTED);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto decoded = decode_protected_address(href->substr(at + PROTECTED.size()));
    if (!decoded) {
        return std::nullopt;
    }
    const std::string_view value = *decoded;
    return mail_link_address(istarts_with(value, "mailto:") ? value.substr(7) : value);
}

void read_markup(const GumboNode* node, MarkupAddresses& found) {
    const GumboElement& el = node->v.element;
    if (el.tag == GUMBO_TAG_A) {
        if (auto address = link_address(node)) {
            found.links.push_back(std::move(*address));
        }
    } else if (el.tag == GUMBO_TAG_META) {
        const auto name = attribute(node, "name");
        if (name) {
            const std::string lowered = ascii_lower(*name);
            if (lowered.find("email") != std::string::npos ||
                lowered.find("contact") != std::string::npos) {
                append_email_matches(attribute(node, "content").value_or(""), found.metas);
            }
        }
    } else if (el.tag == GUMBO_TAG_SCRIPT) {
        const auto type = attribute(node, "type");
        if (type && *type == "application/ld+json") {
            if (const auto source = single_text_child(node)) {
                append_structured_data(*source, found.structured);
            }
        }
    }
}

// The stretches of the page's text that lie inside elements a contact selector picks.
class ContactAreas {
  public:
    explicit ContactAreas(const std::vector<std::optional<SimpleSelector>>& selectors)
        : selectors_(selectors), picked_(selectors.size()) {}

    // An element opens with `text_size` bytes of text before it.
    void enter(const GumboNode* node, std::size_t text_size) {
        std::size_t index = std::string::npos;
        for (std::size_t s = 0; s < selectors_.size(); ++s) {
            if (selectors_[s] && selectors_[s]->matches(node)) {
                if (index == std::string::npos) {
                    index = ranges_.size();
                    ranges_.push_back({text_size, text_size});
                }
                picked_[s].push_back(index);
            }
        }
        open_ranges_.push_back(index);
    }

    void leave(std::size_t text_size) {
        const std::size_t index = open_ranges_.back();
        open_ranges_.pop_back();
        if (index != std::string::npos) {
            ranges_[index].end = text_size;
        }
    }

    // Appends the addresses in the areas, selector by selector, within the search budget.
    void search(std::string_view text, std::vector<std::string>& out) const {
        // Only text with an "@" in it can hold an address: skip the other areas without a look.
        std::vector<std::size_t> at_signs;
        for (std::size_t i = text.find('@'); i != std::string::npos; i = text.find('@', i + 1)) {
            at_signs.push_back(i);
        }
        std::size_t budget = area_search_budget(text.size());
        for (const auto& areas : picked_) {
            for (const std::size_t index : areas) {
                const Range r = ranges_[index];
                const auto at = std::lower_bound(at_signs.begin(), at_signs.end(), r.begin);
                if (at == at_signs.end() || *at >= r.end) {
                    continue;
                }
                const std::size_t length = r.end - r.begin;
                if (length > budget) {
                    budget = 0;
                    break;
                }
                budget -= length;
                append_email_matches(text.substr(r.begin, length), out);
            }
        }
    }

  private:
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    const std::vector<std::optional<SimpleSelector>>& selectors_;
    std::vector<Range> ranges_;                     // of elements some selector picks
    std::vector<std::vector<std::size_t>> picked_;  // range indices per selector
    std::vector<std::size_t> open_ranges_;          // per open element: its range index, or npos
};

// The links of a page as the walk meets them: an "a" element's text is what the walk appends
// between its start and its end.
class LinkCollector {
  public:
    explicit LinkCollector(PageLinks& out) : out_(out) {}

    void enter(const GumboNode* node, std::size_t text_size) {
        const GumboTag tag = node->v.element.tag;
        const auto href =
            (tag == GUMBO_TAG_A || tag == GUMBO_TAG_BASE) ? attribute(node, "href") : std::nullopt;
        if (tag == GUMBO_TAG_BASE && href && !out_.base) {
            out_.base = std::string(*href);
        }
        const bool link = tag == GUMBO_TAG_A && href.has_value();
        if (link) {
            open_links_.emplace_back(out_.links.size(), text_size);
            out_.links.push_back({std::string(*href), {}});
        }
        is_link_.push_back(link);
    }

    void leave(const std::string& text) {
        if (is_link_.back()) {
            const auto [index, start] = open_links_.back();
            open_links_.pop_back();
            out_.links[index].text = text.substr(start);
        }
        is_link_.pop_back();
    }

  private:
    PageLinks& out_;
    std::vector<std::pair<std::size_t, std::size_t>> open_links_;  // link index, text start
    std::vector<bool> is_link_;                                    // per open element
};

// An address never runs from one element's text into the next one's: a line break stands
// between them, while the text of one text node is read as it is.
void mark_element_boundary(std::string& text) {
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
}

// What one walk over a page gathers.
struct PageScan {
    std::vector<std::string> candidates;  // in the order extract_from_soup gathers them
    std::vector<std::string> addresses;   // from mail links, the whole text, metas, structured data
    PageLinks links;
    std::string text;  // elements parted by line breaks
};

// `every_address`: also every address of the page and its text, which only a look-over for every
// member needs.
PageScan scan_page(std::string_view html_text, bool every_address) {
    HtmlDocument doc(html_text);
    PageScan scan;
    MarkupAddresses markup;
    ContactAreas areas(contact_selectors());
    LinkCollector links(scan.links);
    std::string text;
    walk_text(
        doc.document(), text,
        [&](const GumboNode* node) {
            mark_element_boundary(text);
            read_markup(node, markup);
            areas.enter(node, text.size());
            links.enter(node, text.size());
        },
        [&](const GumboNode*) {
            areas.leave(text.size());
            links.leave(text);
            mark_element_boundary(text);
        });

    scan.candidates = markup.links;
    areas.search(text, scan.candidates);
    scan.candidates.insert(scan.candidates.end(), markup.metas.begin(), markup.metas.end());
    scan.candidates.insert(scan.candidates.end(), markup.structured.begin(),
                           markup.structured.end());
    const bool nothing_marked = scan.candidates.empty();
    if (nothing_marked) {
        append_email_matches(text, scan.candidates);
    }
    if (!every_address) {
        return scan;
    }
    scan.addresses = std::move(markup.links);
    if (nothing_marked) {
        scan.addresses = scan.candidates;  // the whole text's matches, as above
    } else {
        append_email_matches(text, scan.addresses);
    }
    scan.addresses.insert(scan.addresses.end(), std::make_move_iterator(markup.metas.begin()),
                          std::make_move_iterator(markup.metas.end()));
    scan.addresses.insert(scan.addresses.end(), std::make_move_iterator(markup.structured.begin()),
                          std::make_move_iterator(markup.structured.end()));
    scan.text = std::move(text);
    return scan;
}

// Documents, images and archives are not pages to read.
bool document_path(std::string_view path) {
    static constexpr std::array<std::string_view, 9> EXTENSIONS = {
        ".pdf", ".doc", ".docx", ".jpg", ".jpeg", ".png", ".gif", ".zip", ".odt"};
    const std::string lowered = ascii_lower(path);
    return std::any_of(EXTENSIONS.begin(), EXTENSIONS.end(), [&](std::string_view ext) {
        return lowered.size() >= ext.size() &&
               lowered.compare(lowered.size() - ext.size(), ext.size(), ext) == 0;
    });
}

}  // namespace

// ---- page ----

std::vector<std::string> gather_email_candidates(std::string_view html_text) {
    return scan_page(html_text, false).candidates;
}

std::vector<std::string> filter_emails(const std::vector<std::string>& candidates) {
    std::vector<std::string> kept;
    for (const auto& candidate : candidates) {
        const std::string lowered = ascii_lower(candidate);
        const bool excluded = std::any_of(
            EMAIL_EXCLUDE.begin(), EMAIL_EXCLUDE.end(),
            [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
        if (excluded || too_long(candidate) || asset_name(candidate)) {
            continue;
        }
        const std::size_t at = candidate.find('@');
        if (at == std::string::npos) {
            continue;
        }
        const std::size_t next_at = candidate.find('@', at + 1);
        const std::string_view domain = std::string_view(candidate).substr(
            at + 1, next_at == std::string::npos ? std::string::npos : next_at - at - 1);
        if (domain.find('.') != std::string_view::npos) {
            kept.push_back(candidate);
        }
    }
    return kept;
}

std::optional<std::string> mail_link_address(std::string_view value) {
    value = value.substr(0, value.find('?'));
    value = value.substr(0, value.find('&'));
    if (value.size() > 3 * MAX_EMAIL_LENGTH) {
        return std::nullopt;  // too long even if every character were percent-encoded
    }
    const std::string decoded = percent_decode(value);
    std::string_view address = decoded;
    address = trim(address.substr(0, address.find(',')));
    if (address.empty() || address.size() > MAX_EMAIL_LENGTH) {
        return std::nullopt;
    }
    const auto matches = find_email_matches(address);
    if (matches.size() != 1 || matches.front() != address) {
        return std::nullopt;
    }
    return std::string(address);
}

PageLinks page_links(std::string_view html_text) {
    return scan_page(html_text, false).links;
}

std::vector<RankedLink> ranked_contact_links(const PageLinks& links, const std::string& page_url,
                                             const std::string& site_url) {
    std::string base = page_url;
    if (links.base) {
        if (auto resolved = resolve_url(page_url, *links.base)) {
            base = std::move(*resolved);
        }
    }
    std::vector<UrlParts> hosts;
    for (const auto& url : {page_url, site_url}) {
        if (auto parts = parse_url(url)) {
            hosts.push_back(std::move(*parts));
        }
    }
    const auto default_port = [](const UrlParts& u) {
        return u.port == (u.scheme == "https" ? 443 : 80);
    };
    const auto same_host = [&](const UrlParts& link) {
        return std::any_of(hosts.begin(), hosts.end(), [&](const UrlParts& h) {
            return h.host == link.host &&
                   (h.port == link.port || (default_port(h) && default_port(link)));
        });
    };

    std::vector<RankedLink> ranked;
    for (const PageLink& link : links.links) {
        const auto url = resolve_url(base, trim(link.href));
        const auto parts = url ? parse_url(*url) : std::nullopt;
        if (!parts || !same_host(*parts) || document_path(parts->path)) {
            continue;
        }
        const std::string path = fold_for_words(percent_decode(parts->path));
        const std::string text = fold_for_words(link.text);
        for (const auto& [word, rank] : CONTACT_LINK_WORDS) {
            if (path.find(word) != std::string::npos || text.find(word) != std::string::npos) {
                const bool seen = std::any_of(ranked.begin(), ranked.end(),
                                              [&](const RankedLink& r) { return r.url == *url; });
                if (!seen) {
                    ranked.push_back({rank, *url});
                }
                break;
            }
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const RankedLink& a, const RankedLink& b) { return a.rank < b.rank; });
    return ranked;
}

std::vector<std::string> contact_links(const PageLinks& links, const std::string& page_url,
                                       const std::string& site_url,
                                       const std::vector<std::string>& skip) {
    std::vector<std::string> chosen;
    for (auto& link : ranked_contact_links(links, page_url, site_url)) {
        if (chosen.size() == MAX_EXTRA_PAGES) {
            break;
        }
        if (std::find(skip.begin(), skip.end(), link.url) == skip.end()) {
            chosen.push_back(std::move(link.url));
        }
    }
    return chosen;
}

PageFindings read_page(std::string_view html_text, const std::string& page_url,
                       const std::string& site_url) {
    PageScan scan = scan_page(html_text, true);
    PageFindings found;
    found.email = choose_email(filter_emails(scan.candidates));
    for (auto& address : filter_emails(scan.addresses)) {
        const bool seen =
            std::any_of(found.addresses.begin(), found.addresses.end(),
                        [&](const std::string& a) { return ascii_iequals(a, address); });
        if (!seen) {
            found.addresses.push_back(std::move(address));
        }
    }
    for (const PageLink& link : scan.links.links) {
        if (auto profile = social_profile(link.href)) {
            auto& slot = found.social[static_cast<std::size_t>(profile->network)];
            if (!slot) {
                slot = std::move(profile->url);
            }
        } else if (!found.whatsapp) {
            found.whatsapp = whatsapp_number(link.href);
        }
    }
    found.tax_id = find_tax_id(scan.text);
    found.links = ranked_contact_links(scan.links, page_url, site_url);
    // Enough to fill the extra pages after skipping the contact pages and the main page.
    constexpr std::size_t KEPT_LINKS = MAX_EXTRA_PAGES + CONTACT_PATHS.size() + 2;
    if (found.links.size() > KEPT_LINKS) {
        found.links.resize(KEPT_LINKS);
    }
    return found;
}

std::optional<std::string> choose_email(const std::vector<std::string>& kept) {
    for (const auto& email : kept) {
        const std::string lowered = ascii_lower(email);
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
    const std::string scheme = ascii_lower(url.substr(0, colon));
    if ((scheme != "http" && scheme != "https") || url.substr(colon + 1, 2) != "//") {
        return std::nullopt;
    }
    const std::string_view rest = url.substr(colon + 3);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty()) {
        return std::nullopt;
    }
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') {
            return std::nullopt;
        }
    }
    return scheme + "://" + std::string(host);
}

// ---- site ----

namespace {
constexpr long MAX_REDIRECTS = 30;
// Less time than this gives a request no real chance of an answer.
constexpr double SHORTEST_FETCH_SECONDS = 0.1;

std::string status_error(long status, const std::string& final_url) {
    const std::string kind = status >= 500 ? "Server Error" : "Client Error";
    return std::to_string(status) + " " + kind + " for url: " + final_url;
}

// Ends a lookup that Stop interrupted: nothing is logged or remembered about the site.
struct Stopped {};

// "/aviso-legal" or "/index.php?p=contacto" of an address.
std::string path_of(const std::string& url) {
    const auto parts = parse_url(url);
    if (!parts) {
        return url;
    }
    return parts->query.empty() ? parts->path : parts->path + "?" + parts->query;
}

std::string normalized(const std::string& url) {
    return resolve_url(url, url).value_or(url);
}
}  // namespace

struct EmailFinder::Lookup {
    Lookup(const std::string& url, std::string_view place_name, bool every_member)
        : website_url(url), place(place_name), thorough(every_member) {}

    const std::string& website_url;
    std::string_view place;
    bool thorough;
    std::string root;
    std::chrono::steady_clock::time_point deadline;
    bool host_answered = false;
    std::vector<std::string> tried;  // addresses asked for, normalised
    std::vector<Visit> held;         // keeps the pages below alive
    const PageFindings* main_page = nullptr;
    std::vector<const PageFindings*> contact_pages;  // read, in the order of the paths
    std::vector<const PageFindings*> extra_pages;    // read, in the order they were
};

EmailFinder::EmailFinder(HttpClient& http, LogSink& log, NoEmailCache& cache,
                         RunEmailCache* run_cache)
    : http_(http),
      log_(log),
      cache_(cache),
      own_run_cache_(run_cache == nullptr ? std::make_unique<RunEmailCache>() : nullptr),
      run_cache_(run_cache == nullptr ? *own_run_cache_ : *run_cache) {}

void EmailFinder::set_timeouts(double contact_seconds, double main_seconds) {
    contact_timeout_ = contact_seconds;
    main_timeout_ = main_seconds;
}

void EmailFinder::set_site_time_limit(double seconds) {
    site_time_limit_ = seconds;
}

void EmailFinder::say(const Lookup& lookup, std::string_view text) {
    std::string line = "   ";
    if (!lookup.place.empty()) {
        line += lookup.place;
        if (!line.ends_with(' ')) {
            line += ' ';  // the name never runs into the line's emoji
        }
    }
    line += text;
    log_.log(line);
}

ContactDetails EmailFinder::give_up(const Lookup& lookup, std::string_view error) {
    ContactDetails found = compose(lookup, std::nullopt);
    cache_.insert(lookup.website_url, lookup.thorough && found.empty());
    say(lookup,
        "⚠️ Error extrayendo email de " + lookup.website_url + ": " + first_chars(error, 100));
    return found;
}

double EmailFinder::seconds_left(const Lookup& lookup) const {
    return std::chrono::duration<double>(lookup.deadline - std::chrono::steady_clock::now())
        .count();
}

PageVisit EmailFinder::fetch(const std::string& url, double timeout_seconds, long max_redirects) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", std::string(EMAIL_USER_AGENT)}};
    request.connect_timeout = timeout_seconds;
    request.read_timeout = timeout_seconds;
    request.total_timeout = timeout_seconds;
    request.max_redirects = max_redirects;
    // Sites move between hosts, and the browser name is all these requests carry.
    request.cross_origin_redirects = true;
    HttpResult result = http_.perform(request);
    PageVisit visit;
    visit.failure = result.error_kind;
    visit.error = std::move(result.error);
    if (result.response) {
        const HttpResponse& response = *result.response;
        visit.status = response.status;
        visit.final_url = response.final_url.empty() ? url : response.final_url;
        if (visit.status < 400) {
            try {
                visit.findings = read_page(decode_body(response.body, response.content_type),
                                           visit.final_url, url);
            } catch (const std::exception& e) {
                visit.parse_error = e.what();
            }
        }
    }
    return visit;
}

// Pages are fetched once per run, whichever lookup asks; a fetch that Stop ends is not kept.
EmailFinder::Visit EmailFinder::visit(const std::string& url, double timeout_seconds) {
    if (http_.stop_requested()) {
        throw Stopped{};
    }
    return run_cache_.pages().get(url, [&] {
        PageVisit page = fetch(url, timeout_seconds, MAX_REDIRECTS);
        if (page.failure == HttpErrorKind::stopped) {
            throw Stopped{};
        }
        return page;
    });
}

// A contact page may have failed at a redirect to another host; only when the site's own host
// does not answer is the rest of the contact pages pointless.
bool EmailFinder::host_unreachable(const std::string& contact_url, double timeout_seconds) {
    return fetch(contact_url, timeout_seconds, 0).failure == HttpErrorKind::unreachable;
}

// A contact-like page: only a final status of 200 is read, and a page that cannot be read is
// skipped like a missing one.
const PageFindings* EmailFinder::read_contact_page(Lookup& lookup, const std::string& url,
                                                   double timeout_seconds) {
    Visit page = visit(url, timeout_seconds);
    lookup.host_answered = lookup.host_answered || page->failure == HttpErrorKind::none;
    if (page->status != 200 || !page->findings) {
        lookup.held.push_back(std::move(page));
        return nullptr;
    }
    const PageFindings* found = &*page->findings;
    lookup.held.push_back(std::move(page));
    return found;
}

// The links of the main page, then those of the contact pages, best kind first.
std::vector<std::string> EmailFinder::extra_pages(const Lookup& lookup) const {
    std::vector<const RankedLink*> links;
    if (lookup.main_page != nullptr) {
        for (const auto& link : lookup.main_page->links) {
            links.push_back(&link);
        }
    }
    for (const PageFindings* page : lookup.contact_pages) {
        for (const auto& link : page->links) {
            links.push_back(&link);
        }
    }
    std::stable_sort(links.begin(), links.end(),
                     [](const RankedLink* a, const RankedLink* b) { return a->rank < b->rank; });
    std::vector<std::string> chosen;
    for (const RankedLink* link : links) {
        if (chosen.size() == MAX_EXTRA_PAGES) {
            break;
        }
        if (std::find(chosen.begin(), chosen.end(), link->url) == chosen.end() &&
            std::find(lookup.tried.begin(), lookup.tried.end(), link->url) == lookup.tried.end()) {
            chosen.push_back(link->url);
        }
    }
    return chosen;
}

std::optional<std::string> EmailFinder::extract_email_from_website(const std::string& website_url,
                                                                   std::string_view place) {
    return look_over(website_url, false, place).email;
}

ContactDetails EmailFinder::look_over(const std::string& website_url, bool thorough,
                                      std::string_view place) {
    if (cache_.contains(website_url, thorough)) {
        return {};
    }
    Lookup lookup(website_url, place, thorough);
    try {
        const auto root = site_root(website_url);
        if (!root) {
            return give_up(lookup,
                           "Invalid URL '" + website_url + "': not an http or https address");
        }
        lookup.root = *root;
        // Another lookup of this site may be under way: wait for it and use what it learned.
        const RunEmailCache::Lease lease(run_cache_, lookup.root);
        if (cache_.contains(website_url, thorough)) {
            return {};
        }
        if (const auto error = run_cache_.silent(lookup.root)) {
            return give_up(lookup, *error);
        }
        if (!thorough) {
            if (auto known = run_cache_.find(lookup.root, website_url)) {
                say(lookup, "✅ Email ya encontrado en este sitio: " + *known);
                ContactDetails details;
                details.email = std::move(known);
                return details;
            }
        }
        lookup.deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(site_time_limit_));
        return search(lookup);
    } catch (const Stopped&) {
        return {};
    } catch (const std::exception& e) {
        return give_up(lookup, e.what());
    }
}

ContactDetails EmailFinder::search(Lookup& lookup) {
    const std::string& website_url = lookup.website_url;
    std::optional<std::string> email;

    say(lookup, "🔍 Buscando email en páginas de contacto...");
    for (const auto path : CONTACT_PATHS) {
        // The contact pages never take the main page's time.
        const double limit = std::min(contact_timeout_, seconds_left(lookup) - main_timeout_);
        if (limit < SHORTEST_FETCH_SECONDS) {
            break;
        }
        const std::string url = lookup.root + std::string(path);
        lookup.tried.push_back(normalized(url));
        const bool answered_before = lookup.host_answered;
        if (const PageFindings* page = read_contact_page(lookup, url, limit)) {
            lookup.contact_pages.push_back(page);
            if (page->email) {
                say(lookup, "✅ Email encontrado en " + std::string(path) + ": " + *page->email);
                run_cache_.remember_for_root(lookup.root, *page->email);
                email = page->email;
                break;
            }
        }
        const HttpErrorKind failure = lookup.held.back()->failure;
        if (failure == HttpErrorKind::unreachable && !answered_before &&
            host_unreachable(url, limit)) {
            break;
        }
    }
    if (email && !lookup.thorough) {
        return compose(lookup, email);
    }

    if (!email) {
        say(lookup, "🔍 Buscando email en página principal...");
    }
    const Visit main = visit(website_url, std::max(std::min(main_timeout_, seconds_left(lookup)),
                                                   SHORTEST_FETCH_SECONDS));
    lookup.held.push_back(main);
    std::optional<std::string> error;
    if (main->failure != HttpErrorKind::none) {
        error = main->error;
    } else if (main->status >= 400) {
        error = status_error(main->status, main->final_url);
    } else if (!main->findings) {
        error = main->parse_error;
    }
    if (error && !email) {
        // A host that never answered costs one look-over per run, not one per place.
        if (!lookup.host_answered && main->failure != HttpErrorKind::none) {
            run_cache_.remember_silent(lookup.root, *error);
        }
        return give_up(lookup, *error);
    }
    lookup.tried.push_back(normalized(website_url));
    if (!error) {
        lookup.main_page = &*main->findings;
        lookup.tried.push_back(normalized(main->final_url));
        if (!email && main->findings->email) {
            say(lookup, "✅ Email encontrado en página principal: " + *main->findings->email);
            run_cache_.remember_for_website(website_url, *main->findings->email);
            email = main->findings->email;
            if (!lookup.thorough) {
                return compose(lookup, email);
            }
        }
    }

    // Legal notices, contact and privacy pages at paths of the site's own choosing.
    for (const auto& url : extra_pages(lookup)) {
        const double limit = std::min(contact_timeout_, seconds_left(lookup));
        if (limit < SHORTEST_FETCH_SECONDS) {
            break;
        }
        const PageFindings* page = read_contact_page(lookup, url, limit);
        if (page == nullptr) {
            continue;
        }
        lookup.extra_pages.push_back(page);
        if (!email && page->email) {
            say(lookup, "✅ Email encontrado en " + path_of(url) + ": " + *page->email);
            run_cache_.remember_for_website(website_url, *page->email);
            email = page->email;
            if (!lookup.thorough) {
                return compose(lookup, email);
            }
        }
    }

    ContactDetails details = compose(lookup, email);
    if (!email) {
        cache_.insert(website_url, lookup.thorough && details.empty());
        say(lookup, "❌ No se encontró email válido en " + website_url);
    }
    return details;
}

namespace {

// "www.casa.es" and "casa.es", "tienda.casa.es" and "casa.es" are one business's domains.
bool same_domain(std::string_view a, std::string_view b) {
    const auto under = [](std::string_view sub, std::string_view domain) {
        return sub.size() > domain.size() + 1 && sub.substr(sub.size() - domain.size()) == domain &&
               sub[sub.size() - domain.size() - 1] == '.';
    };
    return !a.empty() && !b.empty() && (a == b || under(a, b) || under(b, a));
}

std::string domain_of(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : ascii_lower(address.substr(at + 1));
}

}  // namespace

// The other members come from every page read: the contact pages, the main page, the others.
ContactDetails EmailFinder::compose(const Lookup& lookup, std::optional<std::string> email) const {
    ContactDetails details;
    details.email = std::move(email);
    if (!lookup.thorough) {
        return details;
    }
    std::vector<const PageFindings*> pages = lookup.contact_pages;
    if (lookup.main_page != nullptr) {
        pages.push_back(lookup.main_page);
    }
    pages.insert(pages.end(), lookup.extra_pages.begin(), lookup.extra_pages.end());

    // An address of the business is at its site's domain, at its e-mail's, or at a free mail
    // service; an agency's, a supplier's or a public body's is someone else's.
    const auto site = parse_url(lookup.website_url);
    std::string host = site ? site->host : std::string();
    if (host.rfind("www.", 0) == 0) {
        host.erase(0, 4);
    }
    const std::string email_domain = details.email ? domain_of(*details.email) : std::string();
    const auto of_business = [&](const std::string& address) {
        const std::string domain = domain_of(address);
        return same_domain(domain, host) || same_domain(domain, email_domain) ||
               std::any_of(FREE_MAIL_DOMAINS.begin(), FREE_MAIL_DOMAINS.end(),
                           [&](std::string_view free) { return domain == free; });
    };
    const auto listed = [&](const std::string& address) {
        return (details.email && ascii_iequals(*details.email, address)) ||
               std::any_of(details.more_emails.begin(), details.more_emails.end(),
                           [&](const std::string& a) { return ascii_iequals(a, address); });
    };

    for (const PageFindings* page : pages) {
        for (const auto& address : page->addresses) {
            if (!listed(address) && of_business(address)) {
                details.more_emails.push_back(address);
            }
        }
        for (std::size_t n = 0; n < SOCIAL_NETWORK_COUNT; ++n) {
            if (!details.social[n]) {
                details.social[n] = page->social[n];
            }
        }
        if (!details.whatsapp) {
            details.whatsapp = page->whatsapp;
        }
        if (page->tax_id) {
            if (!details.tax_id) {
                details.tax_id = page->tax_id->id;
                details.legal_name = page->tax_id->legal_name;
            } else if (!details.legal_name && *details.tax_id == page->tax_id->id) {
                details.legal_name = page->tax_id->legal_name;
            }
        }
    }
    return details;
}

bool ContactDetails::empty() const {
    return !email && more_emails.empty() && !whatsapp && !tax_id && !legal_name &&
           std::none_of(social.begin(), social.end(),
                        [](const std::optional<std::string>& s) { return s.has_value(); });
}

}  // namespace varnelo
