#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/log_sink.h"
#include "contacts/mail_domain.h"
#include "contacts/page_cache.h"
#include "contacts/social_links.h"
#include "contacts/tax_id.h"
#include "http/http_client.h"

namespace varnelo {

class NoEmailCache;

inline constexpr std::string_view EMAIL_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

inline constexpr std::array<std::string_view, 20> CONTACT_PATHS = {
    "/contact",        "/contacto",      "/contact-us",  "/contactenos",  "/en/contact",
    "/contact.html",   "/contacto.html", "/contact.php", "/contacto.php", "/about",
    "/sobre-nosotros", "/about-us",      "/acerca-de",   "/info",         "/informacion",
    "/information",    "/team",          "/equipo",      "/staff",        "/personal",
};

inline constexpr std::array<std::string_view, 16> CONTACT_SELECTORS = {
    "footer",           ".footer", "#footer",        ".contact",   "#contact", ".contact-info",
    ".contact-details", ".email",  ".email-address", ".mail",      ".info",    ".information",
    ".datos-contacto",  "address", ".address",       ".direccion",
};

inline constexpr std::array<std::string_view, 10> EMAIL_EXCLUDE = {
    "noreply",     "no-reply", "donotreply", "example.com", "test.com",
    "placeholder", "yourname", "youremail",  "sample",      "demo",
};

inline constexpr std::array<std::string_view, 4> FREE_MAIL_DOMAINS = {"gmail.com", "yahoo.com",
                                                                      "hotmail.com", "outlook.com"};

// A "domain" ending in one of these is a file name such as "logo@2x.png", not an address.
inline constexpr std::array<std::string_view, 20> ASSET_EXTENSIONS = {
    "png",  "jpg", "jpeg", "gif",  "svg",   "webp", "avif", "ico", "bmp", "tif",
    "tiff", "css", "js",   "woff", "woff2", "ttf",  "otf",  "eot", "mp4", "webm",
};

// Longest address and local part that mail systems accept.
inline constexpr std::size_t MAX_EMAIL_LENGTH = 254;
inline constexpr std::size_t MAX_LOCAL_PART_LENGTH = 64;

// Past the contact pages and the main page, up to this many more pages of a site are read:
// same-host links of those pages chosen by these words in their path or text (letter case and
// accents ignored; "-" and "_" read as blanks), legal notices first, then contact pages, then
// privacy pages, then about pages; within one kind, in the order the links were found.
inline constexpr std::size_t MAX_EXTRA_PAGES = 8;

struct ContactLinkWord {
    std::string_view word;
    std::size_t rank;  // lower is read first
};
inline constexpr std::array<ContactLinkWord, 9> CONTACT_LINK_WORDS = {{
    {"aviso legal", 0},
    {"legal", 0},
    {"impressum", 0},
    {"contact", 1},  // also "contacto", "contactar", "contacta"
    {"privacidad", 2},
    {"privacy", 2},
    {"quienes somos", 3},
    {"sobre nosotros", 3},
    {"about", 3},
}};

// At most this long is spent on one site by one look-over, so that a host that takes
// connections and never answers costs seconds, not minutes, per place.
inline constexpr double SITE_TIME_LIMIT_SECONDS = 30.0;

// A link worth reading past the contact pages and the main page (see CONTACT_LINK_WORDS).
struct RankedLink {
    std::size_t rank;
    std::string url;  // absolute, without fragment
};

// What one page gives a look-over, kept instead of the page itself.
struct PageFindings {
    std::optional<std::string> email;     // the page's choice, as extract_from_page makes it
    std::vector<std::string> addresses;   // every usable address on it, each once, in order
    SocialProfiles social;                // the first profile link of each network
    std::optional<std::string> whatsapp;  // of the first WhatsApp chat link
    std::optional<TaxIdFound> tax_id;
    std::vector<RankedLink> links;  // contact-like links on the page's host, best first
};

// What a look-over found on a site.
struct ContactDetails {
    std::optional<std::string> email;
    std::vector<std::string> more_emails;  // the business's other addresses, without `email`
    SocialProfiles social;
    std::optional<std::string> whatsapp;  // E.164
    std::optional<std::string> tax_id;
    std::optional<std::string> legal_name;
    std::optional<MailDomainStatus> email_status;  // of the address's domain, when checked

    bool empty() const;
};

// What fetching one address gave.
struct PageVisit {
    HttpErrorKind failure = HttpErrorKind::none;  // none once the server answered
    std::string error;                            // the failure's description
    long status = 0;                              // final, after redirects
    std::string final_url;
    std::optional<PageFindings> findings;  // of a page below status 400 that could be parsed
    std::string parse_error;               // why a page below 400 could not be
};

// What one run has learned about web sites: the pages fetched (so that a page shared by several
// places is fetched once), the address found on each site, so that the branches of a chain cost
// one search, the sites that never answered, and which sites a lookup is busy with, so that two
// lookups never fetch one site at the same time. Safe to share between threads.
class RunEmailCache {
  public:
    // An address found on a contact page holds for every address of that site root; one found
    // on the main page (or a page it links to) only for that web-site address.
    std::optional<std::string> find(const std::string& root, const std::string& website) const;
    void remember_for_root(const std::string& root, const std::string& email);
    void remember_for_website(const std::string& website, const std::string& email);

    // A site root whose look-over had no answer at all from its host, with the error that ended
    // it: later look-overs of the run end at once with it.
    std::optional<std::string> silent(const std::string& root) const;
    void remember_silent(const std::string& root, const std::string& error);

    PageCache<PageVisit>& pages() { return pages_; }

    // Holds a site root for one lookup; a second lookup of the same root waits for the first.
    class Lease {
      public:
        Lease(RunEmailCache& cache, std::string root);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

      private:
        RunEmailCache& cache_;
        std::string root_;
    };

  private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::unordered_map<std::string, std::string> by_root_;
    std::unordered_map<std::string, std::string> by_website_;
    std::unordered_map<std::string, std::string> silent_;
    std::unordered_set<std::string> busy_;
    PageCache<PageVisit> pages_;
};

// Looks a business's web site over: the usual contact pages at the root of its host first, then
// the address itself, then the pages they link to that look like legal notices, contact or
// privacy pages. One finder per thread (its HTTP client is not shared); finders of one run share
// both caches. A stop requested on the HTTP client ends a lookup between two requests or during
// one; the lookup then gives none, logs nothing more and remembers nothing.
class EmailFinder {
  public:
    // Without a run cache the finder keeps its own, which lives as long as the finder.
    EmailFinder(HttpClient& http, LogSink& log, NoEmailCache& cache,
                RunEmailCache* run_cache = nullptr);

    // `place` goes between the indentation and the text of each line this lookup logs, so
    // lines of lookups that overlap say which place they are about ("" for none).
    std::optional<std::string> extract_email_from_website(const std::string& website_url,
                                                          std::string_view place = {});

    // One look-over for every contact member (`thorough`) or for the address alone. The address
    // is the one extract_email_from_website gives. A thorough one reads the main page and the
    // legal, contact and privacy pages it and the contact pages link to even when a contact page
    // already showed an address, and the other members come from every page read.
    ContactDetails look_over(const std::string& website_url, bool thorough,
                             std::string_view place = {});

    // Time limits, in seconds, of a contact page and of the main page (8 and 12).
    void set_timeouts(double contact_seconds, double main_seconds);
    // Time limit of one look-over of a site, in seconds (SITE_TIME_LIMIT_SECONDS).
    void set_site_time_limit(double seconds);

  private:
    struct Lookup;
    using Visit = std::shared_ptr<const PageVisit>;
    Visit visit(const std::string& url, double timeout_seconds);
    PageVisit fetch(const std::string& url, double timeout_seconds, long max_redirects);
    bool host_unreachable(const std::string& contact_url, double timeout_seconds);
    ContactDetails search(Lookup& lookup);
    ContactDetails compose(const Lookup& lookup, std::optional<std::string> email) const;
    // A contact-like page: read only when its final status is 200.
    const PageFindings* read_contact_page(Lookup& lookup, const std::string& url,
                                          double timeout_seconds);
    std::vector<std::string> extra_pages(const Lookup& lookup) const;
    double seconds_left(const Lookup& lookup) const;
    void say(const Lookup& lookup, std::string_view text);
    // Remembers the site as having no address, logs why, and gives what was found before.
    ContactDetails give_up(const Lookup& lookup, std::string_view error);

    HttpClient& http_;
    LogSink& log_;
    NoEmailCache& cache_;
    std::unique_ptr<RunEmailCache> own_run_cache_;
    RunEmailCache& run_cache_;
    double contact_timeout_ = 8.0;
    double main_timeout_ = 12.0;
    double site_time_limit_ = SITE_TIME_LIMIT_SECONDS;
};

// The address to keep from a decoded page (UTF-8): candidates from mail links, contact areas,
// meta tags and structured data, else from the whole text; filtered, and one on the business's
// own domain preferred over one at a free mail service. Absent when none is left (or the page
// is too complex to parse).
std::optional<std::string> extract_from_soup(std::string_view html_text);

// As extract_from_soup, but a page too complex to parse throws HtmlTooComplex.
std::optional<std::string> extract_from_page(std::string_view html_text);

// The candidates of a page, in the order they were gathered, before filtering.
std::vector<std::string> gather_email_candidates(std::string_view html_text);

// Keeps, in order and with duplicates, each candidate free of the excluded words whose part
// after the first "@" (up to a next "@") has a ".", that is no longer than an address can be,
// and whose domain does not end in the extension of an image, font, style, script or video.
std::vector<std::string> filter_emails(const std::vector<std::string>& candidates);

// The address of a mail link's value (after "mailto:"): cut before "?" and "&", percent-decoded,
// cut before ",", trimmed; absent unless that is one whole address by the e-mail pattern.
std::optional<std::string> mail_link_address(std::string_view value);

// A link of a page: its "href" and its text.
struct PageLink {
    std::string href;
    std::string text;
};

// The links of a page in document order, and the address its "base" element names, if any.
struct PageLinks {
    std::optional<std::string> base;
    std::vector<PageLink> links;
};
PageLinks page_links(std::string_view html_text);

// Every link on the host of `page_url` (or of `site_url`) whose path or text holds a contact
// word and that leads to a page rather than a document or an image: by the word's rank, then
// document order; each address once.
std::vector<RankedLink> ranked_contact_links(const PageLinks& links, const std::string& page_url,
                                             const std::string& site_url);

// Up to MAX_EXTRA_PAGES absolute addresses of ranked_contact_links, best first, none of `skip`.
std::vector<std::string> contact_links(const PageLinks& links, const std::string& page_url,
                                       const std::string& site_url,
                                       const std::vector<std::string>& skip);

// Reads a decoded page (UTF-8) once for all a look-over wants of it; the links are resolved
// against `page_url`, and those on its host or on that of `site_url` are kept. Throws
// HtmlTooComplex for a page too complex to parse.
PageFindings read_page(std::string_view html_text, const std::string& page_url,
                       const std::string& site_url);

// The first kept candidate not at a free mail service, else the first kept one.
std::optional<std::string> choose_email(const std::vector<std::string>& kept);

// "scheme://host[:port]" of an http or https address, or absent.
std::optional<std::string> site_root(std::string_view url);

}  // namespace varnelo
