#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/log_sink.h"
#include "engine/http_client.h"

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

// Looks for a contact address on a business's web site: the usual contact pages at the root
// of its host first, then the address itself.
class EmailFinder {
  public:
    EmailFinder(HttpClient& http, LogSink& log, NoEmailCache& cache);

    std::optional<std::string> extract_email_from_website(const std::string& website_url);

    // Time-outs of a contact page and of the main page, in seconds (8 and 12).
    void set_timeouts(double contact_seconds, double main_seconds);

  private:
    struct Fetched {
        std::optional<HttpResponse> response;
        HttpErrorKind error_kind = HttpErrorKind::none;
        std::string error;
    };
    Fetched fetch(const std::string& url, double timeout_seconds, long max_redirects);
    bool host_unreachable(const std::string& contact_url);

    HttpClient& http_;
    LogSink& log_;
    NoEmailCache& cache_;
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
// after the first "@" (up to a next "@") has a ".".
std::vector<std::string> filter_emails(const std::vector<std::string>& candidates);

// The first kept candidate not at a free mail service, else the first kept one.
std::optional<std::string> choose_email(const std::vector<std::string>& kept);

// "scheme://host[:port]" of an http or https address, or absent.
std::optional<std::string> site_root(std::string_view url);

}  // namespace varnelo
