/*
 * Loads libcurl at run time and hands out a table of pointers to its functions. The first call of
 * curl_library runs load, which opens the library and then looks up one name after another. The
 * finished table stays in a function-local static that callers share by reference. A library that
 * cannot be opened, or that lacks a name, ends in a std::runtime_error.
 */
#include "http/curl_library.h"

#include <stdexcept>
#include <string>

#include "common/platform.h"

namespace varnelo {

namespace {

// Function is deduced from the table's field, so the symbol gets the type curl.h declares. The
// compiler cannot match the name with the field; each pair must be kept right by hand.
template <typename Function>
void look_up(void* library, const char* name, Function& into) {
    void* symbol = platform::library_symbol(library, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("libcurl no tiene ") + name +
                                 ": hace falta libcurl 7.85 o posterior");
    }
    into = reinterpret_cast<Function>(symbol);
}

CurlLibrary load() {
    std::string why;
    void* library = platform::load_library(platform::curl_library_name(), why);
    if (library == nullptr) {
        throw std::runtime_error(std::string("no se pudo cargar ") + platform::curl_library_name() +
                                 ": " + why);
    }
    // Kept loaded for the life of the process, as a linked library would be.
    CurlLibrary api{};
    // The first missing name throws, so a table with null entries never reaches a caller.
    look_up(library, "curl_global_init", api.global_init);
    look_up(library, "curl_version_info", api.version_info);
    look_up(library, "curl_free", api.free);
    look_up(library, "curl_slist_append", api.slist_append);
    look_up(library, "curl_slist_free_all", api.slist_free_all);
    look_up(library, "curl_easy_init", api.easy_init);
    look_up(library, "curl_easy_reset", api.easy_reset);
    look_up(library, "curl_easy_cleanup", api.easy_cleanup);
    look_up(library, "curl_easy_setopt", api.easy_setopt);
    look_up(library, "curl_easy_getinfo", api.easy_getinfo);
    look_up(library, "curl_easy_strerror", api.easy_strerror);
    look_up(library, "curl_multi_init", api.multi_init);
    look_up(library, "curl_multi_cleanup", api.multi_cleanup);
    look_up(library, "curl_multi_add_handle", api.multi_add_handle);
    look_up(library, "curl_multi_remove_handle", api.multi_remove_handle);
    look_up(library, "curl_multi_perform", api.multi_perform);
    look_up(library, "curl_multi_poll", api.multi_poll);
    look_up(library, "curl_multi_info_read", api.multi_info_read);
    look_up(library, "curl_multi_strerror", api.multi_strerror);
    look_up(library, "curl_url", api.url);
    look_up(library, "curl_url_cleanup", api.url_cleanup);
    look_up(library, "curl_url_set", api.url_set);
    look_up(library, "curl_url_get", api.url_get);
    return api;
}

}  // namespace

// The language runs a local static's initialiser once even with several threads, so concurrent
// first callers wait for a single load.
const CurlLibrary& curl_library() {
    // A failed load throws and is tried again by the next caller.
    static const CurlLibrary api = load();
    return api;
}

}  // namespace varnelo
