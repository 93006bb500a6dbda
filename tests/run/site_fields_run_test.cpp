// Runs with the boxes of what the web site tells, against the stand-in and a fake site.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform.h"
#include "contacts/email_finder.h"
#include "contacts/no_email_cache.h"
#include "run/scrape_run.h"
#include "sim/fake_dns.h"
#include "sim/fake_places_service.h"
#include "support/fake_site.h"
#include "support/field_selection.h"
#include "support/recording_view.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::FakeSite;
using testing::fields_on;
using testing::read_file;
using testing::RecordingSleeper;
using testing::RecordingView;
using testing::TempDir;

constexpr const char* KEY = "AIzaSy-site-fields-test-key-0123456";

// Two branches of one restaurant share its site; a third place has a site with nothing on it.
class SiteFieldsRunTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        const auto pages = testing::testdata_dir() / "contact-pages";
        site.page("/", read_file(pages / "restaurante-inicio.html"));
        site.page("/aviso-legal", read_file(pages / "restaurante-aviso-legal.html"));
        site.start();
        empty.page("/", "<p>Próximamente</p>");
        empty.start();
        ASSERT_TRUE(places.start());
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", places.base_url());
        api_key.set(std::string(KEY));
        places.add_place(
            {{"place_id", "s1"}, {"name", "Casa Lola Triana"}, {"website", site.base_url() + "/"}});
        places.add_place(
            {{"place_id", "s2"}, {"name", "Casa Lola Centro"}, {"website", site.base_url() + "/"}});
        places.add_place(
            {{"place_id", "s3"}, {"name", "Bar Nuevo"}, {"website", empty.base_url() + "/"}});
        places.add_query("casa lola", {{"s1", "s2", "s3"}});

        setup.program_folder = dir.path();
        setup.settings = &settings;
        setup.api_key = &api_key;
        setup.no_email_cache = &cache;
        setup.sleeper = &sleeper;
        setup.stop = &stop;
        run_plan.service = PlacesService::places_new;
        setup.email_workers = GetParam();
    }
    // The fixture's plan, for `keywords` into `filename`.
    RunPlan plan_for(std::vector<std::string> keywords, std::string filename,
                     ResultFormat format = ResultFormat::json) const {
        return testing::plan_of(run_plan, std::move(keywords), std::move(filename), format);
    }
    void TearDown() override {
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", std::nullopt);
    }

    void run(const std::string& filename) {
        ScrapeRun run(plan_for({"casa lola"}, filename, format_of_file_name(filename)), setup,
                      view);
        run.run();
    }

    FakeSite site;
    FakeSite empty;
    TempDir dir;
    sim::FakePlacesService places;
    SettingsStore settings;
    ApiKeyHolder api_key;
    NoEmailCache cache;
    RecordingSleeper sleeper;
    StopSignal stop;
    RunSetup setup;
    RunPlan run_plan;  // what each run does besides its keywords and file
    RecordingView view;
};

TEST_P(SiteFieldsRunTest, OneLookOverPerPlaceFillsEveryBoxThatIsOn) {
    // The e-mail box is off: the other addresses are still those beside the one it would give.
    settings.set_fields(fields_on({FieldKey::title, FieldKey::website, FieldKey::more_emails,
                                   FieldKey::social, FieldKey::whatsapp, FieldKey::legal}));
    run("lola.json");
    const std::string lola =
        "    \"sitio_web\": \"" + site.base_url() +
        "/\",\n"
        "    \"otros_emails\": \"eventos@casalola.es; administracion@casalola.es\",\n"
        "    \"facebook\": \"https://www.facebook.com/casalolasevilla\",\n"
        "    \"instagram\": \"https://www.instagram.com/casalola.sevilla\",\n"
        "    \"tiktok\": \"https://www.tiktok.com/@casalolasevilla\",\n"
        "    \"youtube\": \"https://www.youtube.com/channel/UC4tqTYTRs2Xb7dFZtNcTb1A\",\n"
        "    \"x\": \"https://twitter.com/CasaLolaSev\",\n"
        "    \"whatsapp\": \"+34612345678\",\n"
        "    \"cif\": \"B86561412\",\n"
        "    \"razon_social\": \"Casa Lola Restauración, S.L.\"\n";
    EXPECT_EQ(read_file(dir / "data" / "lola.json"),
              "[\n  {\n    \"titulo\": \"Casa Lola Triana\",\n" + lola +
                  "  },\n  {\n    \"titulo\": \"Casa Lola Centro\",\n" + lola +
                  "  },\n  {\n    \"titulo\": \"Bar Nuevo\",\n    \"sitio_web\": \"" +
                  empty.base_url() + "/\"\n  }\n]");
    EXPECT_FALSE(view.capture.contains("📧 Email encontrado"));

    // The branches' shared site was read once: its 20 contact pages, the main page, the legal
    // notice and the privacy page the main page links to.
    EXPECT_EQ(site.paths().size(), CONTACT_PATHS.size() + 3);

    run("lola.csv");
    const std::string csv = read_file(dir / "data" / "lola.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\r')),
              "\xEF\xBB\xBFtitulo,sitio_web,otros_emails,facebook,instagram,linkedin,tiktok,"
              "youtube,x,whatsapp,cif,razon_social");
}

// Any box of a contact beside the address reads the whole site; the address alone stops sooner.
TEST_P(SiteFieldsRunTest, EachContactBoxAloneReadsTheWholeSite) {
    struct Case {
        FieldKey box;
        bool whole_site;
    };
    const Case cases[] = {
        {FieldKey::more_emails, true}, {FieldKey::social, true}, {FieldKey::whatsapp, true},
        {FieldKey::legal, true},       {FieldKey::email, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(field_info(c.box).name);
        site.clear_requests();
        settings.set_fields(fields_on({FieldKey::title, FieldKey::website, c.box}));
        run("alone" + std::to_string(n++) + ".json");
        // The main page, the legal notice, the privacy page and the 20 contact pages.
        EXPECT_EQ(site.paths().size() == CONTACT_PATHS.size() + 3, c.whole_site)
            << site.paths().size();
    }
}

TEST_P(SiteFieldsRunTest, TheEmailsDomainIsAskedAboutOncePerRun) {
    sim::FakeDns dns;
    dns.set("casalola.es", {{"mx.casalola.es"}, {}, false});
    ASSERT_TRUE(dns.start());
    platform::set_environment_variable("VARNELO_DNS_SERVER", dns.server());
    settings.set_fields(
        fields_on({FieldKey::title, FieldKey::website, FieldKey::email, FieldKey::email_status}));
    run("lola.csv");
    platform::set_environment_variable("VARNELO_DNS_SERVER", std::nullopt);

    const std::string lola = site.base_url() + "/,reservas@casalola.es,válido\r\n";
    EXPECT_EQ(read_file(dir / "data" / "lola.csv"),
              "\xEF\xBB\xBFtitulo,sitio_web,email,email_verificado\r\n"
              "Casa Lola Triana," +
                  lola + "Casa Lola Centro," + lola + "Bar Nuevo," + empty.base_url() + "/,,\r\n");
    EXPECT_EQ(dns.questions("casalola.es"), 1);
}

// Every test above runs twice, with one e-mail worker and with four, and must give the same files
// and counts.
INSTANTIATE_TEST_SUITE_P(OneAndFourAtOnce, SiteFieldsRunTest, ::testing::Values(1, 4));

}  // namespace
}  // namespace varnelo
