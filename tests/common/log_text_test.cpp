// Log lines cannot carry terminal controls, forged line breaks or reversed text.
#include "common/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_logger.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

// One unwanted character gives one question mark, however many bytes it has: the three bytes of
// U+202E become a single "?". Bytes that form no character are replaced one by one. A line break
// survives only as the very first character, so "\n\nx" keeps one break.
TEST(SanitizeLogLine, ReplacesControlsAndBidiOverridesWithAQuestionMark) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The explicit length 8 carries the text past its NUL, and the literal is split before "31m"
    // because those digits would otherwise extend the hex escape.
    const std::vector<Case> cases = {
        {"✅ Datos extraídos para 'Café Niño'", "✅ Datos extraídos para 'Café Niño'"},
        {"\n🔎 Búsqueda 1/2: 'bares'", "\n🔎 Búsqueda 1/2: 'bares'"},  // the heading's break
        {"\n\nx", "\n?x"},
        {"Bar\n2024-01-01 00:00:00 - INFO - ✅ falso", "Bar?2024-01-01 00:00:00 - INFO - ✅ falso"},
        {"a\rb\tc", "a?b?c"},
        {"\x1B[2J\x1B]0;titulo\x07", "?[2J?]0;titulo?"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"del\x7F", "del?"},
        {"c1 \xC2\x9B"
         "31m \xC2\x85",
         "c1 ?31m ?"},  // CSI, NEL
        {"\xE2\x80\xAE"
         "gnp.exe",
         "?gnp.exe"},                                                        // U+202E
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "????"},        // U+202A-D
        {"\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9", "?x?y?z?"},  // U+2066-9
        {"\xE2\x80\x8F\xE2\x80\xA9ok", "\xE2\x80\x8F\xE2\x80\xA9ok"},        // marks stay
        {"mal \xFF\xC3", "mal ??"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_log_line(c.in), c.out) << c.in;
    }
}

TEST(SanitizeLogLine, TheLogFileGetsOneLinePerMessage) {
    testing::TempDir dir;
    FileLogger logger(dir / "scraper.log");
    logger.info("Bar\r\n2024-01-01 00:00:00 - INFO - \xE2\x80\xAE\x1B[31mfalso");
    logger.info("\n📊 Resumen de búsquedas:");
    const std::string text = testing::read_file(dir / "scraper.log");
    const auto first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    // CR, LF, U+202E and ESC each leave a mark. The override's mark shows that sanitizing comes
    // before the ASCII filter, which would have dropped that character without a trace.
    EXPECT_EQ(text.substr(19, first_end - 19),
              " - INFO - Bar??2024-01-01 00:00:00 - INFO - ??[31mfalso");
    // Skips the newline and the 19 characters of the second timestamp.
    EXPECT_EQ(text.substr(first_end + 20), " - INFO - \n Resumen de bsquedas:\n");
}

}  // namespace
}  // namespace varnelo
