/*
 * Tests the common helpers: ASCII text functions, the rotating log, the usage counter, the setting
 * readers with their store and table, the stop signal and the Spanish error texts. Most tests run
 * a table of inputs and expected results through one function. The logger tests work on real files
 * in a temporary folder and check sizes to the byte, so they depend on the exact layout of a log
 * line. Two tests share an object between threads to check that lines and values stay whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/ascii_text.h"
#include "common/error_text.h"
#include "common/file_logger.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "common/usage_counter.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(StripNonAscii, KeepsAsciiDropsEverythingElse) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"✅ API Key válida", " API Key vlida"},
        {"plain text", "plain text"},
        {"\n📊 Resumen de búsquedas:", "\n Resumen de bsquedas:"},
        {"✅📧⭐", ""},
        {"línea 1\nlínea 2", "lnea 1\nlnea 2"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Dropped characters leave no substitute, and the blanks next to them stay: "✅ API Key
        // válida" keeps the space that followed the emoji.
        EXPECT_EQ(strip_non_ascii(c.in), c.out) << c.in;
    }
}

TEST(FileLogger, WritesTimestampLevelAndAsciiMessage) {
    TempDir dir;
    FileLogger logger(dir / "scraper.log");
    logger.info("✅ API Key válida");
    logger.info("✅📧");
    // The logger is still alive here, so a line has to be in the file by the time info() returns,
    // not when the logger is destroyed.
    std::string content = read_file(dir / "scraper.log");
    // "YYYY-MM-DD HH:MM:SS - INFO -  API Key vlida\n"
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Collects only text that ends in a newline; a last line without one would be missing from the
    // count below.
    for (std::size_t nl; (nl = content.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(content.substr(start, nl - start));
    }
    ASSERT_EQ(lines.size(), 2u);
    // 19 characters of timestamp, 10 of " - INFO - " and 14 of " API Key vlida", which keeps its
    // leading space.
    EXPECT_EQ(lines[0].size(), 19u + 10u + 14u);
    EXPECT_EQ(lines[0][4], '-');
    EXPECT_EQ(lines[0][10], ' ');
    EXPECT_EQ(lines[0][13], ':');
    EXPECT_EQ(lines[0].substr(19), " - INFO -  API Key vlida");
    EXPECT_EQ(lines[1].substr(19), " - INFO - ");  // message of non-ASCII characters only
}

TEST(FileLogger, RotatesBeforeTheLineThatWouldReachOneMebibyte) {
    TempDir dir;
    const auto log = dir / "scraper.log";
    const std::string line_text(100, 'x');
    // Timestamp, level part, message and newline: 130 bytes in all.
    const std::size_t line_size = 19 + 10 + 100 + 1;
    // Fill to just below the limit: the next line would reach it exactly.
    write_file(log, std::string(FileLogger::MAX_BYTES - line_size, 'a'));
    // The file holds MAX_BYTES - 130 bytes and the line adds 130, which makes exactly MAX_BYTES.
    // Reaching the limit already counts as too much, so the old content moves to .1 and the line
    // starts a new file.
    FileLogger logger(log);
    logger.info(line_text);
    EXPECT_TRUE(std::filesystem::exists(dir / "scraper.log.1"));
    EXPECT_EQ(std::filesystem::file_size(dir / "scraper.log.1"), FileLogger::MAX_BYTES - line_size);
    EXPECT_EQ(std::filesystem::file_size(log), line_size);

    // One byte less already in the file: no rotation, the file ends one byte below the limit.
    TempDir other;
    write_file(other / "scraper.log", std::string(FileLogger::MAX_BYTES - line_size - 1, 'a'));
    FileLogger second(other / "scraper.log");
    second.info(line_text);
    EXPECT_FALSE(std::filesystem::exists(other / "scraper.log.1"));
    EXPECT_EQ(std::filesystem::file_size(other / "scraper.log"), FileLogger::MAX_BYTES - 1);
}

TEST(FileLogger, KeepsAtMostFiveOlderGenerations) {
    TempDir dir;
    const auto log = dir / "scraper.log";
    FileLogger logger(log);
    for (int generation = 0; generation < 8; ++generation) {
        // Refills the live log behind the logger's back. Ten bytes of room are too few for the
        // 34-byte "next" line, so each pass must rotate, which works only if the logger goes by
        // the file's present size and not by a count of its own writes.
        write_file(log,
                   std::string(FileLogger::MAX_BYTES - 10, static_cast<char>('a' + generation)));
        logger.info("next");
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    // The live log and the generations .1 to .5.
    EXPECT_EQ(files, 6);
    // .1 is the newest full generation ('h'), .5 the oldest kept ('d').
    EXPECT_EQ(read_file(dir / "scraper.log.1").front(), 'h');
    // Eight passes write 'a' to 'h'. With 'h' in .1, 'g', 'f' and 'e' fill .2 to .4 and 'd' is in
    // .5, so 'a', 'b' and 'c' have been dropped.
    EXPECT_EQ(read_file(dir / "scraper.log.5").front(), 'd');
    // The line that caused the last rotation goes to the new file and is not lost with the old
    // one.
    EXPECT_NE(read_file(log).find(" - INFO - next"), std::string::npos);
}

TEST(FileLogger, UnwritableFileDoesNotStopTheProgram) {
    TempDir dir;
    std::filesystem::create_directory(dir / "scraper.log");  // a folder where the file should be
    FileLogger logger(dir / "scraper.log");
    // Neither call may throw: a line that cannot be written is given up, and the second call shows
    // that the first failure does not break the logger.
    logger.info("una línea");
    logger.info("otra");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "scraper.log"));
}

TEST(FileLogger, LinesFromManyThreadsAreNeverInterleaved) {
    TempDir dir;
    FileLogger logger(dir / "scraper.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads share one logger by reference, but t is copied because the loop changes it
        // while they run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                logger.info(std::string(50, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::string content = read_file(dir / "scraper.log");
    std::size_t start = 0;
    int count = 0;
    for (std::size_t nl; (nl = content.find('\n', start)) != std::string::npos; start = nl + 1) {
        // Skips the 29 characters before the message: 19 of timestamp and 10 of " - INFO - ".
        std::string message = content.substr(start + 29, nl - start - 29);
        ASSERT_EQ(message.size(), 50u);
        // A message made of a single repeated letter came from one thread; two letters in it would
        // mean two lines were mixed.
        EXPECT_EQ(message.find_first_not_of(message[0]), std::string::npos);
        ++count;
    }
    // Four threads with 200 lines each: none may be lost either.
    EXPECT_EQ(count, 800);
}

TEST(UsageCounter, LineFormatsBeforeAndAfterCalls) {
    struct Case {
        int calls;
        const char* line;
    } cases[] = {
        {0, "API Calls: 0 | Costo estimado: $0.00"},
        {1, "API Calls: 1 | Costo estimado: $0.017"},
        {3, "API Calls: 3 | Costo estimado: $0.051"},
        {100, "API Calls: 100 | Costo estimado: $1.700"},
    };
    for (const auto& c : cases) {
        UsageCounter counter;
        for (int i = 0; i < c.calls; ++i) {
            counter.increment(0.017);
        }
        // The cost has two decimals before the first call and three afterwards: three calls at
        // 0.017 show $0.051.
        EXPECT_EQ(counter.stats_line(), c.line);
    }
    UsageCounter counter;
    counter.increment(0.017);
    // A reset clears the calls and the cost together, so the line goes back to its two-decimal
    // form.
    counter.reset();
    EXPECT_EQ(counter.stats_line(), "API Calls: 0 | Costo estimado: $0.00");
}

TEST(AsciiText, LowersComparesAndTrimsOnlyAscii) {
    struct Case {
        const char* text;
        const char* lower;
        const char* trimmed;
    } cases[] = {
        {"", "", ""},
        {"  JSON\t", "  json\t", "JSON"},
        {"\f\v\r\nCsv \n", "\f\v\r\ncsv \n", "Csv"},
        {"ÀÉ Ñ x", "ÀÉ Ñ x", "ÀÉ Ñ x"},
        {"\xC3\x80Z\xA0", "\xC3\x80z\xA0", "\xC3\x80Z\xA0"},
        {" \t ", " \t ", ""},
    };
    // Bytes above 0x7F pass through both functions untouched. 0xA0 is a no-break space in Latin-1,
    // yet trim() must leave it, since in UTF-8 it can be the last byte of a letter.
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
    }
    EXPECT_TRUE(ascii_iequals("UTF-8", "utf-8"));
    EXPECT_TRUE(ascii_iequals("", ""));
    EXPECT_FALSE(ascii_iequals("utf-8", "utf-16"));
    EXPECT_FALSE(ascii_iequals("É", "é"));
}

TEST(SettingReaders, AcceptDecimalCommaAndRejectWhatIsNotANumber) {
    struct Case {
        const char* text;
        std::optional<double> real;
        // Result of read_int(), which takes a number with a fraction and drops the fraction: "2,5"
        // gives 2.
        std::optional<long long> integer;
        // Result of read_int_strict(), which refuses a fraction but still allows blanks around the
        // number.
        std::optional<long long> strict;
    } cases[] = {
        {"1.5", 1.5, 1, std::nullopt},
        {"2,5", 2.5, 2, std::nullopt},
        {" 3 ", 3.0, 3, 3},
        {"0", 0.0, 0, 0},
        {"-2", -2.0, -2, -2},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt, std::nullopt},
        {"1.5.2", std::nullopt, std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt},
        {"12abc", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_real(c.text), c.real) << c.text;
        EXPECT_EQ(read_int(c.text), c.integer) << c.text;
        EXPECT_EQ(read_int_strict(c.text), c.strict) << c.text;
    }
}

// No limit and unreadable text give the same empty result, so a caller cannot tell "0" from "x"
// here.
TEST(SettingReaders, MaxResultsMeansNoLimitUnlessAPositiveInteger) {
    EXPECT_EQ(read_max_results(""), std::nullopt);
    EXPECT_EQ(read_max_results("  "), std::nullopt);
    EXPECT_EQ(read_max_results("0"), std::nullopt);
    EXPECT_EQ(read_max_results("-4"), std::nullopt);
    EXPECT_EQ(read_max_results("2.5"), std::nullopt);
    EXPECT_EQ(read_max_results("x"), std::nullopt);
    EXPECT_EQ(read_max_results(" 5 "), 5);
}

TEST(SettingsStore, StartsFromTheDefaultsAndIsSafeAcrossThreads) {
    SettingsStore store;
    EXPECT_EQ(store.text(Setting::min_delay), "1.5");
    EXPECT_EQ(store.text(Setting::max_delay), "3.0");
    EXPECT_EQ(store.text(Setting::batch_size), "5");
    EXPECT_EQ(store.text(Setting::batch_delay), "10.0");
    EXPECT_EQ(store.text(Setting::max_results), "");
    EXPECT_EQ(store.format(), "json");
    EXPECT_TRUE(store.field(FieldKey::title));
    EXPECT_FALSE(store.field(FieldKey::email));

    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i) {
            store.set_text(Setting::min_delay, i % 2 ? "2.5" : "1.0");
        }
    });
    for (int i = 0; i < 1000; ++i) {
        auto text = store.text(Setting::min_delay);
        // The default may still be there before the writer's first change. Any other text would be
        // a value read halfway through a write.
        ASSERT_TRUE(text == "1.5" || text == "2.5" || text == "1.0") << text;
    }
    writer.join();
}

// Every row of the settings table holds together: its option is its name in option form, its
// default reads as its kind within the range it accepts, and its box's arrows stay in that range.
TEST(SettingTable, EachRowIsConsistent) {
    std::set<std::string_view> names;
    for (const auto& info : SETTING_TABLE) {
        SCOPED_TRACE(std::string(info.name));
        // insert() reports false for a name already seen, so two rows cannot share one.
        EXPECT_TRUE(names.insert(info.name).second);
        // Builds the expected option from the name: min_delay becomes --min-delay.
        std::string option = "--" + std::string(info.name);
        std::replace(option.begin(), option.end(), '_', '-');
        // The question before buying is the window's: the command line never asks.
        EXPECT_EQ(info.option, info.kind == SettingKind::dollars ? "" : option);
        EXPECT_FALSE(info.label.empty());
        EXPECT_FALSE(info.help.empty());
        // The arrow range lies inside the accepted range and may touch its ends, but neither range
        // may be empty.
        EXPECT_LT(info.min, info.max);
        EXPECT_LE(info.min, info.arrows_low);
        EXPECT_LT(info.arrows_low, info.arrows_high);
        EXPECT_LE(info.arrows_high, info.max);
        EXPECT_GT(info.step, 0.0);
        if (!info.default_text.empty()) {
            std::optional<double> value = read_real(info.default_text);
            // A count is read again strictly, because read_real() would accept a default such as
            // "2.5" that is no count.
            if (info.kind == SettingKind::count) {
                const auto count = read_int_strict(info.default_text);
                value = count ? std::optional<double>(static_cast<double>(*count)) : std::nullopt;
            }
            ASSERT_TRUE(value);
            // The default has to lie within the arrows' range, which is a tighter demand than
            // being accepted.
            EXPECT_GE(*value, info.arrows_low);
            EXPECT_LE(*value, info.arrows_high);
        }
    }
}

TEST(StopSignal, EndsAWaitEarly) {
    StopSignal stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    // True means the stop ended the wait. It holds as well if the request comes before the wait
    // begins.
    EXPECT_TRUE(stop.wait_for(30.0));
    stopper.join();
    // Ten seconds is far below the 30 asked for, yet leaves a slow machine ample time after the 20
    // ms request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(stop.wait_for(-1));     // negative or zero waits return at once
    EXPECT_TRUE(stop.wait_for(1e300));  // an absurd wait neither overflows nor blocks once stopped
}

}  // namespace
}  // namespace varnelo

namespace varnelo {
namespace {

// System and library failures reach the user as Spanish sentences naming the file or folder.
TEST(SpanishError, SystemAndLibraryTextsBecomeSpanishSentences) {
    const struct {
        const char* what;
        // Name to show when the message carries no path of its own; the rows whose message has one
        // leave it empty.
        const char* file;
        const char* shown;
    } cases[] = {
        {"cannot create a file in /datos/no: Permission denied", "",
         "No se puede crear un archivo en la carpeta «/datos/no»: permiso denegado."},
        {"cannot open /datos/r.json: Too many levels of symbolic links", "",
         "No se puede abrir «/datos/r.json»: demasiados niveles de enlaces simbólicos."},
        {"[json.exception.parse_error.101] parse error at line 1, column 17: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal",
         "r.json",
         "El archivo «r.json» está cortado: el JSON termina antes de tiempo (línea 1, "
         "columna 17)."},
        {"parse error at line 3, column 3: unexpected character 'x'", "r.json",
         "El archivo «r.json» no es un JSON válido (línea 3, columna 3)."},
        {"parse error at line 1, column 514: nesting deeper than 512 levels", "r.json",
         "El archivo «r.json» tiene un JSON anidado a más de 512 niveles (línea 1, columna 514)."},
        {"the top-level JSON value is not an array", "r.json",
         "El archivo «r.json» no es una lista de negocios: su JSON no es una lista."},
        {"invalid UTF-8 at byte 4 of /datos/r.csv", "",
         "El archivo «/datos/r.csv» no está en UTF-8 (byte 4)."},
        {"Permission denied", "r.json", "Permiso denegado: «r.json»."},
        {"filesystem error: directory iterator cannot open directory: Permission denied "
         "[/datos]",
         "", "No se puede usar «/datos»: permiso denegado."},
        // Already Spanish, or unknown: as it is.
        {"La carpeta no existe: '/x'", "", "La carpeta no existe: '/x'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spanish_error(c.what, c.file), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace varnelo
