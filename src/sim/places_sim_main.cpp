// varnelo-places-sim: the Places stand-in with a fixed Madrid data set, for demonstrations and
// manual tests of the program without a real key or network.

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "sim/area_city.h"
#include "sim/demo_data.h"
#include "sim/fake_places_service.h"

namespace {

using varnelo::sim::DemoData;
using varnelo::sim::FakePlacesService;

// One number serves three listeners: the Places service and the web sites over TCP, and the DNS
// over UDP.
constexpr int DEFAULT_PORT = 8089;

void print_usage(std::FILE* out) {
    std::fprintf(out,
                 "Uso: varnelo-places-sim [--port N]\n"
                 "  --port N   puerto de escucha en 127.0.0.1 (por defecto %d)\n",
                 DEFAULT_PORT);
}

// Takes ASCII digits only, so a sign, a blank or trailing text gives nullopt. The five-character
// cap keeps the value at 99999 or below, so the int cannot overflow before the range check:
// "65536" and "0" are refused there, while "00080" passes as 80.
std::optional<int> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

// The businesses' web sites, one small server per loopback address.
class SiteServers {
  public:
    // Returns false when some address could not be bound; the hosts that could be still serve. The
    // handlers keep pointers into data.sites, so `data` must outlive the servers and stay
    // unchanged.
    bool start(const DemoData& data, int port) {
        std::map<std::string, std::vector<const varnelo::sim::DemoSite*>> by_host;
        for (const auto& site : data.sites) {
            by_host[site.host].push_back(&site);
        }
        bool all = true;
        for (auto& [host, pages] : by_host) {
            auto server = std::make_unique<httplib::Server>();
            // The pattern takes every path and the handler compares it exactly; the first page
            // listed with that path wins. `pages` is captured by copy because by_host is gone once
            // start() returns.
            server->Get(".*", [pages](const httplib::Request& req, httplib::Response& res) {
                for (const auto* page : pages) {
                    if (page->path == req.path) {
                        res.status = page->status;
                        res.set_content(page->html, "text/html; charset=utf-8");
                        return;
                    }
                }
                res.status = 404;
                res.set_content("<html><body>No encontrado</body></html>",
                                "text/html; charset=utf-8");
            });
            // Binding here, before there is a thread, makes a taken address known at once; the
            // skipped server is then destroyed with nothing running on it.
            if (!server->bind_to_port(host, port)) {
                std::fprintf(stderr, "Aviso: no se pudo abrir %s:%d para los sitios web\n",
                             host.c_str(), port);
                all = false;
                continue;
            }
            // The thread uses the plain pointer, which stays valid when the owning unique_ptr
            // moves into servers_.
            httplib::Server* raw = server.get();
            threads_.emplace_back([raw] { raw->listen_after_bind(); });
            // stop() acts only on a running server; without this wait, an early stop() could be
            // missed and join() would block.
            while (!raw->is_running()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            servers_.push_back(std::move(server));
        }
        return all;
    }
    // Every server is told to stop before the first join, and the servers are destroyed last,
    // since their threads use them until they are joined.
    void stop() {
        for (auto& s : servers_) {
            s->stop();
        }
        for (auto& t : threads_) {
            t.join();
        }
        threads_.clear();
        servers_.clear();
    }

  private:
    std::vector<std::unique_ptr<httplib::Server>> servers_;
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    int port = DEFAULT_PORT;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            return 0;
        }
        // A "--port" with nothing after it falls through to the unrecognised option error. When
        // the option is repeated, the last value counts.
        if (arg == "--port" && i + 1 < argc) {
            auto value = parse_port(argv[++i]);
            if (!value) {
                std::fprintf(stderr, "Puerto no válido: %s (debe ser un número de 1 a 65535)\n",
                             argv[i]);
                return 2;
            }
            port = *value;
            continue;
        }
        std::fprintf(stderr, "Opción no reconocida: %s\n", argv[i]);
        print_usage(stderr);
        return 2;
    }

    // Ctrl-C and termination requests reach the watcher below, not whichever server thread
    // they would hit.
    varnelo::platform::InterruptWatcher::prepare();
    varnelo::platform::use_utf8_console();

    // Declared before `sites`, so it is destroyed after the servers that point into it.
    const DemoData data = varnelo::sim::demo_data(port);
    FakePlacesService service;
    varnelo::sim::load_demo_data(service, data);
    varnelo::sim::AreaCityOptions city_options;
    city_options.site_port = port;
    const varnelo::sim::AreaCity city = varnelo::sim::area_city(city_options);
    varnelo::sim::load_area_city(service, city);
    // Only this failure ends the program; a site or DNS address that cannot be opened gives just a
    // warning. Both data sets are loaded by now, so the first request already finds them.
    if (!service.start(port)) {
        std::fprintf(stderr, "No se pudo escuchar en 127.0.0.1:%d (¿puerto ocupado?)\n", port);
        return 1;
    }
    SiteServers sites;
    // The result is not needed: start() has already printed a warning for each address it missed.
    sites.start(data, port);
    // The e-mail domains' DNS, on the same port number over UDP.
    varnelo::sim::FakeDns dns;
    varnelo::sim::load_demo_dns(dns);
    const bool dns_up = dns.start("127.0.0.1", port);
    if (!dns_up) {
        std::fprintf(stderr, "Aviso: no se pudo abrir 127.0.0.1:%d (UDP) para el DNS\n", port);
    }

    // The arguments follow the placeholders in order: the base URL three times, the city query,
    // the number of places, the five special keys and the port.
    std::printf(
        "Servicio Places simulado en %s (clásico y New)\n"
        "  export VARNELO_PLACES_BASE_URL=%s\n"
        "  export VARNELO_PLACES_NEW_BASE_URL=%s\n"
        "Búsquedas: \"restaurantes Madrid Centro\" (25, dos páginas), \"restaurantes Madrid "
        "Norte\" (10), \"cafeterías Madrid\" (10), \"%s\" (60, tres páginas)\n"
        "Búsqueda por zona: \"restaurantes\" con la zona \"Madrid\" (%zu negocios; "
        "--area Madrid)\n"
        "Cualquier clave vale salvo: %s (inválida), %s (solo Places API New), %s (solo la "
        "clásica), %s (sin facturación), %s (restringida)\n"
        "DNS de los emails (Verificar email): export VARNELO_DNS_SERVER=127.0.0.1:%d\n"
        "Ctrl+C para terminar.\n",
        service.base_url().c_str(), service.base_url().c_str(), service.base_url().c_str(),
        varnelo::sim::DEMO_CITY_QUERY, city.places.size(), varnelo::sim::DEMO_KEY_INVALID,
        varnelo::sim::DEMO_KEY_NEW_ONLY, varnelo::sim::DEMO_KEY_LEGACY_ONLY,
        varnelo::sim::DEMO_KEY_NO_BILLING, varnelo::sim::DEMO_KEY_RESTRICTED, port);
    // Into a pipe or file stdout is fully buffered, and the text would otherwise stay unseen
    // during the wait below.
    std::fflush(stdout);

    // A promise can be set only once and throws on a second try, so the once_flag lets repeated
    // Ctrl-C presses pass without effect. Both are declared outside the block to outlive the
    // watcher whose callback uses them.
    std::promise<void> interrupted;
    std::once_flag once;
    {
        const varnelo::platform::InterruptWatcher watcher(
            [&](int, int) { std::call_once(once, [&] { interrupted.set_value(); }); });
        interrupted.get_future().wait();
    }
    // The sites need this explicit call: SiteServers joins its threads only in stop(), and
    // destroying a thread that is still joinable terminates the program.
    dns.stop();
    sites.stop();
    service.stop();
    return 0;
}
