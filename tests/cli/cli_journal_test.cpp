// The run journal seen from outside: the budget across a kill, one continued run at a time, the
// records of a journal that cannot go on, the options --resume takes, the zone lookup against
// the budget, and the search pages a continued run does not pay for again.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "data/run_journal.h"
#include "places/places_prices.h"
#include "sim/area_city.h"
#include "sim/fake_places_service.h"
#include "support/child_process.h"
#include "support/fake_site.h"
#include "support/test_support.h"

namespace varnelo::testing {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using sim::Endpoint;
using sim::FakePlacesService;
using sim::Fault;
using sim::KeyAccess;
using sim::RecordedRequest;

constexpr const char* KEY = "AIzaJournalKey-0123456789abcdefWXYZ";
constexpr const char* OTHER_KEY = "AIzaOtraClave-0123456789abcdefWXYZ";
constexpr const char* SEARCH = "pizzerías";  // three pages: 20, 20 and 5 places

// The text a search asks for, in either service.
std::string text_query(const RecordedRequest& request) {
    if (auto query = request.param("query")) {
        return *query;
    }
    // The new service carries the text in a JSON body, not as a parameter. Requests that are no
    // search fall through to an empty string, which does not equal the key check's text.
    if (request.endpoint == Endpoint::new_text_search) {
        return nlohmann::json::parse(request.body).value("textQuery", "");
    }
    return {};
}

// The first page of a search is asked without a token and later pages with one, so this tells them
// apart. The body must be JSON: parse throws on an empty one.
bool has_page_token(const RecordedRequest& request) {
    return nlohmann::json::parse(request.body).contains("pageToken");
}

// The key check comes before the run and its budget.
bool is_key_check(const RecordedRequest& request) {
    return text_query(request) == "test";
}

// Prices are per thousand requests, so 32.0 becomes 0.032. An unknown SKU fails the test but
// returns 0, so the caller's sum goes on.
double sku_dollars(const std::string& sku) {
    const SkuPrice* price = find_price(sku);
    EXPECT_NE(price, nullptr) << sku;
    return price != nullptr ? price->usd_per_1000 / 1000.0 : 0.0;
}

// Requests of one endpoint and field mask are billed alike.
std::string request_kind(const RecordedRequest& request) {
    return std::to_string(static_cast<int>(request.endpoint)) + " " +
           request.header("X-Goog-FieldMask").value_or("") + " " +
           request.param("fields").value_or("");
}

// What the service bills for `requests`, the key check left out.
struct Bill {
    double total = 0.0;
    int cut = 0;             // requests a kill cut short
    double cut_price = 0.0;  // what they cost
};
// Needs two passes: the first learns the price of each kind from answered requests, the second
// adds up and can then price a cut request even when it comes before the answered one of its kind.
// A request without a SKU whose kind was never answered adds nothing and is not counted as cut.
Bill bill(const std::vector<RecordedRequest>& requests) {
    // A request whose answer never came has no SKU yet; it was sent all the same, so it is priced
    // as an answered one of its kind.
    std::map<std::string, double> kinds;
    for (const auto& request : requests) {
        if (!request.sku.empty()) {
            kinds[request_kind(request)] = sku_dollars(request.sku);
        }
    }
    Bill out;
    for (const auto& request : requests) {
        if (is_key_check(request)) {
            continue;
        }
        double price = 0.0;
        if (!request.sku.empty()) {
            price = sku_dollars(request.sku);
        } else if (auto it = kinds.find(request_kind(request)); it != kinds.end()) {
            price = it->second;
            ++out.cut;
            out.cut_price += price;
        }
        out.total += price;
    }
    return out;
}

// The position among `requests` of the paid request that comes after `paid_before` others.
int paid_position(const std::vector<RecordedRequest>& requests, int paid_before) {
    // The index returned counts unpaid requests too, since it is later given to fail_next as the
    // number of requests to let through. With a log of key check, page 1, page 2 and page 3,
    // paid_before 1 skips the check, counts page 1 and returns index 2: page 2 is the one to hang.
    int paid = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (is_key_check(requests[i]) || requests[i].sku.empty() ||
            sku_dollars(requests[i].sku) <= 0.0) {
            continue;
        }
        if (paid++ == paid_before) {
            return static_cast<int>(i);
        }
    }
    ADD_FAILURE() << "fewer than " << paid_before + 1 << " paid requests";
    return 0;
}

// How many times each place is in a result file.
std::map<std::string, int> place_counts(const fs::path& file) {
    std::map<std::string, int> counts;
    for (const auto& record : nlohmann::json::parse(read_file(file))) {
        ++counts[record.at("place_id").get<std::string>()];
    }
    return counts;
}

// A place written twice counts 2 in place_counts and a lost one is absent, so comparing the two
// maps finds both. The order in the file is not compared.
std::map<std::string, int> once_each(const std::vector<std::string>& ids) {
    std::map<std::string, int> counts;
    for (const auto& id : ids) {
        counts[id] = 1;
    }
    return counts;
}

Args at(Args args, const fs::path& folder, const Args& more = {}) {
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--dir", platform::utf8_of(folder)});
    return args;
}

class CliJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin_);
        exe_ = copy_program("varnelo-cli", bin_);
        site_.start();
        city_ =
            sim::area_city({.places = 300, .queries = {"restaurantes"}, .site_port = site_.port()});
        sim::load_area_city(service_, city_);
        const auto& ids = city_.ranked;
        service_.add_query("cafés Madrid", {{ids[100], ids[101], ids[102]}});
        service_.add_query("bares Madrid", {{ids[103], ids[104], ids[105]}});
        service_.add_query(SEARCH, {slice(0, 20), slice(20, 40), slice(40, 45)});
        ASSERT_TRUE(service_.start());
        environment_ = child_environment({
            {"VARNELO_PLACES_BASE_URL", service_.base_url()},
            {"VARNELO_PLACES_NEW_BASE_URL", service_.base_url()},
            {"GOOGLE_PLACES_API_KEY", KEY},
        });
    }

    // A half-open range of the ranked ids: slice(0, 20) is the first page of the long search.
    // Nothing is checked, so the end may not exceed the ranking's size, and city_ has to be filled
    // first.
    std::vector<std::string> slice(std::size_t from, std::size_t to) const {
        return {city_.ranked.begin() + from, city_.ranked.begin() + to};
    }
    fs::path folder(const std::string& name) const {
        const fs::path path = dir_ / name;
        fs::create_directories(path);
        return path;
    }

    // Six places of two keywords, each with a details request (a classic-only key).
    static Args keyword_args() {
        return {"run",      "cafés Madrid",         "bares Madrid", "--file", "lista",
                "--fields", "title,place_id,phone", "--min-delay",  "0.01",   "--max-delay",
                "0.01",     "--batch-size",         "100"};
    }
    std::vector<std::string> keyword_ids() const { return slice(100, 106); }
    static Args area_args(const std::string& fields) {
        return {"run", "--area", "Madrid", "--fields", fields, "restaurantes", "--file", "zona"};
    }
    // One keyword whose records come with its search pages (a key with the new service).
    static Args search_args() {
        return {"run", SEARCH, "--file", "pizzas", "--fields", "title,place_id,phone"};
    }
    // The free pages that count SEARCH's 45 places before any page is bought.
    static constexpr int COUNTED_PAGES = 3;

    ChildProcess::Result cli(const Args& args) {
        return run_program(exe_, args, environment_, dir_.path());
    }
    // Polls for up to 60 seconds (6000 waits of 10 ms). The count covers the whole log since it
    // was last cleared, not since the call. A failed ASSERT returns from this helper alone; the
    // caller runs on.
    void wait_for_requests(Endpoint endpoint, std::size_t n) {
        for (int i = 0; i < 6000 && service_.requests(endpoint).size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(service_.requests(endpoint).size(), n);
    }
    // Runs `args` and kills it (SIGKILL) while its request to `endpoint` after `after` answered
    // ones hangs.
    void run_killed(const Args& args, Endpoint endpoint, int after) {
        // Taken before the child starts, because the log may hold earlier requests: with 3 already
        // logged and after at 2, the wait is for the sixth.
        const std::size_t before = service_.requests(endpoint).size();
        service_.fail_next(Fault::slow(60), endpoint, 1, after);
        ChildProcess child(exe_, args, environment_, dir_.path());
        wait_for_requests(endpoint, before + static_cast<std::size_t>(after) + 1);
        child.send_signal(SIGKILL);
        EXPECT_EQ(child.finish(10).exit_code, -1) << child.out();
    }

    TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    fs::path exe_;
    FakeSite site_;
    FakePlacesService service_;
    sim::AreaCity city_;
    std::map<std::string, std::string> environment_;
};

TEST_F(CliJournalTest, AKilledRunAndItsContinuationStayWithinTheBudget) {
    struct Case {
        const char* name;
        KeyAccess access;
        Args args;
        Endpoint hanging;  // a paid request of this endpoint hangs when the kill lands
        int paid_before;   // paid requests answered before it
        double max_cost;
    };
    const Case cases[] = {
        // The zone lookup and three area pages paid, the fourth cut.
        {"area search", KeyAccess::both, area_args("title,phone"), Endpoint::new_text_search, 4,
         0.30},
        // Two searches and two details paid, the third cut.
        {"details", KeyAccess::legacy_only, keyword_args(), Endpoint::details, 2, 0.12},
        // A keyword's first page paid, its second cut.
        {"search pages", KeyAccess::both, search_args(), Endpoint::new_text_search, 1, 0.08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.set_key_access(KEY, c.access);
        service_.clear_requests();
        auto whole = cli(at(c.args, folder(std::string("ref-") + c.name)));
        ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
        ASSERT_GT(bill(service_.requests()).total, c.max_cost);
        const int after = paid_position(service_.requests(c.hanging), c.paid_before);
        service_.clear_requests();

        const fs::path work = folder(c.name);
        run_killed(at(c.args, work, {"--max-cost", std::to_string(c.max_cost)}), c.hanging, after);
        auto resumed = cli({"run", "--resume", "--dir", platform::utf8_of(work)});
        EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
        EXPECT_NE(resumed.out.find("💰 Presupuesto alcanzado"), std::string::npos) << resumed.out;
        const Bill spent = bill(service_.requests());
        EXPECT_EQ(spent.cut, 1);
        EXPECT_LE(spent.total, c.max_cost + spent.cut_price + 1e-9);
    }
}

TEST_F(CliJournalTest, ASecondResumeWhileOneContinuesSendsNothing) {
    service_.set_key_access(KEY, KeyAccess::legacy_only);
    const fs::path work = folder("work");
    run_killed(at(keyword_args(), work), Endpoint::details, 2);

    // The continued run asks for places 3 to 6; the last of them hangs.
    const std::size_t before = service_.requests(Endpoint::details).size();
    service_.fail_next(Fault::slow(60), Endpoint::details, 1, 3);
    ChildProcess first(exe_, {"run", "--resume", "--dir", platform::utf8_of(work)}, environment_,
                       dir_.path());
    wait_for_requests(Endpoint::details, before + 4);
    const std::size_t sent = service_.requests().size();

    auto second = cli({"run", "--resume", "--dir", platform::utf8_of(work)});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.out.find("⏳ Otra ejecución está continuando esta ejecución interrumpida"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(service_.requests().size(), sent);

    // Stopping the stand-in lets the hanging request have its answer.
    service_.stop();
    auto done = first.finish(60);
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
    EXPECT_EQ(place_counts(work / "data" / "lista.json"), once_each(keyword_ids()));
    EXPECT_FALSE(fs::exists(work / RUN_JOURNAL_FILE_NAME));
}

TEST_F(CliJournalTest, AJournalThatCannotGoOnGivesUpEveryPaidRecord) {
    service_.set_key_access(KEY, KeyAccess::both);
    // An area run whose places all wait behind e-mail lookups that hang.
    for (const auto& place : city_.places) {
        if (place.contains("website")) {
            const std::string url = place["website"].get<std::string>();
            site_.trickle(url.substr(url.find('/', std::string("http://").size())));
        }
    }
    const fs::path area = folder("area");
    {
        ChildProcess child(exe_, at(area_args("title,place_id,website,email"), area), environment_,
                           dir_.path());
        ASSERT_TRUE(
            child.wait_for_output("🔍 Procesando [" + std::to_string(city_.ranked.size()) + "/", 60))
            << child.out();
        child.send_signal(SIGKILL);
        child.finish(10);
    }
    // A search killed on its third page: two pages of records paid, none finished.
    const fs::path pages = folder("pages");
    run_killed(at(search_args(), pages), Endpoint::new_text_search, COUNTED_PAGES + 3);
    const fs::path damaged = folder("damaged");
    {
        // The first page's line cut in half.
        const std::string text = read_file(pages / RUN_JOURNAL_FILE_NAME);
        std::string out;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t line_end = text.find('\n', start);
            const std::size_t end = line_end == std::string::npos ? text.size() : line_end + 1;
            std::string line = text.substr(start, end - start);
            if (line.find("\"type\":\"page\"") != std::string::npos &&
                line.find("\"page\":0,") != std::string::npos) {
                line.resize(line.size() / 2);
                line += '\n';
            }
            out += line;
            start = end;
        }
        ASSERT_NE(out, text);
        write_file(damaged / RUN_JOURNAL_FILE_NAME, out);
    }

    struct Case {
        const char* name;
        fs::path folder;
        const char* key;
        std::string file;
        std::vector<std::string> ids;
        std::string message;
    };
    const std::string other_key =
        "⚠️ La ejecución interrumpida se hizo con otra API Key: no se puede continuar";
    const Case cases[] = {
        {"area run during its e-mail lookups", area, OTHER_KEY, "zona.json", city_.ranked,
         other_key},
        {"search pages", pages, OTHER_KEY, "pizzas.json", slice(0, 40), other_key},
        {"search pages, the first one's line damaged", damaged, KEY, "pizzas.json", slice(20, 40),
         "⚠️ El diario de la ejecución interrumpida está dañado (1 líneas ilegibles): "
         "no se puede continuar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        environment_["GOOGLE_PLACES_API_KEY"] = c.key;
        service_.clear_requests();
        auto result = cli({"run", "--resume", "--dir", platform::utf8_of(c.folder)});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
        if (fs::exists(c.folder / "data" / c.file)) {
            EXPECT_EQ(place_counts(c.folder / "data" / c.file), once_each(c.ids));
        } else {
            ADD_FAILURE() << "no file: " << result.out;
        }
        EXPECT_FALSE(fs::exists(c.folder / RUN_JOURNAL_FILE_NAME));
        EXPECT_TRUE(service_.requests().empty());
    }
}

TEST_F(CliJournalTest, AJournalOfANewerVersionIsLeftAsItIs) {
    service_.set_key_access(KEY, KeyAccess::both);
    const fs::path original = folder("original");
    run_killed(at(search_args(), original), Endpoint::new_text_search, COUNTED_PAGES + 3);
    const std::string text = read_file(original / RUN_JOURNAL_FILE_NAME);
    const std::string program = "\"program\":\"";
    const std::size_t from = text.find(program) + program.size();
    const std::string version = text.substr(from, text.find('"', from) - from);
    auto replaced = [&](const std::string& old_text, const std::string& new_text) {
        std::string out = text;
        const std::size_t at = out.find(old_text);
        EXPECT_LT(at, out.find('\n'));  // in the plan line
        return out.replace(at, old_text.size(), new_text);
    };
    struct Case {
        const char* name;
        std::string journal;
        std::string shown;  // the version the message names
    };
    const Case cases[] = {
        {"newer program", replaced(program + version + "\"", program + "99.0.0\""), "99.0.0"},
        {"newer journal form", replaced("\"version\":2", "\"version\":3"), version},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = folder(c.name);
        const fs::path journal = work / RUN_JOURNAL_FILE_NAME;
        write_file(journal, c.journal);
        service_.clear_requests();

        auto resumed = cli({"run", "--resume", "--dir", platform::utf8_of(work)});
        EXPECT_EQ(resumed.exit_code, 1);
        EXPECT_NE(
            resumed.out.find("⚠️ La ejecución interrumpida es de una versión más reciente "
                             "del programa (" +
                             c.shown + "): su diario se deja como está"),
            std::string::npos)
            << resumed.out;
        EXPECT_TRUE(service_.requests().empty());
        EXPECT_EQ(read_file(journal), c.journal);

        auto plain =
            cli({"run", "cafés Madrid", "--file", "otro", "--dir", platform::utf8_of(work)});
        EXPECT_EQ(plain.exit_code, 0) << plain.out << plain.err;
        EXPECT_NE(plain.out.find(
                      "⚠️ El diario de otra ejecución sigue en esta carpeta: esta se hace sin "
                      "diario"),
                  std::string::npos)
            << plain.out;
        EXPECT_TRUE(fs::exists(work / "data" / "otro.json"));
        EXPECT_FALSE(fs::exists(work / "data" / "pizzas.json"));
        EXPECT_EQ(read_file(journal), c.journal);
    }
}

TEST_F(CliJournalTest, ResumeTakesOnlyABudgetAndAFolder) {
    service_.set_key_access(KEY, KeyAccess::legacy_only);
    const fs::path work = folder("work");
    const fs::path journal = work / RUN_JOURNAL_FILE_NAME;
    run_killed(at(keyword_args(), work), Endpoint::details, 2);
    const std::string kept = read_file(journal);
    const std::size_t sent = service_.requests().size();

    struct Case {
        Args given;
        std::string what;
    };
    const Case cases[] = {
        {{"--fields", "title"}, "la opción --fields"}, {{"--format", "csv"}, "la opción --format"},
        {{"--file", "otro"}, "la opción --file"},      {{"--area", "Madrid"}, "la opción --area"},
        {{"bares Madrid"}, "las palabras clave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = cli(at({"run", "--resume"}, work, c.given));
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err,
                  "Error: Al continuar una ejecución interrumpida no se puede cambiar " + c.what +
                      ": solo se admiten --max-cost y --dir\n");
        EXPECT_EQ(read_file(journal), kept);
    }
    EXPECT_EQ(service_.requests().size(), sent);

    // Two searches and two details are paid ($0.098) and one cut: the new cap covers them too,
    // which leaves room for two more details.
    auto resumed = cli({"run", "--resume", "--max-cost", "0.14", "--dir", platform::utf8_of(work)});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find("💰 Presupuesto alcanzado: $0.132 de $0.140"), std::string::npos)
        << resumed.out;
    const Bill spent = bill(service_.requests());
    EXPECT_EQ(spent.cut, 1);
    EXPECT_LE(spent.total, 0.14 + spent.cut_price + 1e-9);
}

// A budget of zero is a cap, not the absence of one: neither the zone lookup nor a search may be
// sent.
TEST_F(CliJournalTest, AZeroBudgetAsksForNothingAfterTheKeyCheck) {
    const fs::path work = folder("work");
    auto result = cli(at({"run", "--max-cost", "0", "--area", "Madrid", "restaurantes"}, work));
    EXPECT_NE(result.out.find("💰 Presupuesto alcanzado: $0.000 de $0.000"), std::string::npos)
        << result.out << result.err;
    const auto requests = service_.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_TRUE(is_key_check(request)) << text_query(request);
    }
}

TEST_F(CliJournalTest, AContinuedSearchAsksOnlyThePagesItLacks) {
    service_.set_key_access(KEY, KeyAccess::both);
    const fs::path work = folder("work");
    // The key check and the first page answered, the second page's request cut.
    run_killed(at(search_args(), work), Endpoint::new_text_search, COUNTED_PAGES + 2);
    service_.clear_requests();

    auto resumed = cli({"run", "--resume", "--dir", platform::utf8_of(work)});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    std::vector<bool> page_tokens;
    for (const auto& request : service_.requests(Endpoint::new_text_search)) {
        EXPECT_EQ(text_query(request), SEARCH);
        page_tokens.push_back(has_page_token(request));
    }
    // Pages 2 and 3 only: the first page is not paid for again.
    EXPECT_EQ(page_tokens, (std::vector<bool>{true, true}));
    EXPECT_EQ(place_counts(work / "data" / "pizzas.json"), once_each(slice(0, 45)));
}

}  // namespace
}  // namespace varnelo::testing
