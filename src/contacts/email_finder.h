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
#include "http/http_client.h"

namespace varnelo {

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

// When neither the contact pages nor the main page show an address, this many links of the main
// page are followed, chosen by these words in their path or text (best first; letter case and
// accents ignored; "-" and "_" read as blanks).
inline constexpr std::size_t MAX_CONTACT_LINKS = 5;
inline constexpr std::array<std::string_view, 11> CONTACT_LINK_WORDS = {
    "contact",    "contacto",  "contactar",     "contacta",       "aviso legal", "legal",
    "privacidad", "impressum", "quienes somos", "sobre nosotros", "about",
};

// Web-site addresses, exactly as received, where a lookup found no address or failed.
// Shared by the worker (reads, inserts) and Restart (clears).
class NoEmailCache {
  public:
    bool contains(const std::string& website) const;
    void insert(const std::string& website);
    void clear();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> sites_;
};

// What one run has learned about web sites: the address found on each, so that the branches
// of a chain cost one search, and which sites a lookup is busy with, so that two lookups never
// fetch one site at the same time. Safe to share between threads.
class RunEmailCache {
  public:
    // An address found on a contact page holds for every address of that site root; one found
    // on the main page (or a page it links to) only for that web-site address.
    std::optional<std::string> find(const std::string& root, const std::string& website) const;
    void remember_for_root(const std::string& root, const std::string& email);
    void remember_for_website(const std::string& website, const std::string& email);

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
    std::unordered_set<std::string> busy_;
};

// Looks for a contact address on a business's web site: the usual contact pages at the root
// of its host first, then the address itself, then the pages it links to that look like
// contact or legal pages. One finder per thread (its HTTP client is not shared); finders of
// one run share both caches. A stop requested on the HTTP client ends a lookup between two
// requests or during one; the lookup then gives none, logs nothing more and remembers nothing.
class EmailFinder {
  public:
    // Without a run cache the finder keeps its own, which lives as long as the finder.
    EmailFinder(HttpClient& http, LogSink& log, NoEmailCache& cache,
                RunEmailCache* run_cache = nullptr);

    // `place` goes between the indentation and the text of each line this lookup logs, so
    // lines of lookups that overlap say which place they are about ("" for none).
    std::optional<std::string> extract_email_from_website(const std::string& website_url,
                                                          std::string_view place = {});

    // Time limits, in seconds, of a contact page and of the main page (8 and 12).
    void set_timeouts(double contact_seconds, double main_seconds);

  private:
    struct Fetched {
        std::optional<HttpResponse> response;
        HttpErrorKind error_kind = HttpErrorKind::none;
        std::string error;
    };
    struct Lookup;
    struct PageResult {
        std::optional<std::string> email;
        HttpErrorKind failure = HttpErrorKind::none;  // none once the server answered
    };
    Fetched fetch(const std::string& url, double timeout_seconds, long max_redirects);
    bool host_unreachable(const std::string& contact_url);
    std::optional<std::string> search(const Lookup& lookup);
    PageResult read_contact_page(const std::string& url);
    void say(const Lookup& lookup, std::string_view text);
    // Remembers the site as having no address and logs why.
    std::optional<std::string> give_up(const Lookup& lookup, std::string_view error);

    HttpClient& http_;
    LogSink& log_;
    NoEmailCache& cache_;
    std::unique_ptr<RunEmailCache> own_run_cache_;
    RunEmailCache& run_cache_;
    double contact_timeout_ = 8.0;
    double main_timeout_ = 12.0;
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

// Up to MAX_CONTACT_LINKS absolute addresses of links on the host of `page_url` (or of
// `site_url`) whose path or text holds a contact word: by the word's rank, then document order;
// each address once, none of `skip`.
std::vector<std::string> contact_links(const PageLinks& links, const std::string& page_url,
                                       const std::string& site_url,
                                       const std::vector<std::string>& skip);

// The first kept candidate not at a free mail service, else the first kept one.
std::optional<std::string> choose_email(const std::vector<std::string>& kept);

// "scheme://host[:port]" of an http or https address, or absent.
std::optional<std::string> site_root(std::string_view url);

}  // namespace varnelo
