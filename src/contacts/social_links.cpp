#include "contacts/social_links.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

#include "common/ascii_text.h"

namespace varnelo {
namespace {

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool ascii_alnum(char c) {
    return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test has to come first, or the subtraction would wrap round for a short s.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A link split into what the rules look at.
struct Link {
    std::string written;  // scheme, host and path as written, without query and fragment
    std::string host;     // lower case
    std::string query;
    std::vector<std::string> segments;  // of the path, "/" at either end dropped
};

std::optional<Link> split_link(std::string_view href) {
    href = trim(href);
    Link link;
    std::string_view rest;
    if (href.substr(0, 2) == "//") {
        link.written = "https:";
        rest = href.substr(2);
    } else {
        const std::size_t colon = href.find("://");
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string scheme = ascii_lower(href.substr(0, colon));
        if (scheme != "http" && scheme != "https") {
            return std::nullopt;
        }
        rest = href.substr(colon + 3);
    }
    // Whichever of ? and # comes first ends the path. A ? after the # belongs to the fragment, so
    // it starts no query.
    const std::size_t end = rest.find_first_of("?#");
    const std::string_view before_query = rest.substr(0, end);
    if (end != std::string_view::npos && rest[end] == '?') {
        const std::string_view after = rest.substr(end + 1);
        link.query = std::string(after.substr(0, after.find('#')));
    }
    const std::size_t slash = before_query.find('/');
    std::string_view host = before_query.substr(0, slash);
    // host stops at the first slash, so the @ in a path such as tiktok.com/@name does not count
    // here.
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
        return std::nullopt;  // user information: not a plain profile link
    }
    // The port goes from the host that is compared, but stays in written.
    host = host.substr(0, host.find(':'));
    link.host = ascii_lower(host);
    std::string_view path =
        slash == std::string_view::npos ? std::string_view() : before_query.substr(slash);
    // Makes /name and /name/ give the same written link.
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::string_view head =
        href.substr(0, static_cast<std::size_t>(before_query.data() - href.data()));
    link.written +=
        std::string(head) + std::string(before_query.substr(0, slash)) + std::string(path);
    // A run of slashes counts as one, so a//b gives two segments. No segment is ever empty, which
    // youtube_profile() relies on when it reads the first character.
    for (std::size_t i = 0; i < path.size();) {
        while (i < path.size() && path[i] == '/') {
            ++i;
        }
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') {
            ++i;
        }
        if (i > start) {
            link.segments.emplace_back(path.substr(start, i - start));
        }
    }
    return link;
}

// "www.facebook.com", "es-es.facebook.com" and "m.facebook.com" are all facebook.com.
bool on_host(std::string_view host, std::string_view domain) {
    // The dot keeps netflix.com from passing as x.com. A host of the same length as domain is
    // either equal or fails ends_with(), so the index cannot fall below zero.
    return host == domain ||
           (ends_with(host, domain) && host[host.size() - domain.size() - 1] == '.');
}

bool name_chars(std::string_view name, std::string_view extra) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return ascii_alnum(c) || extra.find(c) != std::string_view::npos;
    });
}

std::optional<SocialNetwork> network_of(std::string_view host) {
    for (const auto& info : SOCIAL_NETWORKS) {
        if (host == info.short_host && !host.empty()) {
            return info.network;
        }
        for (const std::string_view domain : info.domains) {
            if (!domain.empty() && on_host(host, domain)) {
                return info.network;
            }
        }
    }
    return std::nullopt;
}

// Expects written to hold the link without its query and adds to it only for a profile.php link;
// the other forms leave it as it is.
bool facebook_profile(const Link& link, std::string& written) {
    const auto& s = link.segments;
    if (s.empty()) {
        return false;
    }
    const std::string first = ascii_lower(s[0]);
    if (first == "profile.php") {
        // The number is the profile: keep it, and only it, from the query.
        const std::string& q = link.query;
        // The key must open the query or follow an &, so fbid=42 does not match. In ref=x&id=42,
        // at is 5, id= is found at 6 and the digits start at 9, which adds ?id=42 to the link.
        const std::size_t at = q.rfind("id=", 0) == 0 ? 0 : q.find("&id=");
        if (s.size() != 1 || at == std::string::npos) {
            return false;
        }
        const std::size_t start = q.find("id=", at) + 3;
        std::size_t end = start;
        while (end < q.size() && ascii_digit(q[end])) {
            ++end;
        }
        // No digits after id= means there is no profile to point at.
        if (end == start) {
            return false;
        }
        written += "?id=" + q.substr(start, end - start);
        return true;
    }
    // These words only introduce a profile, so something must follow them: /pages/name/42 passes
    // and /pages does not.
    if (one_of(first, {"pages", "people", "pg"})) {
        return s.size() >= 2;
    }
    // Otherwise the name must stand alone: /name/photos is refused, and so is a script page such
    // as story.php.
    if (s.size() != 1 || first.find(".php") != std::string::npos) {
        return false;
    }
    // Words that stand where a name would but lead to the site's own pages. They are compared with
    // the lowered segment, so new entries must be in lower case.
    return !one_of(
        first,
        {"sharer",     "share",    "dialog",      "plugins",       "tr",       "login",   "privacy",
         "policies",   "policy",   "help",        "legal",         "watch",    "events",  "groups",
         "hashtag",    "photo",    "marketplace", "gaming",        "business", "ads",     "home",
         "search",     "settings", "messages",    "notifications", "reel",     "stories", "story",
         "watchparty", "l",        "about",       "terms",         "cookies"});
}

bool instagram_profile(const Link& link) {
    const auto& s = link.segments;
    // A post such as /p/CODE already fails for having two segments; the list catches such words
    // standing alone.
    return s.size() == 1 && name_chars(s[0], "._") &&
           !one_of(ascii_lower(s[0]), {"p", "reel", "reels", "explore", "accounts", "stories", "tv",
                                       "direct", "about", "legal", "developer", "web"});
}

bool linkedin_profile(const Link& link) {
    const auto& s = link.segments;
    // Exactly the kind and the name: /company/name passes, while /company and /company/name/jobs
    // do not.
    return s.size() == 2 && one_of(ascii_lower(s[0]), {"company", "in", "school", "showcase"});
}

bool tiktok_profile(const Link& link) {
    const auto& s = link.segments;
    // The size test refuses a lone @. A video link, /@name/video/1, fails because it has three
    // segments.
    return s.size() == 1 && s[0].size() > 1 && s[0][0] == '@' &&
           name_chars(std::string_view(s[0]).substr(1), "._");
}

bool youtube_profile(const Link& link) {
    const auto& s = link.segments;
    if (s.empty()) {
        return false;
    }
    const std::string first = ascii_lower(s[0]);
    // These prefixes need exactly one segment after them, so /channel/ID passes and
    // /channel/ID/videos does not. Lowering first leaves the ID's own letter case untouched in the
    // written link.
    if (one_of(first, {"channel", "c", "user"})) {
        return s.size() == 2;
    }
    if (s.size() != 1) {
        return false;
    }
    // Anything after the @ is accepted; the character test below applies only to names without it.
    if (first[0] == '@') {
        return first.size() > 1;
    }
    // An old custom address: youtube.com/NAME.
    return name_chars(first, "-_.") && !one_of(first, {"watch",
                                                       "embed",
                                                       "shorts",
                                                       "playlist",
                                                       "results",
                                                       "feed",
                                                       "redirect",
                                                       "share",
                                                       "live",
                                                       "t",
                                                       "hashtag",
                                                       "premium",
                                                       "kids",
                                                       "about",
                                                       "gaming",
                                                       "music",
                                                       "account",
                                                       "signin",
                                                       "logout",
                                                       "upload",
                                                       "howyoutubeworks",
                                                       "creators",
                                                       "ads",
                                                       "trends",
                                                       "yt",
                                                       "attribution_link"});
}

bool x_profile(const Link& link) {
    const auto& s = link.segments;
    // User names on X have at most 15 characters, all letters, digits or underscores, so a longer
    // segment cannot be one.
    return s.size() == 1 && name_chars(s[0], "_") && s[0].size() <= 15 &&
           !one_of(ascii_lower(s[0]),
                   {"intent", "share", "home", "search", "hashtag", "i", "explore", "messages",
                    "notifications", "settings", "login", "signup", "tos", "privacy", "compose"});
}

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both characters must exist and be hex digits, which also keeps stoi from throwing: %2B34
        // becomes +34, while a % without two such digits is copied as it stands. The casts are
        // needed because isxdigit is undefined for negative values.
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The value of `name` in a query ("phone=34612345678&text=Hola"), or absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    // Only the key is lowered, so name must be passed in lower case. Pairs without = are passed
    // over, and the first match wins even if its value is empty.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && ascii_lower(pair.substr(0, eq)) == name) {
            return percent_decoded(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Brings a written number to + and digits, or gives nothing. Usual separators are dropped, but a
// letter or other sign refuses the whole text: 0034 612-345-678 loses its 00 and becomes
// +34612345678.
std::optional<std::string> e164(std::string_view written) {
    std::string digits;
    for (const char c : written) {
        if (ascii_digit(c)) {
            digits += c;
        } else if (c != '+' && c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') {
            return std::nullopt;
        }
    }
    if (digits.rfind("00", 0) == 0) {
        digits.erase(0, 2);
    }
    // Nine digits starting with 6 to 9 are read as a Spanish number without its country code, so
    // 612345678 becomes 34612345678. This must come before the length check, which would accept
    // the nine digits as they are.
    if (digits.size() == 9 && digits[0] >= '6' && digits[0] <= '9') {
        digits.insert(0, "34");
    }
    // E.164 allows at most 15 digits, and no country code starts with 0. The length test comes
    // first, so digits[0] is not read from an empty string.
    if (digits.size() < 8 || digits.size() > 15 || digits[0] == '0') {
        return std::nullopt;
    }
    return "+" + digits;
}

}  // namespace

std::optional<SocialProfile> social_profile(std::string_view href) {
    const auto link = split_link(href);
    if (!link) {
        return std::nullopt;
    }
    const auto network = network_of(link->host);
    if (!network) {
        return std::nullopt;
    }
    // A copy, because facebook_profile() may add the profile number to it while link stays
    // constant.
    std::string written = link->written;
    bool profile = false;
    switch (*network) {
        case SocialNetwork::facebook:
            profile = facebook_profile(*link, written);
            break;
        case SocialNetwork::instagram:
            profile = instagram_profile(*link);
            break;
        case SocialNetwork::linkedin:
            profile = linkedin_profile(*link);
            break;
        case SocialNetwork::tiktok:
            profile = tiktok_profile(*link);
            break;
        case SocialNetwork::youtube:
            profile = youtube_profile(*link);
            break;
        case SocialNetwork::x:
            profile = x_profile(*link);
            break;
    }
    if (!profile) {
        return std::nullopt;
    }
    return SocialProfile{*network, std::move(written)};
}

std::optional<std::string> whatsapp_number(std::string_view href) {
    href = trim(href);
    const std::string lowered = ascii_lower(href);
    // Has to come before split_link(), which turns down schemes other than http and https.
    if (lowered.rfind("whatsapp://", 0) == 0) {
        const std::size_t q = href.find('?');
        // The prefix is 11 characters long, so the action starts at 11. Only send with a query can
        // name a phone.
        if (lowered.compare(11, 4, "send") != 0 || q == std::string_view::npos) {
            return std::nullopt;
        }
        const auto phone = query_value(href.substr(q + 1), "phone");
        return phone ? e164(*phone) : std::nullopt;
    }
    const auto link = split_link(href);
    if (!link) {
        return std::nullopt;
    }
    if (link->host == "wa.me" || link->host == "www.wa.me") {
        if (link->segments.size() != 1) {
            return std::nullopt;  // wa.me/message/CODE and the like carry no number
        }
        // The number is the path itself and may be escaped: wa.me/%2B34612345678 gives
        // +34612345678.
        return e164(percent_decoded(link->segments[0]));
    }
    // On these hosts the number is in the query, and only under /send; a link there without a
    // phone value, such as one that just shares a text, gives nothing.
    if (on_host(link->host, "whatsapp.com") &&
        (link->host == "api.whatsapp.com" || link->host == "web.whatsapp.com" ||
         link->host == "www.whatsapp.com") &&
        !link->segments.empty() && ascii_lower(link->segments[0]) == "send") {
        const auto phone = query_value(link->query, "phone");
        return phone ? e164(*phone) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace varnelo
