// varnelo-cli driven from outside, as a scheduler would: a copy of the executable in a fresh
// program folder, the Places stand-in on 127.0.0.1, and nothing from the test's own environment.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "data/run_journal.h"
#include "data/safe_file.h"
#include "keys/secure_config.h"
#include "places/places_client.h"
#include "places/places_prices.h"
#include "sim/fake_dns.h"
#include "sim/fake_places_service.h"
#include "support/child_process.h"
#include "support/fake_site.h"
#include "support/test_support.h"

namespace varnelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using sim::Endpoint;
using sim::FakePlacesService;
using sim::Fault;
using sim::KeyAccess;

// Runs the command-line program as a child process against local fakes and judges it by what can
// be seen from outside: exit code, both output streams, files left in the work folder and requests
// recorded by the fake service. The fixture prepares folders, a web site, a service with three
// places and the child's environment. A test may then change key access, faults or environment
// variables, which must happen before the child that should see them starts. Runs within one test
// share the work folder, so a later run finds the files of an earlier one, and several tests
// depend on that.
constexpr const char* KEY = "AIzaTestKey-0123456789abcdefWXYZ";

// Three places of one query, one of them with every field and a web site with an address.
void add_pizzerias(FakePlacesService& service, const std::string& website) {
    // Of the three places, this one alone has a phone and a web site, so the email, phone filter
    // and details checks turn on it. The accented name and the en dash in the hours exercise UTF-8
    // through every output path.
    service.add_place(ordered_json{
        {"place_id", "pz-1"},
        {"name", "Pizzería Ñapa"},
        {"formatted_phone_number", "910 00 00 01"},
        {"website", website},
        {"formatted_address", "Calle Mayor 1, Madrid"},
        {"rating", 4.5},
        {"user_ratings_total", 120},
        {"price_level", 2},
        {"opening_hours", {{"weekday_text", {"lunes: 13:00–23:30", "martes: Cerrado"}}}},
    });
    // The comma and quotes in the name force quoting in CSV and escaping in JSON. The whole-number
    // rating must come out as 4, not 4.0, and the expected JSON leaves out the zero review count.
    service.add_place(ordered_json{
        {"place_id", "pz-2"},
        {"name", "Forno, \"Il Vero\""},
        {"formatted_address", "Gran Vía 2, Madrid"},
        {"rating", 4},
        {"user_ratings_total", 0},
    });
    // With just an id and a name, this place shows how absent fields are written: the JSON record
    // has no such keys, the CSV row has empty cells.
    service.add_place(ordered_json{{"place_id", "pz-3"}, {"name", "La Única"}});
    // The order matters: pz-1 comes first, so the tests that stop a run after one place expect
    // Pizzería Ñapa as the record saved.
    service.add_query("pizzerías Madrid", {{"pz-1", "pz-2", "pz-3"}});
}

// Fixture shared by all the tests here. GoogleTest builds a new one for each test, so folders,
// recorded requests and environment edits do not carry over from one test to the next.
class CliTest : public ::testing::Test {
  protected:
    // The steps depend on each other: the folders exist before the program is copied, the site
    // runs before its address goes into pz-1, and the service runs before its address goes into
    // the environment. The child can't find either fake otherwise.
    void SetUp() override {
        fs::create_directories(bin_);
        fs::create_directories(work_);
        // The program gets a folder of its own because it keeps its key file beside the
        // executable; a shared folder would let a key saved in one test reach another.
        exe_ = copy_program("varnelo-cli", bin_);
        // The address is on /contacto and no page is set for the root, so a lookup that starts at
        // the site's base address has to go on to the contact page to find it.
        site_.page("/contacto",
                   "<footer><a href=\"mailto:reservas@napa.es\">Reservas</a></footer>");
        site_.start();
        add_pizzerias(service_, site_.base_url() + "/");
        // A project with the classic service only: its runs make a details request per place,
        // with pauses to interrupt.
        service_.set_key_access(KEY, KeyAccess::legacy_only);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no run is started
        // without a service to talk to.
        ASSERT_TRUE(service_.start());
        // Both base addresses lead to the same fake, so its request log covers the classic and the
        // new service together and a test can tell which of them was used.
        environment_ = child_environment({
            {"VARNELO_PLACES_BASE_URL", service_.base_url()},
            {"VARNELO_PLACES_NEW_BASE_URL", service_.base_url()},
            {"GOOGLE_PLACES_API_KEY", KEY},
        });
    }

    // Runs the program to its end and returns its exit code and output. It passes environment_ as
    // it is at the moment of the call, so edits made between two calls affect the second. Tests
    // that must act while the program is running create a ChildProcess themselves.
    ChildProcess::Result cli(const std::vector<std::string>& args, std::string_view input = {}) {
        return run_program(exe_, args, environment_, work_, input);
    }

    // A run with the pacing cut down so the test does not wait.
    std::vector<std::string> quick_run(std::vector<std::string> extra) {
        // The order has to stay "run", then the pacing options, then the extras, which may mix
        // options and keywords. For example, {"x"} becomes run --min-delay 0.01 --max-delay 0.01
        // x.
        std::vector<std::string> args{"run", "--min-delay", "0.01", "--max-delay", "0.01"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Must stay declared before bin_ and work_, whose initializers use it: members are initialized
    // in declaration order. For the same reason it is destroyed after them and after the two
    // fakes.
    TempDir dir_;
    FakeSite site_;
    fs::path bin_ = dir_ / "bin";
    fs::path exe_;
    // Result files, the log and the run journal are expected under this folder, while the key
    // files belong to bin_. An empty work_ therefore proves that a command wrote none of the
    // former.
    fs::path work_ = dir_ / "work";
    FakePlacesService service_;
    // Complete set of variables given to each child. Tests edit it to swap or remove the key, or
    // to add a DNS server.
    std::map<std::string, std::string> environment_;
};

// "HH:MM:SS - " at the start of a line.
bool has_time_prefix(std::string_view line) {
    // The prefix is 8 characters of time plus 3 of separator, 11 in all. The length test must come
    // first: substr throws when its start lies past the end, and the index reads would run outside
    // a short line.
    if (line.size() < 11 || line.substr(8, 3) != " - " || line[2] != ':' || line[5] != ':') {
        return false;
    }
    // Checks the six digit positions for digits only, not for a valid time: 99:99:99 would pass.
    for (int i : {0, 1, 3, 4, 6, 7}) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
    }
    return true;
}

// Every line of standard output starts with the time of day, as in the window's view; a message
// that begins with a line break leaves the prefix alone on its line.
void expect_log_lines(const std::string& out) {
    // Walks the text line by line. Empty output passes, since the loop never runs; callers that
    // need particular lines look for them separately.
    std::size_t start = 0;
    bool after_bare_prefix = false;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        // The last line must end in a line break too. A failure here returns from this helper
        // only, and the calling test goes on.
        ASSERT_NE(end, std::string::npos) << "unterminated last line";
        const std::string_view line(out.data() + start, end - start);
        // Only the line right after a bare prefix is excused. With "10:20:30 - " on one line and
        // "Hola" on the next, "Hola" passes, but a line after it needs its own prefix.
        if (!after_bare_prefix) {
            EXPECT_TRUE(has_time_prefix(line)) << line;
        }
        // Exactly 11 characters means that nothing follows the prefix. The flag is worked out
        // again for each line, so the exemption lasts for a single line.
        after_bare_prefix = line.size() == 11 && has_time_prefix(line);
        start = end + 1;
    }
}

// Runs the same search with three sets of options. Each case writes to its own file, so the three
// places are new every time and each run reports three processed.
TEST_F(CliTest, WholeRunWritesTheResultFileAndLogsLikeTheWindow) {
    // The site's address is known only at run time, so the expected JSON and log lines are put
    // together around it.
    const std::string site = site_.base_url() + "/";
    struct Case {
        std::vector<std::string> options;
        std::string file;
        std::string content;
        std::vector<std::string> lines;  // besides those of every run
        std::string usage;               // the usage summary on standard error
    };
    // A search page at $0.032 and a details request at $0.017 per place, unless every field
    // asked for is in the search results.
    const std::string with_details = "API Calls: 4 | Costo estimado: $0.083\n";
    // With details the sum is 0.032 + 3 × 0.017 = 0.083 for 4 calls; the request that checks the
    // key is not in that count. The CSV case asks for fields the search page already holds, hence
    // 1 call and 0.032. It also fixes the CSV form: a UTF-8 byte order mark, CRLF line ends,
    // doubled quotes inside a quoted cell and empty cells for missing values. The file names show
    // the cleaning: "Mis Pizzerías" becomes mis-pizzerias, and with no --file the keyword gives
    // pizzerias-madrid-data.
    const Case cases[] = {
        {{"--format", "json"},
         "pizzerias-madrid-data.json",
         "[\n"
         "  {\n"
         "    \"titulo\": \"Pizzería Ñapa\",\n"
         "    \"telefono\": \"910 00 00 01\",\n"
         "    \"sitio_web\": \"" +
             site +
             "\",\n"
             "    \"direccion\": \"Calle Mayor 1, Madrid\",\n"
             "    \"rating\": 4.5,\n"
             "    \"total_ratings\": 120\n"
             "  },\n"
             "  {\n"
             "    \"titulo\": \"Forno, \\\"Il Vero\\\"\",\n"
             "    \"direccion\": \"Gran Vía 2, Madrid\",\n"
             "    \"rating\": 4\n"
             "  },\n"
             "  {\n"
             "    \"titulo\": \"La Única\"\n"
             "  }\n"
             "]",
         {"   ⭐ Rating: 4.5 (120 reseñas)"},
         with_details},
        {{"--format", "csv", "--file", "Mis Pizzerías", "--fields", "title, place_id,price_level"},
         "mis-pizzerias.csv",
         "\xEF\xBB\xBFtitulo,place_id,nivel_precios\r\n"
         "Pizzería Ñapa,pz-1,2\r\n"
         "\"Forno, \"\"Il Vero\"\"\",pz-2,\r\n"
         "La Única,pz-3,\r\n",
         {},
         "API Calls: 1 | Costo estimado: $0.032\n"},
        {{"--fields", "title,website,email", "--file", "con-email"},
         "con-email.json",
         "[\n"
         "  {\n"
         "    \"titulo\": \"Pizzería Ñapa\",\n"
         "    \"sitio_web\": \"" +
             site +
             "\",\n"
             "    \"email\": \"reservas@napa.es\"\n"
             "  },\n"
             "  {\n"
             "    \"titulo\": \"Forno, \\\"Il Vero\\\"\"\n"
             "  },\n"
             "  {\n"
             "    \"titulo\": \"La Única\"\n"
             "  }\n"
             "]",
         {"   🔍 Buscando email en: " + site, "   📧 Email encontrado: reservas@napa.es"},
         with_details},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Options come first and the keyword last, so every option with a value has it right
        // behind it.
        std::vector<std::string> extra = c.options;
        extra.push_back("pizzerías Madrid");
        auto result = cli(quick_run(extra));
        // Stops the whole test, not just this case, because the file and log checks mean nothing
        // after a failed run.
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(read_file(work_ / "data" / c.file), c.content);
        expect_log_lines(result.out);
        std::vector<std::string> lines = c.lines;
        // These lines are expected whatever the options. The path in the saved message has a
        // forward slash on every platform.
        lines.insert(
            lines.end(),
            {"✅ API Key cargada desde variable de entorno", "✅ API Key válida",
             "🔍 Iniciando scraping para: pizzerías Madrid", "✨ Procesando 3 negocios...",
             "✅ Datos extraídos para 'Pizzería Ñapa'", "💾 Datos guardados en: data/" + c.file,
             "🏁 Completado: 3 negocios nuevos procesados"});
        for (const auto& line : lines) {
            // The separator in front and the line break behind make this a match on the whole
            // message, so a longer line that merely contains the text does not count.
            EXPECT_NE(result.out.find(" - " + line + "\n"), std::string::npos) << line;
        }
        // Standard error is not a terminal here: no progress line, only the usage summary.
        EXPECT_EQ(result.err, c.usage);
        // A run that reaches its end must leave no checkpoint, or there would be something to
        // resume after finished work.
        EXPECT_FALSE(fs::exists(work_ / ".scraper_checkpoint.json"));
    }
    // The log file in --dir gets the same lines in their ASCII form.
    const std::string log = read_file(work_ / "scraper.log");
    // The two spaces before "Datos" are right: the ASCII form drops the emoji but keeps the space
    // that followed it.
    EXPECT_NE(log.find(" - INFO -  Datos guardados en: data/mis-pizzerias.csv\n"),
              std::string::npos);
    // The key went through all three runs, yet the log they share must not contain it.
    EXPECT_EQ(log.find(KEY), std::string::npos);
}

// Standard output carries the address alone, so that a script can capture it; everything said
// along the way goes to standard error. A site without an address gives empty output and exit code
// 1.
TEST_F(CliTest, FindEmailPrintsOnlyTheAddress) {
    FakeSite silent;
    silent.page("/", "<p>Sin datos de contacto</p>");
    silent.start();
    struct Case {
        std::string url;
        int exit_code;
        std::string out;
        std::string last_line;
    };
    // The first address, /carta, has no page on the fake site. The finder must still reach
    // /contacto on the same host, and its last line names the page where the address was found.
    const Case cases[] = {
        {site_.base_url() + "/carta", 0, "reservas@napa.es\n",
         "   ✅ Email encontrado en /contacto: reservas@napa.es"},
        {silent.base_url() + "/", 1, "",
         "   ❌ No se encontró email válido en " + silent.base_url() + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = cli({"find-email", c.url});
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, c.out);
        // The finder's lines go to standard error, with their time prefix.
        expect_log_lines(result.err);
        // ends_with fixes this as the last message, with nothing printed after the outcome.
        EXPECT_TRUE(result.err.ends_with(" - " + c.last_line + "\n")) << result.err;
    }
    // Looking up an address leaves no trace in the work folder, neither a log nor a data folder.
    EXPECT_TRUE(fs::is_empty(work_));
}

// Checks the whole answer for one site with many contact details, then for one with none. The
// domain check for the address goes to a local DNS fake, so the result does not depend on the
// network.
TEST_F(CliTest, FindContactsPrintsWhatTheSiteShowsAsOneJsonObject) {
    const fs::path pages = testing::testdata_dir() / "contact-pages";
    FakeSite restaurant;
    // Two pages are served, the home page and the legal notice, and the single JSON object is made
    // from the site as a whole.
    restaurant.page("/", read_file(pages / "restaurante-inicio.html"));
    restaurant.page("/aviso-legal", read_file(pages / "restaurante-aviso-legal.html"));
    restaurant.start();
    FakeSite silent;
    silent.page("/", "<p>Sin datos de contacto</p>");
    silent.start();
    sim::FakeDns dns;
    // Gives the mail domain a mail server, which is what lets the expected object say "válido" for
    // the address.
    dns.set("casalola.es", {{"mx.casalola.es"}, {}, false});
    ASSERT_TRUE(dns.start());
    // Has to follow dns.start() and come before the first cli() call, since a child receives its
    // environment when it starts.
    environment_["VARNELO_DNS_SERVER"] = dns.server();

    auto found = cli({"find-contacts", restaurant.base_url() + "/"});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    // The comparison is exact, so key order, indentation and the final line break are part of what
    // is promised to a script that reads this.
    EXPECT_EQ(found.out, R"({
  "email": "reservas@casalola.es",
  "otros_emails": "eventos@casalola.es; administracion@casalola.es",
  "facebook": "https://www.facebook.com/casalolasevilla",
  "instagram": "https://www.instagram.com/casalola.sevilla",
  "tiktok": "https://www.tiktok.com/@casalolasevilla",
  "youtube": "https://www.youtube.com/channel/UC4tqTYTRs2Xb7dFZtNcTb1A",
  "x": "https://twitter.com/CasaLolaSev",
  "whatsapp": "+34612345678",
  "cif": "B86561412",
  "razon_social": "Casa Lola Restauración, S.L.",
  "email_verificado": "válido"
}
)");
    // All three addresses found share one domain, and it is asked about once, not once per
    // address. The check stands before the next command so that only find-contacts is counted.
    EXPECT_EQ(dns.questions("casalola.es"), 1);
    expect_log_lines(found.err);

    // find-email keeps its answer on the same site.
    auto email = cli({"find-email", restaurant.base_url() + "/"});
    EXPECT_EQ(email.out, "reservas@casalola.es\n");

    // With nothing found the output is still valid JSON, an empty object, and exit code 1 tells
    // the two outcomes apart. find-email prints nothing at all in the same situation.
    auto none = cli({"find-contacts", silent.base_url() + "/"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, "{}\n");
    EXPECT_TRUE(none.err.ends_with(
        " - " + ("   ❌ No se encontró email válido en " + silent.base_url() + "/\n")))
        << none.err;
    EXPECT_TRUE(fs::is_empty(work_));
}

// Covers two ways of having nothing to add: the places are already in the file, or the search
// returns none. Both count as success with exit code 0, and the file must keep its exact content.
TEST_F(CliTest, RunWithNothingNewEndsWithoutTouchingTheFile) {
    // A known query with an empty result page, which is different from a search that fails.
    service_.add_query("sin resultados", {{}});
    auto first = cli(quick_run({"pizzerías Madrid", "--fields", "title,place_id"}));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const fs::path file = work_ / "data" / "pizzerias-madrid-data.json";
    // Reference copy of the file, compared after each later run.
    const std::string saved = read_file(file);

    struct Case {
        std::vector<std::string> keywords;
        std::string line;
    };
    // The second case names the file explicitly; otherwise its name would come from the keyword
    // "sin resultados" and the existing file would not be the one at stake.
    const Case cases[] = {
        {{"pizzerías Madrid"}, "ℹ️ Todos los negocios encontrados ya existen en el archivo"},
        {{"--file", "pizzerias-madrid-data", "sin resultados"},
         "❌ No se encontraron negocios para ninguna búsqueda"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> extra = c.keywords;
        // The same fields as in the first run, so a difference in the file can't come from a
        // different choice of columns.
        extra.insert(extra.end(), {"--fields", "title,place_id"});
        auto result = cli(quick_run(extra));
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        // The saved message starts with this symbol, so its absence shows that no save was
        // reported at all.
        EXPECT_EQ(result.out.find("💾"), std::string::npos);
        EXPECT_EQ(read_file(file), saved);
    }
}

// What the stand-in billed since its requests were last cleared, by the price list.
double billed(const FakePlacesService& service) {
    double total = 0.0;
    for (const auto& request : service.requests()) {
        // Requests without a SKU, or with one that is not in the price list, add nothing. Prices
        // are kept per thousand requests, so a listed 32 adds 0.032.
        if (const SkuPrice* price = request.sku.empty() ? nullptr : find_price(request.sku)) {
            total += price->usd_per_1000 / 1000.0;
        }
    }
    return total;
}

// Runs the same search three times: into a new file, again with no change, and again after five
// places were added. What counts is both the rows written and what the service would bill, which
// is why the request log is cleared between runs.
TEST_F(CliTest, TheSameSearchAgainAddsOnlyNewPlacesAndPaysOnlyForThem) {
    // Places API (New), default boxes: the file shows no place id.
    service_.set_key_access(KEY, KeyAccess::both);
    const fs::path file = work_ / "data" / "pizzerias-madrid-data.csv";
    auto first = cli(quick_run({"pizzerías Madrid", "--format", "csv"}));
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    // The summary of new and known places must be the very last line of standard output.
    EXPECT_TRUE(
        first.out.ends_with(" - 🆕 3 negocios nuevos · 0 ya estaban en el archivo (sin "
                            "coste)\n"))
        << first.out;
    const std::string saved = read_file(file);
    // The table has no id column, so the later runs can't recognise known places by reading ids
    // from it.
    EXPECT_EQ(saved.find("place_id"), std::string::npos);
    // The companion is named after the result file, with a dot in front and .ids behind, and lies
    // in the same folder.
    EXPECT_TRUE(fs::exists(work_ / "data" / ".pizzerias-madrid-data.csv.ids"));

    // From here on only the second run's requests are counted, its key check included.
    service_.clear_requests();
    auto again = cli(quick_run({"pizzerías Madrid", "--format", "csv"}));
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("ℹ️ Todos los negocios encontrados ya existen en el archivo\n"),
              std::string::npos);
    EXPECT_TRUE(
        again.out.ends_with(" - 🆕 0 negocios nuevos · 3 ya estaban en el archivo (sin coste)\n"))
        << again.out;
    EXPECT_EQ(read_file(file), saved);
    // The key check and the search asked for identifiers only: nothing billed.
    for (const auto& request : service_.requests()) {
        // Checked request by request, because billed() also counts an unlisted SKU as zero and a
        // zero total alone would not prove this.
        EXPECT_NE(request.sku.find("IDs Only"), std::string::npos) << request.sku;
    }
    EXPECT_EQ(billed(service_), 0.0);
    // The program's own estimate has to agree with what the fake recorded.
    EXPECT_TRUE(again.err.ends_with("Costo estimado: $0.000\n")) << again.err;

    // Five new places at the service: the third run adds exactly those.
    std::vector<std::string> ids{"pz-1", "pz-2", "pz-3"};
    for (int i = 4; i <= 8; ++i) {
        const std::string id = "pz-" + std::to_string(i);
        service_.add_place(
            ordered_json{{"place_id", id},
                         {"name", "Pizzería " + std::to_string(i)},
                         {"formatted_phone_number", "910 00 00 0" + std::to_string(i)},
                         {"formatted_address", "Calle " + std::to_string(i)}});
        // Puts the new places among the known ones: i = 4 goes to index 1, i = 5 to index 2, and
        // so on, giving pz-1, pz-4 to pz-8, pz-2, pz-3. A run that stopped at the first known
        // place, or looked only at the end of the list, would miss them.
        ids.insert(ids.begin() + (i - 3), id);
    }
    service_.add_query("pizzerías Madrid", {ids});
    // Without this the cost limits below would include the earlier run's requests.
    service_.clear_requests();
    auto grown = cli(quick_run({"pizzerías Madrid", "--format", "csv"}));
    ASSERT_EQ(grown.exit_code, 0) << grown.out << grown.err;
    EXPECT_TRUE(
        grown.out.ends_with(" - 🆕 5 negocios nuevos · 3 ya estaban en el archivo (sin coste)\n"))
        << grown.out;
    const std::string rows = read_file(file);
    for (int i = 4; i <= 8; ++i) {
        // The comma ends the name cell, so the match is on the full name in a row and not on a
        // part of a longer one.
        EXPECT_NE(rows.find("Pizzería " + std::to_string(i) + ","), std::string::npos) << rows;
    }
    // One header line and eight rows, each closed by a line break: a place written twice or a lost
    // row changes the 9.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 8);
    // No more than buying the five one by one with Place Details.
    EXPECT_LE(billed(service_),
              5 * sku_price(PlacesService::places_new, PlacesCall::details, PlacesSku::enterprise) +
                  1e-9);
    // Shows that the new places were really bought; a cost of zero would also meet the upper limit
    // above.
    EXPECT_GT(billed(service_), 0.0);
}

// A name that is too long is shortened with a warning instead of making the save fail. The
// shortening must give the same result each time, because the second run has to find the file of
// the first.
TEST_F(CliTest, ATooLongFileNameIsCutAndTheSecondRunBuysNothing) {
    // Places API (New): a search that finds only known places is not billed.
    service_.set_key_access(KEY, KeyAccess::both);
    std::string e_acute;
    for (int i = 0; i < 300; ++i) {
        // "é" takes two bytes in UTF-8, so this name has 300 characters but 600 bytes.
        e_acute += "\xC3\xA9";
    }
    // Both names are cut to 223 letters, and the accented one becomes plain "e". With ".csv" that
    // makes 227 bytes, and 232 for the companion with its dot and ".ids", which stays under the
    // 255 bytes that common file systems allow for a name.
    struct Case {
        std::string typed;
        std::string name;
    } cases[] = {
        {std::string(300, 'a'), std::string(223, 'a') + ".csv"},
        {e_acute, std::string(223, 'e') + ".csv"},
    };
    for (const auto& c : cases) {
        const fs::path file = work_ / "data" / c.name;
        // The same arguments serve both runs, so the second goes through the shortening again from
        // the full name.
        const std::vector<std::string> args =
            quick_run({"pizzerías Madrid", "--format", "csv", "--file", c.typed});
        auto first = cli(args);
        ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
        EXPECT_NE(first.out.find("⚠️ El nombre del archivo es demasiado largo; se usa: data/" +
                                 c.name + "\n"),
                  std::string::npos)
            << first.out;
        // Catches a companion or other file that failed to be written even though the run ended
        // with 0.
        EXPECT_EQ(first.out.find("No se pudo"), std::string::npos) << first.out;
        EXPECT_TRUE(fs::exists(work_ / "data" / ("." + c.name + ".ids")));
        const std::string saved = read_file(file);

        service_.clear_requests();
        auto again = cli(args);
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_TRUE(again.out.ends_with(
            " - 🆕 0 negocios nuevos · 3 ya estaban en el archivo (sin coste)\n"))
            << again.out;
        // Nothing billed means that the places were recognised under the shortened name.
        EXPECT_EQ(billed(service_), 0.0);
        EXPECT_EQ(read_file(file), saved);
        EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1 + 3);
    }
    // Nothing else was written: no recovery file, only the two results and their companions.
    for (const auto& entry : fs::directory_iterator(work_ / "data")) {
        const std::string name = entry.path().filename().string();
        // Four names are allowed: two results and two companions. Anything else in the folder
        // fails and is printed.
        EXPECT_TRUE(name == cases[0].name || name == cases[1].name ||
                    name == "." + cases[0].name + ".ids" || name == "." + cases[1].name + ".ids")
            << name;
    }
}

// A single interrupt is an orderly stop: the run ends its wait, saves the places it has and exits
// with 0.
TEST_F(CliTest, InterruptStopsTheRunAndSavesWhatItHas) {
    // Long pauses after each place: the interrupt must end the wait, not sit it out.
    ChildProcess child(exe_,
                       {"run", "--min-delay", "60", "--max-delay", "60", "--fields",
                        "title,phone,place_id", "pizzerías Madrid"},
                       environment_, work_);
    // Waits until the first place is done. An earlier signal could arrive with nothing to save,
    // which is a different case with another exit code.
    ASSERT_TRUE(child.wait_for_output("✅ Datos extraídos para 'Pizzería Ñapa'", 30));
    // Where the platform can't deliver an interrupt to the child, the test is skipped and not
    // failed.
    if (!child.send_signal(SIGINT)) {
        GTEST_SKIP() << NO_INTERRUPT;
    }
    // The limit of 30 is half the pause of 60, so a run that slept through its pause would not
    // finish in time.
    auto result = child.finish(30);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("🛑 Scraping detenido por el usuario"), std::string::npos);
    EXPECT_NE(result.out.find("🏁 Completado: 1 negocios nuevos procesados"), std::string::npos);
    EXPECT_EQ(read_file(work_ / "data" / "pizzerias-madrid-data.json"),
              "[\n  {\n    \"titulo\": \"Pizzería Ñapa\",\n    \"telefono\": \"910 00 00 01\",\n"
              "    \"place_id\": \"pz-1\"\n  }\n]");
    // One details request shows that the run did not go on to the second place after the signal.
    EXPECT_EQ(service_.requests(Endpoint::details).size(), 1u);
}

// The limit is checked before a request is made, not after: 0.032 + 0.017 = 0.049 fits, while
// another 0.017 would bring it to 0.066. The run ends normally and keeps the place it paid for.
TEST_F(CliTest, BudgetStopsTheRunBeforeItIsPassed) {
    // A classic search page ($0.032) and one details request ($0.017) fit in $0,05; the next
    // details request would pass it.
    auto result = cli(quick_run({"--max-cost", "0,05", "--file", "tope", "pizzerías Madrid"}));
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // The limit was typed with a decimal comma, as "0,05", and is shown with a point and three
    // decimals.
    EXPECT_NE(result.out.find(" - 💰 Presupuesto alcanzado: $0.049 de $0.050\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(" - 🏁 Completado: 1 negocios nuevos procesados\n"),
              std::string::npos);
    EXPECT_EQ(service_.requests(Endpoint::details).size(), 1u);
    EXPECT_EQ(result.err, "API Calls: 2 | Costo estimado: $0.049\n");
    EXPECT_NE(read_file(work_ / "data" / "tope.json").find("Pizzería Ñapa"), std::string::npos);
}

// The first signal asks for an orderly stop; the second must end the process even while it is
// stuck in its final save. Getting there takes a fixed order: hold the save lock, hold the second
// details request, interrupt, wait for the message about the lock, then signal again.
TEST_F(CliTest, SecondInterruptLeavesAtOnce) {
    const fs::path target = work_ / "data" / "pizzerias-madrid-data.json";
    struct Case {
        const char* name;
        int second_signal;
        // By shell convention a process ended by a signal reports 128 plus its number: SIGINT is 2
        // and gives 130, SIGTERM is 15 and gives 143.
        int exit_code;
    };
    // The run is held in its final save by a lock this test keeps, where Stop does not reach:
    // only the second signal can end it there, and nothing is written.
    const Case cases[] = {
        {"two interrupts", SIGINT, 130},
#ifndef _WIN32
        // Windows has no termination request one process can send another.
        {"interrupt then terminate", SIGTERM, 143},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lock is taken before the child runs, so the folder that the run would otherwise
        // create has to exist already.
        fs::create_directories(target.parent_path());
        // An optional lets the lock be released at a chosen point within the loop, and each case
        // takes a new one.
        std::optional<SaveLock> save_held;
        save_held.emplace(target);
        service_.clear_requests();
        // The last two numbers are how many requests to affect and how many to answer first: the
        // first place's details arrive, the second's are held.
        service_.fail_next(Fault::slow(30), Endpoint::details, 1, 1);
        ChildProcess child(exe_, quick_run({"pizzerías Madrid"}), environment_, work_);
        // Interrupt only once the second details request is held, so the fault is used up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The fake's request log shows how far the child has got, so it is polled every 20 ms. The
        // deadline keeps a child that never gets there from hanging the test; the assertion after
        // the loop then reports it.
        while (service_.requests(Endpoint::details).size() < 2 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(service_.requests(Endpoint::details).size(), 2u) << child.out();
        if (!child.send_signal(SIGINT)) {
            GTEST_SKIP() << NO_INTERRUPT;
        }
        // This message shows that the child has reached its final save and is waiting for the lock
        // held here. A second signal sent sooner would test another moment of the run.
        ASSERT_TRUE(child.wait_for_output("⏳ Otra ejecución está guardando", 10)) << child.out();
        child.send_signal(c.second_signal);
        // The short limit matters: the lock is still held, so the child can't leave by completing
        // its save.
        auto result = child.finish(5);
        // Released only after the child has gone, so the save has no chance to go through before
        // the target is checked.
        save_held.reset();
        EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
        EXPECT_NE(result.out.find("🛑 Scraping detenido por el usuario"), std::string::npos);
        EXPECT_FALSE(fs::exists(target));
        // What was paid for stays in the run's journal for the next run.
        const fs::path journal = work_ / RUN_JOURNAL_FILE_NAME;
        // The first place was paid for and never saved to the result file, so it must be found
        // here.
        EXPECT_NE(read_file(journal).find("Pizzería Ñapa"), std::string::npos);
        // The next case uses the same folder, and a journal left behind would give its run records
        // from this one.
        fs::remove(journal);
    }
}

// An interrupt before any place was fetched gives 130 at the first signal, unlike one during the
// run, which saves and gives 0.
TEST_F(CliTest, InterruptDuringTheKeyCheckLeavesWithNothingToSave) {
    // The key check is itself a text search, so the delay holds that request and leaves time to
    // interrupt it.
    service_.fail_next(Fault::slow(30), Endpoint::text_search);
    ChildProcess child(exe_, quick_run({"pizzerías Madrid"}), environment_, work_);
    ASSERT_TRUE(child.wait_for_output("Validando API Key", 30)) << child.out();
    if (!child.send_signal(SIGINT)) {
        GTEST_SKIP() << NO_INTERRUPT;
    }
    // Shorter than the delay of 30, so the child must abandon the pending request instead of
    // waiting for its answer.
    auto result = child.finish(5);
    EXPECT_EQ(result.exit_code, 130) << result.out << result.err;
    EXPECT_FALSE(fs::exists(work_ / "data" / "pizzerias-madrid-data.json"));
}

// Runs one search on the classic service and one on the new service, each with a key that works
// only there, and expects identical files. The second half forces a service that the key can't
// use.
TEST_F(CliTest, KeyOfANewProjectRunsOnTheNewServiceWithTheSameFile) {
    const std::string new_key = "clave-de-proyecto-nuevo-1234";
    service_.set_key_access(new_key, KeyAccess::new_only);
    const std::vector<std::string> all_fields{"--fields",
                                              "title,phone,website,address,place_id,rating,"
                                              "total_ratings,opening_hours,price_level"};
    // Builds the same command for both runs with only the file name changed, so a difference
    // between the files can only come from the service.
    auto with = [&](std::string file) {
        auto args = quick_run({"pizzerías Madrid", "--file", file});
        args.insert(args.end(), all_fields.begin(), all_fields.end());
        return args;
    };

    auto classic = cli(with("clasica"));
    ASSERT_EQ(classic.exit_code, 0) << classic.err;
    // From here to the end of the test the children use the new key, including the refused runs
    // below.
    environment_["GOOGLE_PLACES_API_KEY"] = new_key;
    service_.clear_requests();
    auto fresh = cli(with("nueva"));
    ASSERT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;

    EXPECT_NE(fresh.out.find(" - ✅ API Key válida (Places API New)\n"), std::string::npos);
    // The records come from the search page: no details request on either service.
    EXPECT_TRUE(service_.requests(Endpoint::new_details).empty());
    // Both checks are needed, since each service has its own details endpoint in the log.
    EXPECT_TRUE(service_.requests(Endpoint::details).empty());
    const std::string expected = read_file(work_ / "data" / "clasica.json");
    // The opening hours are one JSON string that looks like a bracketed list with single quotes,
    // not a JSON array. This is pinned on the classic file, and the comparison below carries it
    // over to the new one.
    EXPECT_NE(expected.find("\"horarios\": \"['lunes: 13:00–23:30', 'martes: Cerrado']\""),
              std::string::npos)
        << expected;
    EXPECT_EQ(read_file(work_ / "data" / "nueva.json"), expected);
    // The keyword counted with identifiers only (free), then one Text Search page with
    // Enterprise fields.
    EXPECT_EQ(fresh.err, "API Calls: 2 | Costo estimado: $0.035\n");

    // A service forced on the command line is the only one tried.
    struct Refused {
        KeyAccess access;
        std::string service;
        KeyRefusal refusal;
    };
    // Each row gives the key access to one service and forces the other, so falling back to the
    // service that works would show up as a successful run.
    const Refused refused[] = {
        {KeyAccess::new_only, "legacy", KeyRefusal::legacy_not_enabled},
        {KeyAccess::legacy_only, "new", KeyRefusal::api_not_enabled},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.service);
        service_.set_key_access(new_key, r.access);
        auto args = quick_run({"pizzerías Madrid", "--service", r.service});
        auto result = cli(args);
        EXPECT_EQ(result.exit_code, 1);
        // The specific reason comes after the general list of things to verify, as the last line
        // of the error.
        EXPECT_TRUE(result.err.ends_with("3. La facturación esté activada\n" +
                                         refusal_reason(r.refusal) + "\n"))
            << result.err;
    }
}

// Help and version succeed, write to standard output only and create nothing in the work folder.
// The table covers the program itself and its commands, down to the nested "key save".
TEST_F(CliTest, VersionAndHelpOfEachCommand) {
    auto version = cli({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "1.4.0\n");
    struct Case {
        std::vector<std::string> args;
        std::string usage;
        std::string mentions;
    };
    const Case cases[] = {
        {{"--help"}, "Uso: varnelo-cli [OPCIONES] [ORDEN]", "find-email"},
        {{"run", "--help"}, "Uso: varnelo-cli run [OPCIONES] [KEYWORD...]", "--keywords-file"},
        {{"find-email", "-h"}, "Uso: varnelo-cli find-email [OPCIONES] [URL]", "1 no encontrado"},
        {{"key", "--help"}, "Uso: varnelo-cli key [OPCIONES] [ORDEN]", "status"},
        {{"key", "save", "--help"}, "Uso: varnelo-cli key save [OPCIONES]", "--force"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        auto result = cli(c.args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_NE(result.out.find(c.usage + "\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.mentions), std::string::npos);
        EXPECT_EQ(result.err, "");
        // Every line fits an 80-column terminal.
        std::size_t start = 0;
        while (start < result.out.size()) {
            // If the text did not end in a line break, find would return npos; the minimum turns
            // that into the end of the text, so the last line is measured too.
            const std::size_t end = std::min(result.out.find('\n', start), result.out.size());
            const std::string line = result.out.substr(start, end - start);
            std::size_t columns = 0;
            for (const char ch : line) {
                // Counts each byte except UTF-8 continuation bytes, which have the form 10xxxxxx.
                // "ó" is two bytes but adds one column, so accented Spanish text is not taken for
                // wider than it is.
                columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            }
            EXPECT_LE(columns, 80u) << line;
            start = end + 1;
        }
    }
    // The run's exit codes, 3 among them.
    EXPECT_NE(cli({"run", "--help"}).out.find("3 fallaron las búsquedas"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(work_));
}

// The formats a run writes, as the help and a refusal name them.
TEST_F(CliTest, TheFormatOptionNamesTheFormatsARunWrites) {
    const auto help = cli({"run", "--help"});
    // The option's help line is compared in full, with its default and spacing, so it has to
    // change together with the formats accepted.
    EXPECT_NE(
        help.out.find("\n  --format json|csv=json          Formato del archivo: json o csv\n"),
        std::string::npos)
        << help.out;
    const auto refused = cli({"run", "--format", "csv_excel", "x"});
    // Exit code 2 marks a mistake in the command line, as opposed to 1 for a run refused or failed
    // later.
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, "Error: Formato no válido: 'csv_excel' (usa json o csv)\n");
}

// Each mistake must give exit code 2, one line on standard error and nothing on standard output.
// The table also covers the key typed in the wrong place, where the message must not repeat what
// was typed.
TEST_F(CliTest, BadUsageIsRefusedWithOneSpanishLine) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "Falta la orden"},
        {{"buscar", "x"}, "Orden desconocida: buscar"},
        {{"run", "--colour", "x"}, "Opción desconocida: --colour"},
        {{"run", "x", "--file"}, "Falta el valor de la opción --file"},
        {{"run", "--min-delay", "-1", "x"}, "Valor no válido para --min-delay: '-1'"},
        {{"run", "--max-delay", "rápido", "x"}, "Valor no válido para --max-delay"},
        {{"run", "--batch-delay", "1e9", "x"}, "Valor no válido para --batch-delay"},
        {{"run", "--batch-size", "2.5", "x"}, "Valor no válido para --batch-size"},
        {{"run", "--max-results", "-3", "x"}, "Valor no válido para --max-results"},
        {{"run", "--fields", "title,telefono", "x"}, "Campo desconocido en --fields: 'telefono'"},
        {{"run", "--format", "xml", "x"}, "Formato no válido: 'xml'"},
        {{"run", "--service", "beta", "x"}, "Servicio no válido: 'beta'"},
        {{"run", "--max-cost", "-1", "x"}, "Presupuesto no válido: '-1'"},
        {{"run", "--min-rating", "5,5", "x"}, "Rating mínimo no válido: '5,5'"},
        {{"run", "--require-website", "--without-website", "x"},
         "--require-website y --without-website no se pueden usar a la vez"},
        {{"run", "--dir", "no-existe", "x"}, "La carpeta no existe: 'no-existe'"},
        {{"run", "--keywords-file", "no-existe.txt"},
         "No se encontró el archivo de palabras clave"},
#ifndef _WIN32
        // Windows has no device files in folders, only reserved names.
        {{"run", "--keywords-file", "/dev/zero"},
         "El archivo de palabras clave no es un archivo normal (es un dispositivo"},
#endif
        {{"run", "--keywords-file", "."},
         "El archivo de palabras clave no es un archivo normal (es una carpeta): '.'"},
        {{"find-email", "napa.example"}, "Dirección no válida: 'napa.example'"},
        {{"find-email"}, "Falta la dirección del sitio web"},
        {{"find-contacts", "ftp://napa.example/"}, "Dirección no válida: 'ftp://napa.example/'"},
        {{"find-contacts", "https://napa.example/", "x"}, "Argumento de más"},
        {{"key"}, "Falta la acción de key"},
        // A key typed where it does not belong is never repeated back.
        {{"key", "save", KEY}, "La API Key no se acepta como argumento"},
        {{"key", "status", KEY}, "Argumento de más"},
        {{"run", std::string("--api-key=") + KEY, "x"}, "Opción desconocida: --api-key\n"},
        {{KEY}, "Orden desconocida (usa --help)"},
    };
    for (const auto& c : cases) {
        // The joined arguments label a failure, since many rows differ in a single word.
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        auto result = cli(c.args);
        EXPECT_EQ(result.exit_code, 2);
        // Only the beginning is compared, so a row may leave out the variable end of a message.
        // Rows that must show that nothing follows include the line break.
        EXPECT_TRUE(result.err.starts_with("Error: " + c.message)) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Checked for every row, although only those with the key among their arguments could fail
        // it.
        EXPECT_EQ(result.err.find(KEY), std::string::npos);
        EXPECT_EQ(result.out, "");
    }
    // Nothing was started: no log file, no data folder, no request.
    EXPECT_TRUE(fs::is_empty(work_));
    // The arguments are judged before anything is sent, so a mistyped command costs nothing.
    EXPECT_TRUE(service_.requests().empty());
}

// Filters decide which places are kept, and a filtered place is logged with its reason instead of
// disappearing silently. The minimum rating is typed with a decimal comma here too.
TEST_F(CliTest, FiltersDropLeadsAndTheLaterFieldsAreWritten) {
    auto result = cli(quick_run({"--fields", "title,search_phrase,maps_url", "--require-phone",
                                 "--min-rating", "4,2", "--file", "filtro", "pizzerías Madrid"}));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // This place also fails the rating filter, with 4 against 4.2, but the reason given is the
    // phone. A place is reported once, under one reason.
    EXPECT_NE(result.out.find(" -    ⏭️ Omitido (sin teléfono): Forno, \"Il Vero\"\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(" -    ⏭️ Omitido (sin teléfono): La Única\n"),
              std::string::npos);
    EXPECT_NE(result.out.find(" - Omitidos por filtros: 2\n"), std::string::npos);
    // maps_url was asked for but the place has none, so its key is left out; the search phrase is
    // written as typed, with its accent.
    EXPECT_EQ(read_file(work_ / "data" / "filtro.json"),
              "[\n  {\n    \"titulo\": \"Pizzería Ñapa\",\n"
              "    \"busqueda\": \"pizzerías Madrid\"\n  }\n]");
}

// These commands are well formed but can't start, so they exit with 1, not 2. The table also fixes
// the order of the checks: keywords and the presence of a key come before any request, while an
// empty field list is noticed only after the key was checked.
TEST_F(CliTest, StartChecksRefuseWithTheWindowsTexts) {
    service_.set_key_access("clave-mala", KeyAccess::invalid);
    service_.set_key_access(KEY, KeyAccess::both);  // one key check request
    // The file holds separators and blank lines only, so splitting it leaves no keyword. That
    // gives a different message from naming no keyword at all.
    write_file(work_ / "vacio.txt", " , ;\n\n");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;  // replaces these variables
        std::string message;
        bool key_checked;
    };
    const Case cases[] = {
        {{"run"}, {}, "Ingresa al menos una palabra clave\n", false},
        {{"run", "--keywords-file", "vacio.txt"},
         {},
         "Ingresa al menos una palabra clave válida\n",
         false},
        {{"run", "x"}, {{"GOOGLE_PLACES_API_KEY", " "}}, "No se ha cargado la API Key\n", false},
        {{"run", "x"},
         {{"GOOGLE_PLACES_API_KEY", "clave-mala"}},
         "La API Key no es válida o no tiene los permisos necesarios.\n\nVerifica que:\n"
         "1. La API Key sea correcta\n2. Places API (New) esté habilitada en tu proyecto (la "
         "Places API "
         "clásica solo funciona en proyectos que ya la tenían habilitada)\n"
         "3. La facturación esté activada",
         true},
        {{"run", "--fields", "", "x"}, {}, "Selecciona al menos un campo para extraer\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        service_.clear_requests();
        // The case's variables replace those of the fixture for one run. The originals come back
        // before the checks, so the next case starts from the normal key.
        auto saved = environment_;
        for (const auto& [name, value] : c.environment) {
            environment_[name] = value;
        }
        auto result = cli(c.args);
        environment_ = saved;
        EXPECT_EQ(result.exit_code, 1) << result.out;
        EXPECT_TRUE(result.err.starts_with("Error: " + c.message)) << result.err;
        // One request is the key check; zero shows that the refusal came before the network was
        // used.
        EXPECT_EQ(service_.requests().size(), c.key_checked ? 1u : 0u);
        EXPECT_FALSE(fs::exists(work_ / "data"));
        EXPECT_EQ(result.out.find("clave-mala"), std::string::npos);
        EXPECT_EQ(result.err.find("clave-mala"), std::string::npos);
    }
}

// When the result file can't be written, the run reports it with exit code 1 and puts the records
// in a recovery file in the work folder instead of losing them.
TEST_F(CliTest, FailedSaveExitsWithOneAndKeepsTheRecords) {
    // A folder where the result file should be: the save cannot succeed.
    fs::create_directories(work_ / "data" / "pizzerias-madrid-data.json");
    auto result = cli(quick_run({"pizzerías Madrid"}));
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.out.find("❌ Error guardando datos"), std::string::npos);
    bool recovered = false;
    // Only the beginning of the recovery file's name is known here, so the folder is searched for
    // it and the content is checked as well.
    for (const auto& entry : fs::directory_iterator(work_)) {
        if (platform::utf8_of(entry.path().filename()).starts_with("varnelo-recuperado-")) {
            recovered = read_file(entry.path()).find("Pizzería Ñapa") != std::string::npos;
        }
    }
    EXPECT_TRUE(recovered);
}

// Follows a key through its whole life: absent, refused in several forms, saved, shown, used by a
// run and deleted. The key enters through standard input, not as an argument.
TEST_F(CliTest, KeySaveStatusClearRoundTrip) {
    // A key in the environment is preferred over a saved one and would hide what is being tested.
    environment_.erase("GOOGLE_PLACES_API_KEY");
    const fs::path key_file = bin_ / ".varnelo_config.enc";

    auto none = cli({"key", "status"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.out.find("ℹ️ No se encontró API Key configurada"), std::string::npos);

    struct Refused {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    // Blank input, a short key, a key with spaces and bytes that are not UTF-8 (0xFF never occurs
    // in it) each have their own message, and none may leave a key file behind.
    const Refused refused[] = {
        {{"key", "save"}, "  \n", "Por favor ingresa una API Key"},
        {{"key", "save"}, "corta-123\n", "La API Key parece muy corta"},
        {{"key", "save"}, "dos claves\nen dos líneas\n", "La API Key no puede contener espacios"},
        {{"key", "save"}, "\xFF\xFE clave", "La API Key no es texto UTF-8 válido"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.message);
        auto result = cli(r.args, r.input);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(result.err.starts_with("Error: " + r.message)) << result.err;
        EXPECT_FALSE(fs::exists(key_file));
    }

    // The spaces around the key and the CRLF must be trimmed; the comparison with the stored key
    // below would fail on a single extra character.
    auto saved = cli({"key", "save"}, std::string("  ") + KEY + "\r\n");
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_NE(saved.out.find("✅ API Key guardada correctamente"), std::string::npos);
    // The window's own key store, in the same program folder, reads the same key.
    std::ostringstream quiet;
    EXPECT_EQ(SecureConfig(bin_, quiet).load_api_key(), std::string(KEY));

    auto status = cli({"key", "status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_NE(status.out.find("✅ API Key cargada desde configuración guardada"), std::string::npos);
    // Status shows the last four characters and the length, enough to recognise a key without
    // revealing it.
    EXPECT_NE(status.out.find("****WXYZ (32 caracteres)"), std::string::npos) << status.out;

    // A run takes the saved key.
    auto run = cli(quick_run({"pizzerías Madrid"}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Guards the call to front() below, which is undefined on an empty list.
    ASSERT_FALSE(service_.requests(Endpoint::text_search).empty());
    // Shows that the saved key is what reaches the service, since the environment no longer holds
    // one.
    EXPECT_EQ(service_.requests(Endpoint::text_search).front().param("key"), std::string(KEY));

    auto cleared = cli({"key", "clear"});
    EXPECT_EQ(cleared.exit_code, 0);
    EXPECT_NE(cleared.out.find("✅ API Key eliminada correctamente"), std::string::npos);
    EXPECT_FALSE(fs::exists(key_file));
    EXPECT_EQ(cli({"key", "status"}).exit_code, 1);

    // Looks for the middle part of the key, because the last four characters may be shown. It
    // covers both streams of each of these results.
    for (const auto* result : {&none, &saved, &status, &run, &cleared}) {
        EXPECT_EQ(result->out.find("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(result->err.find("0123456789abcdef"), std::string::npos);
    }
}

// The order is environment, saved key, then the old text file. Each row takes away the strongest
// source left, and the weaker ones stay in place so that the choice between them is really tested.
TEST_F(CliTest, KeySourcesAreTriedInTheWindowsOrder) {
    std::ostringstream quiet;
    struct Case {
        bool environment;
        bool saved;
        bool legacy;
        std::string line;
        std::string masked;
    };
    const Case cases[] = {
        {true, true, true, "✅ API Key cargada desde variable de entorno", "****env1"},
        {false, true, true, "✅ API Key cargada desde configuración guardada", "****sav2"},
        {false, false, true, "⚠️ API Key cargada desde archivo legacy", "****leg3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Every case sets all three sources again, so nothing from the row before can decide the
        // result.
        environment_.erase("GOOGLE_PLACES_API_KEY");
        if (c.environment) {
            // The spaces and line break must be trimmed before masking: the expected ending is
            // env1.
            environment_["GOOGLE_PLACES_API_KEY"] = "  clave-de-entorno-env1\n";
        }
        // Opened on the program folder of the copied executable, so it writes the same store that
        // the child reads.
        SecureConfig store(bin_, quiet);
        if (c.saved) {
            ASSERT_TRUE(store.save_api_key("clave-guardada-sav2"));
        } else {
            store.delete_api_key();
        }
        write_file(bin_ / "google_api_key.txt", c.legacy ? "clave-antigua-leg3\n" : "");
        auto result = cli({"key", "status"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(result.out.starts_with(c.line)) << result.out;
        // The masked ending is different for each source, so this proves which key was used, not
        // just which message was printed.
        EXPECT_NE(result.out.find("🔑 API Key: " + c.masked), std::string::npos) << result.out;
    }
}

// Exit code 3 tells a scheduler that the service failed, as opposed to a run that simply found
// nothing, which exits with 0.
TEST_F(CliTest, PlacesOutageExitsWithThree) {
    struct Case {
        const char* name;
        Endpoint failing;
        int times;  // one per request of that kind, none left for the next case
        int after;  // requests of that kind answered first (the key check is a search)
        const char* line;
    };
    // The counts follow the run's requests. In the first case one search is answered, the key
    // check, and the next one fails. In the second all three details requests fail, one per place.
    const Case cases[] = {
        {"every search", Endpoint::text_search, 1, 1,
         " - ⚠️ Todas las búsquedas fallaron: revisa la conexión y la API Key\n"},
        {"every details request", Endpoint::details, 3, 0,
         " - ❌ No se pudieron obtener detalles para 'Pizzería Ñapa'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.fail_next(Fault::http(500), c.failing, c.times, c.after);
        auto result = cli(quick_run({"--file", "caida", "pizzerías Madrid"}));
        EXPECT_EQ(result.exit_code, 3) << result.out << result.err;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        // No empty result file may appear. It also leaves the second case to start without known
        // places, so it makes all three details requests.
        EXPECT_FALSE(fs::exists(work_ / "data" / "caida.json"));
    }
}

}  // namespace
}  // namespace varnelo::testing
