/*
 * Carries out the commands of the command line: a run or its quote, the look-ups of one web site's
 * e-mail and contacts, and showing, saving and deleting the stored key. A run turns its options
 * into a form and settings first, then sets up signals, log, view and key, and hands all of it to
 * a RunSession, which plans or resumes the run, prepares it and executes it. Bad options leave as
 * a UsageError; other outcomes come back as exit codes. The key commands share the program folder
 * and SecureConfig, and overwrite their own key buffers on the way out.
 */
#include "cli/cli_commands.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/cli_console.h"
#include "cli/cli_signals.h"
#include "cli/cli_status.h"
#include "cli/cli_text.h"
#include "common/api_key_holder.h"
#include "common/ascii_text.h"
#include "common/file_logger.h"
#include "common/platform.h"
#include "common/program_folder.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "contacts/email_finder.h"
#include "contacts/no_email_cache.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "http/http_client.h"
#include "keys/key_sources.h"
#include "keys/key_text.h"
#include "keys/secure_config.h"
#include "places/places_client.h"
#include "places/places_connection.h"
#include "run/run_session.h"
#include "run/run_start.h"

namespace varnelo::cli {

namespace {

namespace fs = std::filesystem;

// Everything `run` needs, checked before any work starts.
struct RunRequest {
    StartForm form;  // the options as Start's form
    ServiceChoice service = ServiceChoice::automatic;
    fs::path folder;
};

void print_error(const std::string& text) {
    std::fprintf(stderr, "Error: %s\n", text.c_str());
}

// Fills the returned form and `settings` side by side, throwing UsageError at the first option
// that does not hold. Settings may already be partly written by then, which does no harm because
// run_command's store is a local that goes away with the exception.
RunRequest read_run_request(const RunOptions& options, SettingsStore& settings) {
    RunRequest request;
    // Blanks around the name and its case do not matter: " CSV " is looked up as "csv".
    const auto format = format_from_name(ascii_lower(trim(options.format)));
    if (!format) {
        throw UsageError("Formato no válido: '" + options.format + "' (usa " +
                         format_names(", ", " o ") + ")");
    }
    StartForm& form = request.form;
    form.output_format = *format;
    const std::string service = ascii_lower(trim(options.service));
    if (service == "auto") {
        request.service = ServiceChoice::automatic;
    } else if (service == "legacy") {
        request.service = ServiceChoice::legacy;
    } else if (service == "new") {
        request.service = ServiceChoice::places_new;
    } else {
        throw UsageError("Servicio no válido: '" + options.service + "' (usa auto, legacy o new)");
    }
    // The number is only checked here; run_command reads the same text again when it builds the
    // session. "1" and "16" pass, while "0", "17" and text that is no number are refused.
    if (auto workers = read_int_strict(options.email_workers);
        !workers || *workers < 1 || *workers > 16) {
        throw UsageError("Número de búsquedas de email no válido: '" + options.email_workers +
                         "' (usa un número de 1 a 16)");
    }
    // Budget and rating go into the form as typed, as they would from the window's fields;
    // check_typed_options below judges them once the whole form is filled.
    form.max_cost_text = options.max_cost;
    form.filters.skip_closed = options.skip_closed;
    form.filters.require_phone = options.require_phone;
    form.filters.require_website = options.require_website;
    form.filters.without_website = options.without_website;
    form.min_rating_text = options.min_rating;
    if (!is_valid_utf8(options.category)) {
        throw UsageError("La categoría no es texto UTF-8 válido");
    }
    form.category_text = options.category;
    // The option is a negative and the form's member a positive, so leaving the option out keeps
    // the service area on.
    form.service_area = !options.no_service_area;
    if (auto refused = check_typed_options(form)) {
        throw UsageError(refused->option_message);
    }
    settings.set_format(std::string(format_name(form.output_format)));
    // `fields_given` tells a missing option from an empty one: an empty list still goes through
    // parse_field_list instead of quietly becoming the default selection.
    settings.set_fields(options.fields_given ? parse_field_list(options.fields)
                                             : default_field_selection());

    for (const auto& info : SETTING_TABLE) {
        // An empty text means the option was not given, and the store keeps the value it already
        // has.
        const std::string& text = options.settings[setting_index(info.setting)];
        if (!text.empty()) {
            settings.set_text(info.setting, checked_setting_text(info.setting, info.option, text));
        }
    }

    // One error code serves both steps: if the working folder or the absolute path cannot be had,
    // `ec` is set and the test below refuses the folder without asking whether it is a directory.
    std::error_code ec;
    request.folder = options.dir.empty() ? fs::current_path(ec)
                                         : fs::absolute(platform::path_from_utf8(options.dir), ec);
    if (ec || !fs::is_directory(request.folder, ec)) {
        throw UsageError("La carpeta no existe: '" + options.dir + "'");
    }
    // A run whose results could not be saved would be wasted calls.
    if (!platform::can_create_files_in(request.folder)) {
        throw UsageError("No se puede escribir en la carpeta: '" +
                         platform::utf8_of(request.folder) + "'");
    }

    // Each keyword ends with its own line break, so the keywords file that follows starts on a
    // fresh line: "bares" and "hoteles" plus a file holding "museos" give three lines.
    for (const auto& keyword : options.keywords) {
        if (!is_valid_utf8(keyword)) {
            throw UsageError("Las palabras clave no son texto UTF-8 válido");
        }
        form.keywords_text += keyword;
        form.keywords_text += '\n';
    }
    if (!options.keywords_file.empty()) {
        form.keywords_text += read_keywords_file(options.keywords_file);
    }
    if (!is_valid_utf8(options.area)) {
        throw UsageError("La zona no es texto UTF-8 válido");
    }
    form.typed_filename = options.file;
    form.area_text = options.area;
    return request;
}

// Prints plain lines, for the key commands.
class LineSink final : public LogSink {
  public:
    // The stream is borrowed: the sink neither closes it nor may outlive it.
    explicit LineSink(std::FILE* out) : out_(out) {}
    void log(std::string_view message) override {
        // Written by length, since a string_view need not end in a null byte. The flush after each
        // line keeps it in order with what other streams print to the same terminal.
        std::fwrite(message.data(), 1, message.size(), out_);
        std::fputc('\n', out_);
        std::fflush(out_);
    }

  private:
    std::FILE* out_;
};

// An unset variable, one that is not UTF-8 and one that is blank after trimming all count as no
// key, so the notes after saving or clearing appear only for a value that could serve as one.
bool environment_key_set() {
    auto value = system_environment(API_KEY_ENV_VAR);
    return value && is_valid_utf8(*value) && !trim_key_text(*value).empty();
}

// Overwrites a buffer that held the key before it is released.
struct Wipe {
    // Holds a reference, so a Wipe must be declared after its string: locals are destroyed in
    // reverse order, and the bytes have to be overwritten while the string still owns them.
    // OPENSSL_cleanse is used because a plain memset just before release may be optimised away.
    std::string& text;
    ~Wipe() { OPENSSL_cleanse(text.data(), text.size()); }
};

// One line typed on the terminal, without echo.
std::string read_key_from_terminal() {
    std::string line;
    platform::HiddenTerminalInput hidden;
    // Without hidden input the prompt's promise that the key is not shown would be untrue, so the
    // line is read with no prompt.
    if (!hidden.active()) {
        std::getline(std::cin, line);
        return line;
    }
    // The prompt goes to stderr, which leaves stdout to the command's result.
    std::fputs("Introduce la API Key (no se mostrará): ", stderr);
    std::fflush(stderr);
    std::getline(std::cin, line);
    hidden.restore();
    // The Enter that ended the hidden line was not echoed, so the cursor is moved to the next line
    // by hand.
    std::fputc('\n', stderr);
    return line;
}

// Reads to the end of the input, but stops once the text is longer than MAX_KEY_FILE_BYTES. The
// result can pass that limit by at most one buffer, 4096 bytes; key_save_command sees the excess
// and refuses it, so endless input cannot fill the memory.
std::string read_key_from_pipe() {
    std::string content;
    char buffer[4096];
    while (std::cin && content.size() <= MAX_KEY_FILE_BYTES) {
        std::cin.read(buffer, sizeof buffer);
        // The last read usually comes up short and puts the stream in a failed state, yet gcount
        // still gives the bytes it did deliver; they must be appended before the loop tests the
        // stream.
        content.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    }
    // The stack buffer held a piece of the key too. The returned string is the caller's to wipe.
    OPENSSL_cleanse(buffer, sizeof buffer);
    return content;
}

// Expects a key already trimmed at both ends, so a hit lies inside it. Control characters count as
// blanks as well, tabs and line breaks among them.
bool has_inner_blank(std::string_view key) {
    for (char c : key) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would pass the
        // `<= 0x20` test: 0xC3 would read as -61 instead of 195.
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// `run --resume`: the interrupted run into `resumed`, or the exit code when there is none to
// continue.
std::optional<int> settle_resume(const RunSession& session, ConsoleRunView& view,
                                 std::shared_ptr<const FoundJournal>& resumed) {
    const InterruptedDecision decision =
        session.decide(session.find_interrupted_run(), InterruptedPolicy::resume, view);
    switch (decision.action) {
        case InterruptedDecision::Action::resume:
            resumed = decision.journal;
            return std::nullopt;
        // Nothing is left to search for, only records to keep, so the command ends here and its
        // code tells whether they were kept.
        case InterruptedDecision::Action::finish:
            return session.keep_records(*decision.journal, view) ? EXIT_OK : EXIT_FAILED;
        default:
            // The run is not continued, but a journal that came with the decision still has its
            // records kept. The code stays a failure, because the resume that was asked for did
            // not happen.
            if (decision.journal) {
                session.keep_records(*decision.journal, view);
            }
            return EXIT_FAILED;
    }
}

// A new run: its plan checked and confirmed into `plan` (or the exit code of its refusal), then
// the finished records of an interrupted run kept.
std::optional<int> plan_new_run(const RunSession& session, const RunRequest& request,
                                ConsoleRunView& view, Sleeper& sleeper, RunPlan& plan) {
    auto planned = session.plan(request.form, request.service, view, view, sleeper);
    if (const auto* refusal = std::get_if<StartRefusal>(&planned)) {
        print_error(refusal->message);
        if (view.spent() > 0.0) {
            std::fprintf(stderr, "%s\n", view.usage_line().c_str());  // a paid zone lookup
        }
        return EXIT_FAILED;
    }
    plan = std::get<RunPlan>(std::move(planned));
    // Settled only after the new plan was accepted: a refusal above returns first and leaves the
    // interrupted run as it was, still there for --resume.
    const InterruptedDecision decision =
        session.decide(session.find_interrupted_run(), InterruptedPolicy::keep, view);
    if (decision.journal) {
        session.keep_records(*decision.journal, view);
    }
    return std::nullopt;
}

// `run --quote`: the plan (with the zone's lookup), then only the quote. An interrupted run is
// left as it is.
int quote_command(const RunSession& session, const RunRequest& request, ConsoleRunView& view,
                  StopSignal& stop, Sleeper& sleeper) {
    auto planned = session.plan(request.form, request.service, view, view, sleeper);
    if (const auto* refusal = std::get_if<StartRefusal>(&planned)) {
        print_error(refusal->message);
        if (view.spent() > 0.0) {
            std::fprintf(stderr, "%s\n", view.usage_line().c_str());
        }
        return EXIT_FAILED;
    }
    // Goes through the same prepare as a real run but calls quote() in place of execute(). The
    // usage line follows on stderr, since the zone's lookup may itself have cost something.
    session.prepare(std::get<RunPlan>(planned), view, stop, sleeper)->quote();
    std::fprintf(stderr, "%s\n", view.usage_line().c_str());
    return EXIT_OK;
}

}  // namespace

int run_command(const RunOptions& options) {
    SettingsStore settings;
    // A UsageError leaves from here, before the signals, the log or the key have been touched.
    const RunRequest request = read_run_request(options, settings);

    // Before any thread exists, so that only the watcher receives these signals; a closed
    // output pipe must not end the run before it saves.
    SignalWatcher::prepare();
    platform::ignore_broken_pipes();
    http_global_init();

    FileLogger logger(request.folder / platform::path_from_utf8(LOG_FILE_NAME));
    // A quote writes nothing into the folder, not even its log.
    ConsoleRunView view(stdout, options.quote ? nullptr : &logger,
                        is_terminal(stderr) ? stderr : nullptr);
    StopSignal stop;
    // Atomic because the watcher's callback reads it on another thread. It stays false while the
    // key is looked for and the run is planned, so a signal in that time ends the program at once.
    std::atomic<bool> running{false};
    SignalWatcher watcher([&](int signal, int count) {
        // Both conditions matter: the first signal during a run asks it to stop and save, and a
        // second one must still get the user out if that saving takes too long.
        if (count == 1 && running.load()) {
            // As Stop: the run ends its waits, then saves what it has.
            view.log("🛑 Scraping detenido por el usuario");
            stop.request_stop();
            return;
        }
        // Nothing to save yet, or a second request: leave at once.
        view.clear_progress();
        std::fputs("🛑 Interrumpido\n", stderr);
        // _Exit runs no destructors and flushes no streams, so whatever is still buffered has to
        // be written out here.
        std::fflush(nullptr);
        // The shell's convention for a program ended by a signal: SIGINT is 2, so Ctrl+C gives
        // 130.
        std::_Exit(128 + signal);
    });

    view.log(data_folder_log_line(request.folder));
    // Start-up: the key, from the same sources in the same order as the window.
    // With the key in the environment a run needs no data folder: its files go to --dir.
    const auto key_variable = platform::environment_variable(API_KEY_ENV_VAR);
    const fs::path program_folder =
        program_folder_for_run(request.folder, key_variable && !trim(*key_variable).empty(),
                               executable_folder(), platform::environment_variable);
    SecureConfig secure_config(program_folder, std::cout);
    ApiKeyHolder api_key;
    api_key.set(find_api_key(secure_config, program_folder, view, std::cout));

    NoEmailCache no_email_cache;
    // The fallback of 4 is not reached, since read_run_request has already refused a text that is
    // no number. Session and sleeper refer to the locals above, so the order of declaration
    // matters.
    const RunSession session(request.folder, settings, api_key, no_email_cache, {},
                             static_cast<int>(read_int_strict(options.email_workers).value_or(4)));
    StoppableSleeper sleeper(stop);

    if (options.quote) {
        return quote_command(session, request, view, stop, sleeper);
    }
    // A run continued from its journal keeps the plan it was started with.
    std::shared_ptr<const FoundJournal> resumed;
    // Stays empty for a resumed run, just as `resumed` stays null for a new one; prepare receives
    // both.
    RunPlan plan;
    // Either helper returns a code when the command is over and nothing when the run may go on.
    if (const auto code = options.resume ? settle_resume(session, view, resumed)
                                         : plan_new_run(session, request, view, sleeper, plan)) {
        return *code;
    }

    // A budget given with --resume replaces the one the run was started with.
    std::optional<double> new_max_cost;
    // Only for a resumed run: a new one already carries its budget in the form it was planned
    // from.
    if (options.resume && !trim(options.max_cost).empty()) {
        new_max_cost = read_budget(options.max_cost).limit;
    }
    const auto run = session.prepare(plan, view, stop, sleeper, resumed, new_max_cost);
    // Set right before execute, so that from here on the first signal stops the run gently instead
    // of ending the program.
    running.store(true);
    const SessionResult result = run->execute();
    int code =
        result.outcome == RunOutcome::save_failed || result.outcome == RunOutcome::not_started
            ? EXIT_FAILED
            : EXIT_OK;
    // A scheduler must tell an outage from an empty result.
    if (code == EXIT_OK && result.places_failed) {
        // Only a success is replaced; a run that could not start or save keeps its plain failure
        // code.
        code = EXIT_PLACES_FAILED;
    }
    view.run_finished();
    std::fprintf(stderr, "%s\n", view.usage_line().c_str());
    return code;
}

namespace {

// One web-site address from the command line, or a usage error.
void check_site_url(const std::string& url) {
    const std::string scheme = ascii_lower(url.substr(0, url.find(':') + 1));
    if (url.find_first_of(" \t\r\n") != std::string::npos || !site_root(url) ||
        (scheme != "http:" && scheme != "https:")) {
        throw UsageError("Dirección no válida: '" + url +
                         "' (se espera una dirección http:// o https://)");
    }
}

}  // namespace

int find_email_command(const std::string& url) {
    check_site_url(url);
    platform::ignore_broken_pipes();
    http_global_init();
    // The view writes to stderr, so stdout carries the address alone and can be piped into another
    // command. There is no log file.
    ConsoleRunView view(stderr, nullptr);
    HttpClient http;
    NoEmailCache cache;
    EmailFinder finder(http, view, cache);
    if (auto email = finder.extract_email_from_website(url)) {
        std::printf("%s\n", email->c_str());
        return EXIT_OK;
    }
    return EXIT_FAILED;
}

int find_contacts_command(const std::string& url) {
    check_site_url(url);
    platform::ignore_broken_pipes();
    http_global_init();
    ConsoleRunView view(stderr, nullptr);
    HttpClient http;
    NoEmailCache cache;
    EmailFinder finder(http, view, cache);
    ContactDetails found = finder.look_over(url, true);
    if (found.email) {
        // The domain is checked only when an address was found; otherwise no DNS server is set up
        // and the status stays out of the output.
        MailDomainChecker checker(dns_server_from_environment(view));
        found.email_status = checker.check_address(*found.email);
    }
    const std::string text = contacts_json(found);
    std::printf("%s\n", text.c_str());
    // An object without members is dumped as exactly "{}" even with indentation, so this text
    // means that nothing was found.
    return text == "{}" ? EXIT_FAILED : EXIT_OK;
}

std::string contacts_json(const ContactDetails& found) {
    // The ordered type keeps the members in the order they are added below; the ordinary json type
    // would sort them by name.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    const auto put = [&](std::string_view name, const std::optional<std::string>& value) {
        // A missing value and an empty one are both left out, so a reader never meets a null or an
        // empty string from here.
        if (value && !value->empty()) {
            out[std::string(name)] = *value;
        }
    };
    // The members are named as the result files' columns.
    const auto name = [](FieldKey key, std::size_t column = 0) {
        const FieldInfo& info = field_info(key);
        // Column 0 is the field's own name and later ones count from 1: `name(FieldKey::legal, 1)`
        // reads more_columns[0], the column for the legal name.
        return column == 0 ? info.output_name : info.more_columns[column - 1].output_name;
    };
    put(name(FieldKey::email), found.email);
    if (!found.more_emails.empty()) {
        std::string joined;
        for (const auto& address : found.more_emails) {
            // The separator goes before every address but the first: a and b give "a; b".
            joined += (joined.empty() ? "" : "; ") + address;
        }
        out[std::string(name(FieldKey::more_emails))] = joined;
    }
    for (const auto& network : SOCIAL_NETWORKS) {
        put(network.name, found.social[static_cast<std::size_t>(network.network)]);
    }
    put(name(FieldKey::whatsapp), found.whatsapp);
    put(name(FieldKey::legal), found.tax_id);
    put(name(FieldKey::legal, 1), found.legal_name);
    if (found.email_status) {
        out[std::string(name(FieldKey::email_status))] =
            std::string(mail_domain_status_text(*found.email_status));
    }
    // Text taken from web sites may hold broken UTF-8, on which dump would throw by default;
    // `replace` puts the replacement character there. The `false` leaves accented letters as they
    // are instead of escaping them.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int key_status_command() {
    const fs::path folder = find_program_folder().path;
    SecureConfig secure_config(folder, std::cerr);
    LineSink out(stdout);
    auto key = find_api_key(secure_config, folder, out, std::cout);
    std::printf("📁 Archivo cifrado: %s (%s)\n",
                platform::utf8_of(secure_config.config_file()).c_str(),
                fs::exists(secure_config.config_file()) ? "existe" : "no existe");
    if (!key || key->empty()) {
        std::printf("💡 O guárdala con: varnelo-cli key save\n");
        return EXIT_FAILED;
    }
    // Placed after the test above because it needs a key to refer to. The key itself is printed
    // only in masked form.
    Wipe wipe{*key};
    std::printf("🔑 API Key: %s (%zu caracteres)\n", mask_key(*key).c_str(), utf8_length(*key));
    return EXIT_OK;
}

int key_save_command(bool force) {
    std::string input =
        platform::is_terminal(stdin) ? read_key_from_terminal() : read_key_from_pipe();
    // Overwrites the raw input on every way out below, the refusals included.
    Wipe wipe_input{input};
    if (input.size() > MAX_KEY_FILE_BYTES) {
        print_error("La entrada es demasiado grande para ser una API Key");
        return EXIT_FAILED;
    }
    if (!is_valid_utf8(input)) {
        print_error("La API Key no es texto UTF-8 válido");
        return EXIT_FAILED;
    }
    std::string key(trim_key_text(input));
    // `key` is a second copy of the text, so it needs a wipe of its own.
    Wipe wipe_key{key};
    if (key.empty()) {
        print_error("Por favor ingresa una API Key");
        return EXIT_FAILED;
    }
    if (has_inner_blank(key)) {
        print_error("La API Key no puede contener espacios ni saltos de línea");
        return EXIT_FAILED;
    }
    // Counted in characters, not bytes: 20 pass, 19 need --force. That option waives this check
    // alone; the ones above still hold.
    if (utf8_length(key) < 20 && !force) {
        print_error(
            "La API Key parece muy corta. ¿Estás seguro que es correcta?\n"
            "Si lo es, repite la orden con --force.");
        return EXIT_FAILED;
    }

    const fs::path folder = find_program_folder().path;
    SecureConfig secure_config(folder, std::cerr);
    bool saved = false;
    try {
        saved = secure_config.save_api_key(key);
    } catch (const std::exception& e) {
        // The exception's text might quote the key, so it is redacted before it reaches the
        // terminal.
        print_error("No se pudo guardar la API Key:\n" + redact(e.what(), key));
        return EXIT_FAILED;
    }
    if (!saved) {
        print_error("No se pudo guardar la API Key");
        return EXIT_FAILED;
    }
    std::printf(
        "✅ API Key guardada correctamente\n\nTu API Key se ha guardado de forma segura y "
        "cifrada.\nSe cargará automáticamente al iniciar la aplicación.\n");
    std::printf("📁 Archivo cifrado: %s\n", platform::utf8_of(secure_config.config_file()).c_str());
    // A key in the environment wins over the one just saved, and without this note the user would
    // wonder why the new key is not used.
    if (environment_key_set()) {
        std::printf("⚠️ La variable de entorno %s tiene prioridad sobre la clave guardada\n",
                    std::string(API_KEY_ENV_VAR).c_str());
    }
    return EXIT_OK;
}

int key_clear_command() {
    const fs::path folder = find_program_folder().path;
    SecureConfig secure_config(folder, std::cerr);
    std::error_code ec;
    // Ends early only when the file is known to be missing. If the check itself fails, `ec` is set
    // and the deletion is tried anyway, so that the real error gets reported.
    if (!fs::exists(secure_config.config_file(), ec) && !ec) {
        std::printf("ℹ️ No hay API Key guardada\n");
        return EXIT_OK;
    }
    bool deleted = false;
    try {
        deleted = secure_config.delete_api_key();
    } catch (const std::exception& e) {
        print_error(std::string("No se pudo eliminar la API Key:\n") + e.what());
        return EXIT_FAILED;
    }
    if (!deleted) {
        print_error("No se pudo eliminar la API Key");
        return EXIT_FAILED;
    }
    std::printf("✅ API Key eliminada correctamente\n");
    if (environment_key_set()) {
        std::printf("ℹ️ La variable de entorno %s seguirá aportando una API Key\n",
                    std::string(API_KEY_ENV_VAR).c_str());
    }
    // Clearing removes only the encrypted file. The environment and the older key file are
    // separate sources that a later start still reads, hence both notes.
    if (fs::is_regular_file(folder / platform::path_from_utf8(LEGACY_API_KEY_FILE), ec)) {
        std::printf("ℹ️ El archivo %s seguirá aportando una API Key\n",
                    std::string(LEGACY_API_KEY_FILE).c_str());
    }
    return EXIT_OK;
}

}  // namespace varnelo::cli
