// Cost of the key derivation, which runs once per start before the window shows, against the
// per-use cost of the key store once the derived key is held.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "common/log_sink.h"
#include "keys/fernet.h"
#include "keys/key_sources.h"
#include "keys/secure_config.h"

namespace {

using namespace varnelo;

// Fixed text, so every start of the benchmarks derives from the same identity, whatever machine
// runs them.
constexpr const char* IDENTITY = "estacion-01Linux/home/ana";
constexpr const char* KEY = "AIzaSyB-clave-de-prueba_0123456789abcd";

// Unique temporary folder that lives as long as the object, so no benchmark meets files left by
// another.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "keys-bench-XXXXXX");
        // mkdtemp replaces the six X's inside the buffer itself, so the name is usable only after
        // it succeeds.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        path = pattern;
    }
    ~ScratchFolder() {
        // With an error_code a failed removal is ignored; the throwing overload would end the
        // process from inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

class NullLog final : public LogSink {
  public:
    void log(std::string_view) override {}
};

void BM_derive_machine_key(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(derive_machine_key(IDENTITY));
    }
}
BENCHMARK(BM_derive_machine_key)->Unit(benchmark::kMillisecond);

void BM_secure_config_start(benchmark::State& state) {
    ScratchFolder folder;
    std::ostringstream out;
    for (auto _ : state) {
        // Built inside the loop, so each iteration pays for the whole construction; the folder
        // stays, so later iterations find what earlier ones left in it.
        auto store = SecureConfig::for_identity(folder.path, IDENTITY, out);
        benchmark::DoNotOptimize(store.config_file());
    }
}
BENCHMARK(BM_secure_config_start)->Unit(benchmark::kMillisecond);

void BM_secure_config_load(benchmark::State& state) {
    ScratchFolder folder;
    std::ostringstream out;
    auto store = SecureConfig::for_identity(folder.path, IDENTITY, out);
    // Opening the store and saving the key come before the loop, so their cost stays out of the
    // load figure.
    store.save_api_key(KEY);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.load_api_key());
    }
}
BENCHMARK(BM_secure_config_load)->Unit(benchmark::kMicrosecond);

void BM_secure_config_save(benchmark::State& state) {
    ScratchFolder folder;
    std::ostringstream out;
    auto store = SecureConfig::for_identity(folder.path, IDENTITY, out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.save_api_key(KEY));
    }
}
BENCHMARK(BM_secure_config_save)->Unit(benchmark::kMicrosecond);

void BM_find_api_key_from_file(benchmark::State& state) {
    ScratchFolder folder;
    std::ostringstream out;
    NullLog log;
    auto store = SecureConfig::for_identity(folder.path, IDENTITY, out);
    store.save_api_key(KEY);
    // Answers that no variable is set, so a key in the real environment cannot replace the stored
    // one and change what is measured.
    const EnvironmentLookup no_env = [](std::string_view) { return std::optional<std::string>(); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_api_key(store, folder.path, log, out, no_env));
    }
}
BENCHMARK(BM_find_api_key_from_file)->Unit(benchmark::kMicrosecond);

void BM_fernet_round_trip(benchmark::State& state) {
    // One key serves all iterations; the figure covers an encryption and a decryption together.
    Fernet fernet(Fernet::generate_key());
    for (auto _ : state) {
        benchmark::DoNotOptimize(fernet.decrypt(fernet.encrypt(KEY)));
    }
}
BENCHMARK(BM_fernet_round_trip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
