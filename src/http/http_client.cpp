/*
 * Sends HTTP requests through libcurl and turns each outcome into a response or a classified
 * error. perform builds the address and headers, sets the options on one reused easy handle and
 * lets run_transfer drive it through the multi handle, which keeps connections open. Meanwhile the
 * callbacks record the body, the stop and stall flags and a refused redirect in a Transfer, which
 * transfer_failure reads to choose the error kind. The address helpers rest on curl's own parser,
 * and the origin they produce decides which redirects may be followed.
 */
#include "http/http_client.h"

#include "http/curl_library.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/ascii_text.h"
#include "common/sleeper.h"

namespace varnelo {

void http_global_init() {
    // curl_global_init is not thread-safe itself; every path into curl passes through here first.
    static std::once_flag once;
    // If the initialisation throws, call_once leaves the flag unset, so the next caller tries
    // again.
    std::call_once(once, [] {
        if (curl_library().global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("curl_global_init failed");
        }
    });
}

namespace {

// The ranges are spelled out so that the result does not depend on the locale, as isalnum's would.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Works byte by byte: "a b&ñ" in UTF-8 becomes "a+b%26%C3%B1". The loop variable is unsigned
// because a negative char would index outside HEX.
void append_form_encoded(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
}

// Characters a form-encoded parameter value may hold; the first other one ends it.
bool is_value_char(unsigned char c) {
    // '%' and '+' are what the encoder above emits, so an encoded value is covered whole, while
    // '&' ends it.
    return is_unreserved(c) || c == '%' || c == '+';
}

// Owns the header list and frees it on each way out of perform. It must outlive the transfer,
// since curl does not copy the list.
struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_library().slist_free_all(list); }
    bool append(const std::string& line) {
        // A failed append returns null and leaves the old list intact, so list is replaced only on
        // success and the destructor still frees what was built.
        curl_slist* next = curl_library().slist_append(list, line.c_str());
        if (next == nullptr) {
            return false;
        }
        list = next;
        return true;
    }
};

// State of a single request, shared by perform and the curl callbacks through their user pointer.
// It lives on perform's stack and must outlast run_transfer.
struct Transfer {
    std::string body;
    std::size_t max_body_bytes = 0;
    bool too_large = false;
    // Connections made ready for a request; compared with the redirects followed, it tells a
    // stalled reply (timeout) from a connection that never came up (unreachable).
    long prepared_requests = 0;

    // The wait for data. curl's low-speed check averages over several seconds and counts the
    // bytes sent, so right after a POST body it would wait far longer than asked.
    std::chrono::duration<double> read_timeout{10.0};
    // Set by on_prereq and moved on by on_progress whenever a byte counter changes; it is not read
    // before the first request has gone out.
    std::chrono::steady_clock::time_point last_activity;
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    bool stalled = false;

    const StopSignal* stop = nullptr;
    bool stopped = false;

    // Redirects to another origin are refused before a request goes there.
    CURL* curl = nullptr;
    std::optional<std::string> origin;  // when such redirects are refused
    // Stays empty unless on_prereq refused a redirect, which is how transfer_failure recognises
    // that case.
    std::string refused_url;
};

// A null signal means that nobody can stop the transfer.
bool stop_requested(const StopSignal* stop) {
    return stop != nullptr && stop->stop_requested();
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The body never exceeds the cap, so this subtraction cannot wrap, whereas adding n to the
    // size could. With a cap of 100 and 90 bytes held, a chunk of 10 still fits and one of 11 is
    // refused.
    if (n > t->max_body_bytes - t->body.size()) {
        t->too_large = true;
        return 0;  // makes curl abort the transfer at once
    }
    t->body.append(data, n);
    return n;
}

int on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    if (t->origin) {
        // Called before every request goes out, the redirected ones included, while the
        // effective address already names where this one would go.
        const char* target = nullptr;
        curl_library().easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &target);
        const std::string where = target != nullptr ? target : "";
        // An address that cannot be parsed yields no origin, which differs from the one set, so it
        // is refused too.
        if (url_origin(where) != t->origin) {
            t->refused_url = where;
            return CURL_PREREQFUNC_ABORT;
        }
    }
    t->prepared_requests++;
    // The stall clock starts afresh for each request, so time spent connecting or on an earlier
    // redirect is not charged to this one.
    t->last_activity = std::chrono::steady_clock::now();
    t->last_down = 0;
    t->last_up = 0;
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    // Tested before anything else, so a stop also takes effect while the connection is still being
    // made. A non-zero return makes curl abort the transfer.
    if (stop_requested(t->stop)) {
        t->stopped = true;
        return 1;
    }
    if (t->prepared_requests == 0) {
        return 0;  // still connecting: the connect time-out applies
    }
    const auto now = std::chrono::steady_clock::now();
    // Movement in either direction counts as life, so a slow upload is no stall. With a time-out
    // of 10 s and the last byte at second 3, the first call after second 13 aborts.
    if (down != t->last_down || up != t->last_up) {
        t->last_down = down;
        t->last_up = up;
        t->last_activity = now;
        return 0;
    }
    if (now - t->last_activity > t->read_timeout) {
        t->stalled = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

[[maybe_unused]] std::string system_ca_path() {
    const curl_version_info_data* info = curl_library().version_info(CURLVERSION_NOW);
    // The capath field exists only in the structure from this age on, so the age has to be tested
    // before the field is read.
    if (info != nullptr && info->age >= CURLVERSION_SEVENTH && info->capath != nullptr) {
        return info->capath;
    }
    return "/etc/ssl/certs";
}

}  // namespace

// Pairs keep their order and repeated names are kept: q with "a b" followed by n with "1" gives
// "q=a+b&n=1".
std::string form_encode(const Params& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) {
            out += '&';
        }
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

// Masks the value of each parameter named exactly key: "?key=AB%20&x=1" becomes "?key=***&x=1". In
// "monkey=1" the match is preceded by 'n', so that text is left alone.
std::string redact_api_key(std::string text) {
    static constexpr std::string_view NAME = "key=";
    static constexpr std::string_view MASK = "***";
    std::size_t pos = 0;
    while ((pos = text.find(NAME, pos)) != std::string::npos) {
        const bool starts_parameter = pos == 0 || text[pos - 1] == '?' || text[pos - 1] == '&' ||
                                      text[pos - 1] == ';' || text[pos - 1] == ' ' ||
                                      text[pos - 1] == '(' || text[pos - 1] == '\'' ||
                                      text[pos - 1] == '"';
        std::size_t value_start = pos + NAME.size();
        if (!starts_parameter) {
            pos = value_start;
            continue;
        }
        std::size_t value_end = value_start;
        while (value_end < text.size() &&
               is_value_char(static_cast<unsigned char>(text[value_end]))) {
            ++value_end;
        }
        // An empty value is masked too. The search goes on behind the mask, so it always moves
        // forward and the loop ends.
        text.replace(value_start, value_end - value_start, MASK);
        pos = value_start + MASK.size();
    }
    return text;
}

namespace {

// Owns one curl URL handle. Copying is disabled because two copies would free the same handle.
struct CurlUrl {
    CURLU* handle = curl_library().url();
    CurlUrl() = default;
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;
    ~CurlUrl() { curl_library().url_cleanup(handle); }

    bool set(std::string_view url) {
        // c_str would end at an embedded NUL and curl would parse a shorter address than the one
        // given, so such text is rejected.
        if (handle == nullptr || url.find('\0') != std::string_view::npos) {
            return false;
        }
        const std::string text(url);
        // Schemes curl does not support are accepted at this step; parts_of then lets only http
        // and https through.
        return curl_library().url_set(handle, CURLUPART_URL, text.c_str(),
                                      CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK;
    }
    // Returns nothing both for an absent part and for an error. curl allocates the text, so it is
    // copied and then released with curl's own free.
    std::optional<std::string> get(CURLUPart part, unsigned int flags = 0) const {
        char* value = nullptr;
        if (curl_library().url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) {
            return std::nullopt;
        }
        std::string out(value);
        curl_library().free(value);
        return out;
    }
};

// Normalises what it reads, so results can be compared as text: scheme and host are lowered, and a
// missing port becomes the scheme's default. An https address with host Example and no port gives
// "example" and 443.
std::optional<UrlParts> parts_of(const CurlUrl& url) {
    UrlParts parts;
    const auto scheme = url.get(CURLUPART_SCHEME);
    if (!scheme) {
        return std::nullopt;
    }
    parts.scheme = ascii_lower(*scheme);
    if (parts.scheme != "http" && parts.scheme != "https") {
        return std::nullopt;
    }
    auto host = url.get(CURLUPART_HOST);
    const auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || host->empty() || !port) {
        return std::nullopt;
    }
    // An IPv6 host comes with brackets: "[::1]" is stored as "::1", and url_origin puts them back.
    if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
        *host = host->substr(1, host->size() - 2);
    }
    parts.host = ascii_lower(*host);
    try {
        parts.port = std::stoi(*port);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    parts.path = url.get(CURLUPART_PATH).value_or("/");
    parts.query = url.get(CURLUPART_QUERY).value_or("");
    return parts;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
    http_global_init();
    CurlUrl handle;
    if (!handle.set(url)) {
        return std::nullopt;
    }
    return parts_of(handle);
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    http_global_init();
    CurlUrl handle;
    // Setting a second address on a handle that already holds one resolves it against the first:
    // base path /x/y with reference z gives /x/z. The base must itself be http or https, and so
    // must the result.
    if (!handle.set(base) || !parts_of(handle) || !handle.set(reference) || !parts_of(handle)) {
        return std::nullopt;
    }
    // A fragment is not sent to a server, so references that differ only in it resolve to the same
    // address.
    curl_library().url_set(handle.handle, CURLUPART_FRAGMENT, nullptr, 0);
    return handle.get(CURLUPART_URL);
}

// The port is always written out, so an address that names its default port and one that omits it
// have equal origins.
std::optional<std::string> url_origin(std::string_view url) {
    const auto parts = parse_url(url);
    if (!parts) {
        return std::nullopt;
    }
    const bool ipv6 = parts->host.find(':') != std::string::npos;
    return parts->scheme + "://" + (ipv6 ? "[" + parts->host + "]" : parts->host) + ":" +
           std::to_string(parts->port);
}

// There is a single easy handle, so one client carries one request at a time.
struct HttpClient::Impl {
    CURLM* multi = nullptr;  // holds the open connections between requests
    CURL* curl = nullptr;
    std::string ca_file;
    const StopSignal* stop = nullptr;
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
    http_global_init();
    impl_->multi = curl_library().multi_init();
    impl_->curl = curl_library().easy_init();
    if (impl_->multi == nullptr || impl_->curl == nullptr) {
        // A throwing constructor gets no destructor call, so whichever handle was made is released
        // here; both cleanup functions accept null.
        curl_library().easy_cleanup(impl_->curl);
        curl_library().multi_cleanup(impl_->multi);
        throw std::runtime_error("curl initialisation failed");
    }
}

HttpClient::~HttpClient() {
    curl_library().easy_cleanup(impl_->curl);
    curl_library().multi_cleanup(impl_->multi);
}

void HttpClient::set_ca_file(std::string path) {
    impl_->ca_file = std::move(path);
}

// The signal is borrowed: it must outlive the client's requests or be replaced, null included.
void HttpClient::set_stop_signal(const StopSignal* stop) {
    impl_->stop = stop;
}

bool HttpClient::stop_requested() const {
    return varnelo::stop_requested(impl_->stop);
}

namespace {

// How often a transfer that receives nothing looks at the stop signal.
constexpr int STOP_POLL_MS = 100;

struct MultiOutcome {
    CURLcode code = CURLE_OK;
    bool stopped = false;
    std::string error;  // of the multi interface itself
};

// Runs the transfer of `curl` through `multi`, waking at least every STOP_POLL_MS to look at the
// stop signal (curl_easy_perform sleeps up to a second between looks).
MultiOutcome run_transfer(CURLM* multi, CURL* curl, const StopSignal* stop) {
    MultiOutcome outcome;
    if (CURLMcode mc = curl_library().multi_add_handle(multi, curl); mc != CURLM_OK) {
        // Reported as a curl error code, so perform treats it like any failed transfer and takes
        // the wording from error.
        outcome.code = CURLE_FAILED_INIT;
        outcome.error = curl_library().multi_strerror(mc);
        return outcome;
    }
    int running = 1;
    while (true) {
        CURLMcode mc = curl_library().multi_perform(multi, &running);
        if (mc == CURLM_OK && running > 0) {
            // Looked at only while the transfer is running, so one that multi_perform has just
            // finished goes on to have its result read below.
            if (stop_requested(stop)) {
                outcome.stopped = true;
                break;
            }
            // Returns as soon as a socket is ready and otherwise after STOP_POLL_MS, so waiting
            // for a quiet server does not spin.
            mc = curl_library().multi_poll(multi, nullptr, 0, STOP_POLL_MS, nullptr);
        }
        if (mc != CURLM_OK) {
            outcome.code = CURLE_FAILED_INIT;
            outcome.error = curl_library().multi_strerror(mc);
            break;
        }
        if (running == 0) {
            int queued = 0;
            // The messages are read before the handle is removed, because removal invalidates
            // them.
            while (CURLMsg* msg = curl_library().multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
                    outcome.code = msg->data.result;
                }
            }
            break;
        }
    }
    // Removing a transfer that is still going aborts it and closes its connection.
    curl_library().multi_remove_handle(multi, curl);
    return outcome;
}

// Each error perform returns is built here, so an API key inside an address is masked in all of
// their texts.
HttpResult failed(HttpErrorKind kind, std::string text) {
    HttpResult result;
    result.error_kind = kind;
    result.error = redact_api_key(std::move(text));
    return result;
}

std::string address_with_query(const HttpRequest& request) {
    std::string url = request.url;
    if (!request.query.empty()) {
        // An address that already has a query is extended: "/s?x=1" with y set to 2 becomes
        // "/s?x=1&y=2".
        url += (url.find('?') == std::string::npos) ? '?' : '&';
        url += form_encode(request.query);
    }
    return url;
}

// The request's own headers; the reason when one cannot be sent.
std::optional<std::string> add_headers(const Params& given, CurlSlist& headers) {
    for (const auto& [name, value] : given) {
        // A header value with a line break would smuggle a second header in.
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            return "invalid header " + name;
        }
        if (!headers.append(name + ": " + value)) {
            return "out of memory";
        }
    }
    return std::nullopt;
}

// Time-outs, TLS, size cap and the callbacks that watch the transfer.
void set_transfer_options(CURL* curl, const HttpRequest& request, const std::string& url,
                          const std::string& ca_file, Transfer& transfer, char* error_buffer) {
    // Rounds up and never below 1 ms, since curl reads 0 as its default or as no limit. 1.2345 s
    // becomes 1235 ms, and 0 becomes 1 ms.
    const auto ms = [](double seconds) {
        return static_cast<long>(std::ceil(std::max(seconds, 0.001) * 1000.0));
    };
    // curl takes whole seconds here, so 2.3 becomes 3 and anything below 1 becomes 1; on_progress
    // applies the exact limit.
    const long low_speed_seconds =
        std::max(1L, static_cast<long>(std::ceil(std::max(request.read_timeout, 0.0))));

    curl_library().easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its time-outs, which would not suit a program with several
    // threads.
    curl_library().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_library().easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    // Limits the first address, and the next option the redirects. Both string options arrived
    // with libcurl 7.85, the version look_up asks for in its message.
    curl_library().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_library().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_library().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_library().easy_setopt(curl, CURLOPT_MAXREDIRS, std::max(0L, request.max_redirects));
    curl_library().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms(request.connect_timeout));
    // Zero or a negative value leaves the request without an overall limit, since the reset has
    // cleared the previous one.
    if (request.total_timeout > 0) {
        curl_library().easy_setopt(curl, CURLOPT_TIMEOUT_MS, ms(request.total_timeout));
    }
    curl_library().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_library().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, low_speed_seconds);
    curl_library().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_library().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Windows keeps its authorities in its own store, which the OpenSSL backend reads on this
    // option; an extra authority file joins them.
    curl_library().easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    if (!ca_file.empty()) {
        curl_library().easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
#else
    if (!ca_file.empty()) {
        // The extra authority joins the system's ones instead of replacing them.
        curl_library().easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        const std::string capath = system_ca_path();
        curl_library().easy_setopt(curl, CURLOPT_CAPATH, capath.c_str());
    }
#endif
    curl_library().easy_setopt(curl, CURLOPT_USERAGENT, "Varnelo/1.4");
    curl_library().easy_setopt(curl, CURLOPT_ACCEPT_ENCODING,
                               "");  // decoded size is what the cap counts
    // Lets curl give up on an announced length above the cap before the body arrives; write_body
    // enforces the cap on the bytes that do come in.
    curl_library().easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                               static_cast<curl_off_t>(request.max_body_bytes));
    curl_library().easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_library().easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_library().easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_library().easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    // Progress calls are off by default. Without this line on_progress would not run, and stalls
    // would no longer be measured against the exact read time-out.
    curl_library().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_library().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_library().easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

// A transfer that ended in an error, told apart by what the callbacks saw.
HttpResult transfer_failure(CURL* curl, const MultiOutcome& outcome, const Transfer& transfer,
                            const char* error_buffer, const std::string& url,
                            std::size_t max_body_bytes) {
    const CURLcode code = outcome.code;
    // The most specific text wins: the multi interface's error, then the detail curl wrote to the
    // buffer, then the general wording for the code.
    std::string text = !outcome.error.empty()    ? outcome.error
                       : error_buffer[0] != '\0' ? error_buffer
                                                 : curl_library().easy_strerror(code);
    text += " (" + url + ")";
    long redirects = 0;
    curl_library().easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return failed(HttpErrorKind::unreachable, std::move(text));
        case CURLE_ABORTED_BY_CALLBACK:
            // A stall and a refused redirect both arrive under this code, so the flags tell them
            // apart. Stopped transfers have already been answered by perform.
            if (transfer.stalled) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", transfer.read_timeout.count());
                return failed(HttpErrorKind::timeout, std::string("Read timed out: no data for ") +
                                                          seconds + " s (" + url + ")");
            }
            if (!transfer.refused_url.empty()) {
                return failed(HttpErrorKind::redirect_refused,
                              "redirect to another origin refused: " + transfer.refused_url + " (" +
                                  url + ")");
            }
            return failed(HttpErrorKind::other, std::move(text));
        case CURLE_OPERATION_TIMEDOUT:
            // After one redirect, two prepared requests mean that the second one went out and got
            // no complete answer: a timeout. Only one means that the connection for the second
            // never came up: unreachable.
            return failed(transfer.prepared_requests > redirects ? HttpErrorKind::timeout
                                                                 : HttpErrorKind::unreachable,
                          std::move(text));
        case CURLE_WRITE_ERROR:
        case CURLE_FILESIZE_EXCEEDED:
            // A write error without the flag has another cause than the size and is reported as
            // other.
            if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
                return failed(
                    HttpErrorKind::too_large,
                    "reply larger than " + std::to_string(max_body_bytes) + " bytes (" + url + ")");
            }
            return failed(HttpErrorKind::other, std::move(text));
        default:
            return failed(HttpErrorKind::other, std::move(text));
    }
}

// An error status such as 404 also ends up here as a response, since curl is not told to fail on
// it. The texts from getinfo belong to the handle and are copied; the body is moved out of
// transfer, which must not be used for it afterwards.
HttpResponse finished_response(CURL* curl, Transfer& transfer) {
    HttpResponse response;
    curl_library().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    const char* content_type = nullptr;
    if (curl_library().easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK &&
        content_type != nullptr) {
        response.content_type = content_type;
    }
    const char* final_url = nullptr;
    if (curl_library().easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK &&
        final_url != nullptr) {
        response.final_url = final_url;
    }
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace

HttpResult HttpClient::perform(const HttpRequest& request) {
    CURL* curl = impl_->curl;
    // Reset clears the options of the previous request; the open connections stay in the multi.
    curl_library().easy_reset(curl);

    const std::string url = address_with_query(request);
    // Checked before any setup, so a caller working through many requests ends without opening
    // another connection.
    if (stop_requested()) {
        return failed(HttpErrorKind::stopped, "stopped before the request (" + url + ")");
    }
    CurlSlist headers;
    if (const auto problem = add_headers(request.headers, headers)) {
        return failed(HttpErrorKind::other, *problem);
    }

    Transfer transfer;
    transfer.max_body_bytes = request.max_body_bytes;
    // Kept above zero, because a zero wait would let on_progress abort at the first call without
    // new bytes.
    transfer.read_timeout = std::chrono::duration<double>(std::max(request.read_timeout, 0.001));
    transfer.stop = impl_->stop;
    transfer.curl = curl;
    if (!request.cross_origin_redirects) {
        // Taken from the full address of the first request. When redirects to other origins are
        // allowed it stays empty, and on_prereq lets each request go.
        transfer.origin = url_origin(url);
        if (!transfer.origin) {
            return failed(HttpErrorKind::other, "not an http or https address (" + url + ")");
        }
    }
    char error_buffer[CURL_ERROR_SIZE] = {0};
    set_transfer_options(curl, request, url, impl_->ca_file, transfer, error_buffer);
    if (headers.list != nullptr) {
        curl_library().easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    }
    if (request.method == "POST") {
        curl_library().easy_setopt(curl, CURLOPT_POST, 1L);
        // The length is given explicitly, so a body may contain NUL bytes.
        curl_library().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(request.body.size()));
        // curl keeps the pointer and does not copy the data, so the request's body must stay
        // unchanged until run_transfer returns.
        curl_library().easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
        // The comparison is exact, so "get" in lower case is refused as well.
        return failed(HttpErrorKind::other, "unsupported method " + request.method);
    }

    const MultiOutcome outcome = run_transfer(impl_->multi, curl, impl_->stop);
    // The buffer lives on this stack frame only; the handle must not keep pointing at it.
    curl_library().easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    // A stop is noticed either by the loop or by on_progress. This test comes before the code is
    // looked at, because a stop seen by the loop leaves the code at CURLE_OK and would pass for a
    // finished reply.
    if (outcome.stopped || transfer.stopped) {
        return failed(HttpErrorKind::stopped, "stopped during the request (" + url + ")");
    }
    if (outcome.code != CURLE_OK) {
        return transfer_failure(curl, outcome, transfer, error_buffer, url, request.max_body_bytes);
    }
    HttpResult result;
    result.response = finished_response(curl, transfer);
    return result;
}

}  // namespace varnelo
