#pragma once

#include <array>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "common/setting_table.h"
#include "contacts/email_finder.h"
#include "data/result_format.h"

namespace varnelo::cli {

// The options of `run` as typed; a setting that was not given is empty and keeps the window's
// default.
struct RunOptions {
    std::vector<std::string> keywords;
    std::string keywords_file;  // empty: none
    std::string file;
    std::string format = std::string(format_name(DEFAULT_RESULT_FORMAT));
    bool fields_given = false;
    std::string fields;
    std::array<std::string, varnelo::SETTING_COUNT> settings;  // by Setting
    std::string dir;                                           // empty: the current folder
    std::string service = "auto";
    std::string max_cost;             // dollars; empty: no cap
    std::string email_workers = "4";  // e-mail lookups at once, 1 to 16
    bool skip_closed = false;
    bool require_phone = false;
    bool require_website = false;
    bool without_website = false;
    std::string min_rating;        // empty: none
    bool resume = false;           // continue the interrupted run of `dir` with its own plan
    bool quote = false;            // only the quote before buying: nothing bought or written
    std::string area;              // empty: the normal search
    std::string category;          // a type id or its Spanish name; empty: any type
    bool no_service_area = false;  // leave out businesses without a shop
};

// Each returns the exit code; bad usage found before any work throws UsageError.
int run_command(const RunOptions& options);
int find_email_command(const std::string& url);
// Looks a web site over for every contact member and prints them as one JSON object ("{}" and
// EXIT_FAILED when none is found).
int find_contacts_command(const std::string& url);
// The members found, named as in result files, as a JSON object.
std::string contacts_json(const varnelo::ContactDetails& found);
int key_status_command();
int key_save_command(bool force);
int key_clear_command();

}  // namespace varnelo::cli
