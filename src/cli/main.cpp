// varnelo-cli: the same runs as the window, from scripts, schedulers and servers.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_export.h"
#include "cli/cli_status.h"
#include "cli/cli_text.h"
#include "common/platform.h"
#include "common/version.h"
#include "data/result_format.h"

namespace {

using varnelo::cli::EXIT_FAILED;
using varnelo::cli::EXIT_USAGE;
using varnelo::cli::UsageError;

constexpr std::size_t HELP_WIDTH = 80;
// Column where the descriptions start. It also fixes their wrap width: 80 - 34 leaves 46 code
// points a line, so raising it narrows every description.
constexpr std::size_t HELP_COLUMN = 34;

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). "Ó" is C3 93: C3 counts, 93
// does not, so "ÓRDENES" gives 7 from 8 bytes. Measuring bytes instead would break accented
// Spanish lines too early. The encoding is not validated.
std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

// `text`'s words in lines of at most `width` code points (a longer word stands alone).
std::string wrapped(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t line = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(" \n", pos);
        // Only blanks are left. Going on would call substr with npos as its start, which throws.
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(" \n", start);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view word = text.substr(start, end - start);
        const std::size_t length = code_points(word);
        // The 1 is the space before the word. With width 10, "hola mundo" is 4 + 1 + 5 = 10 and
        // stays on one line; a following "x" would make 12 and starts a new one. Testing `line >
        // 0` keeps an overlong first word from leaving an empty line before it.
        if (line > 0 && line + 1 + length > width) {
            out.push_back('\n');
            line = 0;
        } else if (line > 0) {
            out.push_back(' ');
            ++line;
        }
        out.append(word);
        line += length;
        pos = end;
    }
    return out;
}

// Help that fits an 80-column terminal: descriptions flow within their column, and each line of
// a footer is broken where it would pass the edge.
class SpanishFormatter final : public CLI::Formatter {
  public:
    // The base class builds the text and this only reflows it, so whatever CLI11 adds to a
    // description is wrapped too.
    std::string make_option_desc(const CLI::Option* option) const override {
        return wrapped(CLI::Formatter::make_option_desc(option), HELP_WIDTH - HELP_COLUMN);
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        // format_help pads the name to the column and indents the lines after a newline, so the
        // breaks made by wrapped land under the description. `column_width_` is the value
        // spanish_formatter sets; the wrap width is right only while it equals HELP_COLUMN.
        CLI::detail::format_help(out, sub->get_display_name(true),
                                 wrapped(sub->get_description(), HELP_WIDTH - HELP_COLUMN),
                                 column_width_);
        return out.str();
    }
    std::string make_footer(const CLI::App* app) const override {
        const std::string footer = app->get_footer();
        // Without this the loop below would still run once for an empty footer and print a blank
        // line. The actions `key status` and `key clear` have such a footer.
        if (footer.empty()) {
            return {};
        }
        std::string out;
        std::size_t pos = 0;
        // `<=` together with `pos = end + 1` handles the last line, which has no newline after it:
        // for "a\nb" (size 3) pos goes 0, 2, 4 and the loop ends. An empty line inside the footer
        // comes out as an empty line.
        while (pos <= footer.size()) {
            std::size_t end = footer.find('\n', pos);
            end = end == std::string::npos ? footer.size() : end;
            // Each line is wrapped by itself because wrapped would otherwise join them all into
            // one paragraph. The limit is 79, one column short of the terminal's edge.
            out += wrapped(std::string_view(footer).substr(pos, end - pos), HELP_WIDTH - 1) + "\n";
            pos = end + 1;
        }
        return out;
    }
};

// The first text of each pair is CLI11's own label and must match it exactly; a label with no
// entry here is shown in English.
std::shared_ptr<CLI::Formatter> spanish_formatter() {
    auto formatter = std::make_shared<SpanishFormatter>();
    formatter->label("Usage", "Uso");
    formatter->label("OPTIONS", "OPCIONES");
    formatter->label("SUBCOMMAND", "ORDEN");
    formatter->label("SUBCOMMANDS", "ÓRDENES");
    formatter->label("Positionals", "Argumentos");
    formatter->label("REQUIRED", "OBLIGATORIO");
    formatter->label("Needs", "Necesita");
    formatter->label("Excludes", "Excluye");
    formatter->label("Env", "Entorno");
    // Must stay the same constant the formatter subtracts from HELP_WIDTH, or wrapped lines would
    // no longer fit their column.
    formatter->column_width(HELP_COLUMN);
    return formatter;
}

// The usage mistake of a parse failure, in one Spanish line. Only option names are repeated.
std::string usage_message(const CLI::ParseError& e) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // CLI11 starts this message with the option's name and a colon, so "--dir: ..." is cut to
        // "--dir". With no colon, find gives npos and the whole text is kept.
        return "Falta el valor de la opción " + what.substr(0, what.find(':'));
    }
    return "Argumentos no válidos (usa --help)";
}

// The name of an unexpected word, fit to repeat in a message: only when it looks like a
// command or an option name, so a key typed in the wrong place is never echoed back.
std::string shown_name(const std::string& word) {
    std::string name = word.substr(0, word.find('='));
    if (name.empty() || name.size() > 30) {
        return {};
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || c == '-')) {
            return {};
        }
    }
    return name;
}

// Arguments CLI11 could not place: unknown options, or extra words where none are expected.
void reject_extras(const CLI::App& app, const std::string& what) {
    for (const std::string& extra : app.remaining()) {
        // A lone "--" only ends the options; CLI11 sometimes leaves it behind.
        if (extra == "--") {
            continue;
        }
        const bool option = !extra.empty() && extra.front() == '-';
        // "--foo=1" is reported as "Opción desconocida: --foo", while "Madrid" has a capital, so
        // its name comes back empty and the message points to --help instead.
        const std::string name = shown_name(extra);
        const std::string kind = option ? "Opción desconocida" : what;
        throw UsageError(name.empty() ? kind + " (usa --help)" : kind + ": " + name);
    }
}

// Creates a command under the program or under another command such as `key`. The parent owns it,
// so the returned pointer is valid as long as the parent lives and must not be deleted.
CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& description,
                      const std::string& group, const std::string& footer) {
    CLI::App* command = parent.add_subcommand(name, description);
    command->group(group);
    // Set even when empty, because a new command starts with its parent's footer.
    command->footer(footer);
    command->allow_extras();  // reported in Spanish by reject_extras
    // Lists the help flag under the same heading as the command's other options.
    command->get_help_ptr()->group("Opciones");
    return command;
}

// The parsed command line: the commands, and the values their options fill in.
struct CommandLine {
    CLI::App app{"Varnelo sin ventana: listas de negocios desde Google Places.", "varnelo-cli"};
    varnelo::cli::RunOptions run_options;
    CLI::App* run = nullptr;
    CLI::Option* fields = nullptr;
    std::string status_dir;
    CLI::App* status = nullptr;
    std::string url;
    CLI::App* find_email = nullptr;
    std::string contacts_url;
    CLI::App* find_contacts = nullptr;
    varnelo::cli::ExportOptions export_options;
    CLI::App* exporter = nullptr;
    CLI::App* key = nullptr;
    CLI::App* key_status = nullptr;
    CLI::App* key_save = nullptr;
    CLI::App* key_clear = nullptr;
    bool force = false;
};

// Must run before any command is added: a command copies its parent's formatter, option defaults
// and help flag when it is created, and later changes here would not reach it.
void describe_program(CLI::App& app) {
    app.formatter(spanish_formatter());
    // Comes before the help and version flags because an option takes its group from the defaults
    // in force when it is added.
    app.option_defaults()->group("Opciones");
    app.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
    app.set_version_flag("--version", std::string(varnelo::APP_VERSION),
                         "Muestra la versión y termina");
    // Unknown words at the top level are collected rather than thrown by CLI11, so that
    // run_parsed_command can report them in Spanish.
    app.allow_extras();
    app.footer("Usa 'varnelo-cli ORDEN --help' para las opciones de cada orden.");
}

// Binds each option straight to a member of `line.run_options`; nothing is run or read here. Texts
// given to default_str appear in the help only and assign nothing, so they have to be kept equal
// to the defaults the run really uses.
void add_run_command(CommandLine& line) {
    varnelo::cli::RunOptions& run_options = line.run_options;
    auto* run = add_command(
        line.app, "run", "Busca negocios y guarda los nuevos en data/ (como «Iniciar Scraping»)",
        "Órdenes",
        "Ctrl-C detiene la búsqueda y guarda lo obtenido; un segundo Ctrl-C sale en el acto.\n"
        "Si la búsqueda se cortó (programa cerrado, equipo apagado), --resume la continúa;\n"
        "una búsqueda nueva guarda antes los negocios terminados de la cortada.\n"
        "Códigos de salida: 0 terminado (también sin resultados nuevos), 1 no se pudo empezar\n"
        "o guardar, 2 uso incorrecto, 3 fallaron las búsquedas o la zona quedó incompleta.");
    run->add_option("KEYWORD", run_options.keywords,
                    "Palabras clave; también se separan por comas y puntos y comas")
        ->type_name("");
    run->add_option("--keywords-file", run_options.keywords_file,
                    "Archivo UTF-8 con palabras clave, una por línea ('-': entrada estándar)")
        ->type_name("ARCHIVO");
    run->add_option("--file", run_options.file,
                    "Archivo de resultados en data/ (por defecto: la primera palabra\n"
                    "clave seguida de -data)")
        ->type_name("NOMBRE");
    run->add_option("--format", run_options.format,
                    "Formato del archivo: " + varnelo::format_names(", ", " o "))
        ->type_name(varnelo::format_names("|", "|"))
        ->default_str(std::string(varnelo::format_name(varnelo::DEFAULT_RESULT_FORMAT)));
    // The list of names is typed by hand: it has the 22 keys of FIELD_TABLE, and the defaults
    // named are its six rows with `default_on`. A field added to or switched on in the table needs
    // this text changed too.
    auto* fields =
        run->add_option("--fields", run_options.fields,
                        "Campos separados por comas, de: title, phone, website, address,\n"
                        "place_id, rating, total_ratings, opening_hours, price_level, email,\n"
                        "maps_url, coordinates, category, business_status, search_phrase,\n"
                        "more_emails, social, whatsapp, legal, email_status,\n"
                        "service_area, fetched_at\n"
                        "(por defecto: title, phone, website, address, rating, total_ratings)");
    fields->type_name("CAMPOS");
    // Each table row with an option name becomes an option that writes to that setting's own slot,
    // so a new setting reaches the command line, help included, without a change here.
    for (const auto& info : varnelo::SETTING_TABLE) {
        if (info.option.empty()) {
            continue;  // a setting of the window only
        }
        run->add_option(std::string(info.option),
                        run_options.settings[varnelo::setting_index(info.setting)],
                        varnelo::cli::setting_help(info))
            ->type_name(info.kind == varnelo::SettingKind::seconds ? "SEGUNDOS" : "N");
    }
    run->add_option("--dir", run_options.dir,
                    "Carpeta de data/, scraper.log y el punto de control\n(por defecto: la actual)")
        ->type_name("CARPETA");
    run->add_option("--service", run_options.service,
                    "Servicio de Places: auto (Places API New si la clave la tiene;\n"
                    "si no, la clásica), legacy (clásica) o new (Places API New)")
        ->type_name("auto|legacy|new")
        ->default_str("auto");
    run->add_option("--max-cost", run_options.max_cost,
                    "Presupuesto máximo en dólares (admite coma decimal): la búsqueda se\n"
                    "detiene y guarda lo obtenido antes de pasarlo (sin límite si se omite)")
        ->type_name("USD");
    run->add_option("--area", run_options.area,
                    "Busca cada palabra clave en toda una zona, sin el límite de 60: un\n"
                    "lugar (Madrid, \"Valencia, España\"), lat_sur,lng_oeste,lat_norte,lng_este\n"
                    "o un círculo lat,lng,radio en km (\"40.4168,-3.7038,1.5km\");\n"
                    "necesita Places API (New)")
        ->type_name("ZONA");
    run->add_option("--category", run_options.category,
                    "Solo negocios de esta categoría: un tipo de Google (plumber) o su nombre\n"
                    "en español (Fontanero, \"Cafetería\"); sin palabras clave, se busca el\n"
                    "nombre de la categoría")
        ->type_name("TIPO");
    run->add_flag("--no-service-area", run_options.no_service_area,
                  "No incluye los negocios sin local (los que van al cliente y no\n"
                  "muestran dirección en Maps; solo Places API (New) los da)");
    run->add_option("--email-workers", run_options.email_workers,
                    "Búsquedas de email en sitios web a la vez, de 1 a 16 (1: una tras otra)")
        ->type_name("N")
        ->default_str("4");
    run->add_flag("--skip-closed", run_options.skip_closed,
                  "Omite los negocios cerrados definitivamente");
    run->add_flag("--require-phone", run_options.require_phone,
                  "Guarda solo los negocios con teléfono");
    run->add_flag("--require-website", run_options.require_website,
                  "Guarda solo los negocios con sitio web");
    run->add_flag("--without-website", run_options.without_website,
                  "Guarda solo los negocios sin sitio web (no junto con --require-website)");
    // The limit to --max-cost and --dir is not known to the parser; reject_changes_on_resume
    // enforces it after parsing.
    run->add_flag("--resume", run_options.resume,
                  "Continúa la búsqueda interrumpida en la carpeta, con sus palabras\n"
                  "clave y opciones, sin repetir lo ya pagado (admite solo --max-cost,\n"
                  "que vale para toda la ejecución, y --dir)");
    run->add_flag("--quote", run_options.quote,
                  "Solo dice cuántos negocios nuevos compraría la búsqueda y su coste\n"
                  "estimado, sin comprar nada ni escribir archivos (con la zona, solo se\n"
                  "paga su búsqueda)");
    run->add_option("--min-rating", run_options.min_rating,
                    "Guarda solo los negocios con al menos este rating, de 0 a 5\n"
                    "(admite coma decimal: 4,2)")
        ->type_name("RATING");
    // Kept for after the parse: `run` tells whether this command was given, `fields` whether
    // --fields was.
    line.run = run;
    line.fields = fields;
}

void add_status_command(CommandLine& line) {
    auto* status = add_command(
        line.app, "status", "Indica si hay una búsqueda interrumpida que continuar en la carpeta",
        "Órdenes", "Código de salida: 0, haya o no una búsqueda interrumpida; 2 uso incorrecto.");
    status->add_option("--dir", line.status_dir, "Carpeta de la búsqueda (por defecto: la actual)")
        ->type_name("CARPETA");
    line.status = status;
}

void add_find_email_command(CommandLine& line) {
    auto* find_email = add_command(
        line.app, "find-email",
        "Busca un email de contacto en un sitio web y lo escribe en la salida", "Órdenes",
        "Códigos de salida: 0 encontrado (el email va a la salida estándar; el registro, a la\n"
        "salida de errores), 1 no encontrado, 2 uso incorrecto.");
    // Not marked as required, so a missing URL is no parse error: the string stays empty and
    // run_parsed_command reports it with its own message.
    find_email->add_option("URL", line.url, "Dirección del sitio web (http:// o https://)")
        ->type_name("");
    line.find_email = find_email;
}

void add_find_contacts_command(CommandLine& line) {
    auto* find_contacts = add_command(
        line.app, "find-contacts",
        "Busca en un sitio web emails, redes sociales, WhatsApp, CIF y razón social", "Órdenes",
        "Escribe en la salida un objeto JSON con lo encontrado (email, otros_emails, facebook,\n"
        "instagram, linkedin, tiktok, youtube, x, whatsapp, cif, razon_social,\n"
        "email_verificado); el registro va a la salida de errores.\n"
        "Códigos de salida: 0 encontrado algo, 1 nada ({}), 2 uso incorrecto.");
    find_contacts
        ->add_option("URL", line.contacts_url, "Dirección del sitio web (http:// o https://)")
        ->type_name("");
    line.find_contacts = find_contacts;
}

void add_export_command(CommandLine& line) {
    varnelo::cli::ExportOptions& export_options = line.export_options;
    auto* exporter = add_command(
        line.app, "export", "Exporta un archivo de resultados a un libro de Excel (.xlsx)",
        "Órdenes",
        "Códigos de salida: 0 exportado, 1 archivo dañado o vacío, o no se pudo escribir,\n"
        "2 uso incorrecto.");
    exporter
        ->add_option("FILE", export_options.file, "Archivo de resultados: nombre en data/ o ruta")
        ->type_name("");
    exporter->add_option("OUT", export_options.out, "Libro de Excel que se escribe (.xlsx)")
        ->type_name("");
    exporter->add_option("--dir", export_options.dir, "Carpeta de data/ (por defecto: la actual)")
        ->type_name("CARPETA");
    line.exporter = exporter;
}

// The only command with commands of its own. Leftover words may therefore sit on `key` or on one
// of its actions, and key_command looks at both levels.
void add_key_command(CommandLine& line) {
    auto* key = add_command(
        line.app, "key",
        "Gestiona la API Key cifrada junto al ejecutable (la misma que usa la ventana)", "Órdenes",
        "Orden de búsqueda de la API Key: variable de entorno GOOGLE_PLACES_API_KEY, "
        "archivo cifrado, archivo google_api_key.txt junto al ejecutable.");
    auto* key_status = add_command(
        *key, "status", "Indica de dónde se toma la API Key, sin mostrarla (sale con 1 si no hay)",
        "Acciones", "");
    auto* key_save =
        add_command(*key, "save",
                    "Guarda cifrada la API Key leída de la entrada estándar (nunca como argumento)",
                    "Acciones", "Ejemplo: varnelo-cli key save < clave.txt");
    key_save->add_flag("--force", line.force, "Guarda aunque la API Key parezca muy corta");
    auto* key_clear = add_command(*key, "clear", "Elimina la API Key guardada", "Acciones", "");
    line.key = key;
    line.key_status = key_status;
    line.key_save = key_save;
    line.key_clear = key_clear;
}

// Expects the top-level leftovers to have been checked already by run_parsed_command. All words
// are checked before any action runs, so a mistyped line never saves or clears a key.
int key_command(const CommandLine& line) {
    // Goes before the general check to give a plain word after `save` a message of its own, which
    // explains standard input and does not repeat the word. Leftovers starting with '-', such as a
    // misspelt --force, are passed over here and reported by reject_extras below.
    for (const auto& extra : line.key_save->remaining()) {
        if (extra != "--" && (extra.empty() || extra.front() != '-')) {
            throw UsageError(
                "La API Key no se acepta como argumento: se lee de la entrada estándar "
                "(varnelo-cli key save < archivo)");
        }
    }
    for (auto* action : {line.key_status, line.key_save, line.key_clear}) {
        reject_extras(*action, "Argumento de más");
    }
    reject_extras(*line.key, "Acción desconocida");
    if (line.key_status->parsed()) {
        return varnelo::cli::key_status_command();
    }
    if (line.key_save->parsed()) {
        return varnelo::cli::key_save_command(line.force);
    }
    if (line.key_clear->parsed()) {
        return varnelo::cli::key_clear_command();
    }
    // Reached by `key` alone. A misspelt action has already been named by the check on `line.key`.
    throw UsageError("Falta la acción de key: status, save o clear");
}

// Runs the command the line names; throws UsageError for words that do not fit.
// A continued run keeps the plan it was started with: only its budget and folder are given.
void reject_changes_on_resume(const CLI::App& run) {
    for (const CLI::Option* option : run.get_options()) {
        const std::string name = option->get_name();
        if (option->count() == 0 || name == "--resume" || name == "--max-cost" || name == "--dir") {
            continue;
        }
        // The KEYWORD positional has no long name, so it is described in words instead of by an
        // option name.
        const std::string what =
            option->get_lnames().empty() ? std::string("las palabras clave") : "la opción " + name;
        throw UsageError("Al continuar una ejecución interrumpida no se puede cambiar " + what +
                         ": solo se admiten --max-cost y --dir");
    }
}

// Checks leftovers first, then runs the one command that was parsed and returns its exit code.
// Each branch also checks its command's own leftovers before calling it, so a stray word stops the
// line before any work starts.
int run_parsed_command(CommandLine& line) {
    // Also catches words that CLI11 handed back to the top level.
    reject_extras(line.app, line.run->parsed() || line.status->parsed() ||
                                    line.find_email->parsed() || line.find_contacts->parsed() ||
                                    line.exporter->parsed() || line.key->parsed()
                                ? "Argumento de más"
                                : "Orden desconocida");
    if (line.run->parsed()) {
        reject_extras(*line.run, "Argumento de más");
        // Counts uses of the option, which keeps an omitted --fields apart from one given with an
        // empty text.
        line.run_options.fields_given = line.fields->count() > 0;
        if (line.run_options.resume) {
            reject_changes_on_resume(*line.run);
        }
        return varnelo::cli::run_command(line.run_options);
    }
    if (line.status->parsed()) {
        reject_extras(*line.status, "Argumento de más");
        return varnelo::cli::status_command(line.status_dir);
    }
    if (line.find_email->parsed()) {
        reject_extras(*line.find_email, "Argumento de más");
        // Covers both an omitted URL and an empty one typed as "".
        if (line.url.empty()) {
            throw UsageError("Falta la dirección del sitio web (URL)");
        }
        return varnelo::cli::find_email_command(line.url);
    }
    if (line.find_contacts->parsed()) {
        reject_extras(*line.find_contacts, "Argumento de más");
        if (line.contacts_url.empty()) {
            throw UsageError("Falta la dirección del sitio web (URL)");
        }
        return varnelo::cli::find_contacts_command(line.contacts_url);
    }
    if (line.exporter->parsed()) {
        reject_extras(*line.exporter, "Argumento de más");
        return varnelo::cli::export_command(line.export_options);
    }
    if (line.key->parsed()) {
        return key_command(line);
    }
    // Left for a line with no command and no leftover words, such as the bare program name.
    throw UsageError(
        "Falta la orden: run, status, find-email, find-contacts, export o key (usa --help)");
}

}  // namespace

// Builds the whole command tree, parses, then runs. The two try blocks keep the phases apart: the
// first turns parser exceptions into usage errors, the second maps a command's failures to exit
// codes.
int main(int argc, char** argv) {
    CommandLine line;
    describe_program(line.app);
    add_run_command(line);
    add_status_command(line);
    add_find_email_command(line);
    add_find_contacts_command(line);
    add_export_command(line);
    add_key_command(line);

    // Comes before the parse because help and error messages, printed from there on, contain
    // accented letters.
    varnelo::platform::use_utf8_console();
    try {
        // UTF-8 whatever the Windows code page; CLI11 takes them last first, without the name.
        std::vector<std::string> arguments = varnelo::platform::command_line_arguments(argc, argv);
        if (!arguments.empty()) {
            arguments.erase(arguments.begin());
        }
        // {"varnelo-cli", "key", "save"} has lost its first item by now and becomes {"save",
        // "key"}; CLI11 takes words from the back, so it reads `key` first.
        std::reverse(arguments.begin(), arguments.end());
        line.app.parse(arguments);
    } catch (const CLI::Success& e) {
        return line.app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "Error: %s\n", usage_message(e).c_str());
        return EXIT_USAGE;
    }

    try {
        return run_parsed_command(line);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return EXIT_FAILED;
    }
}
