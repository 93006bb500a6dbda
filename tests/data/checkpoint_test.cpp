// The progress checkpoint: its members, its layout and its failure lines.
#include "data/checkpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::read_file;
using testing::TempDir;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Two saves with different counts go to one folder, so the assertions can tell the second from the
// first and the processed count from the scraped one. The file is then checked as parsed members
// and as raw text.
TEST(Checkpoint, HoldsTheFourMembersInOrder) {
    TempDir dir;
    CaptureLog log;
    // Read ahead of both saves, so it is a lower bound for the stored timestamp, which is in
    // seconds since the epoch with a fraction.
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    save_checkpoint(dir.path(), "caf\xC3\xA9s_madrid.json", 10, 10, log);
    save_checkpoint(dir.path(), "caf\xC3\xA9s_madrid.json", 20, 19, log);  // replaces

    const std::string text = read_file(dir / ".scraper_checkpoint.json");
    const Json checkpoint = Json::parse(text);
    std::vector<std::string> keys;
    // Json is the ordered variant, which keeps members in the order of the text. The plain
    // nlohmann type would sort them and hide a wrong order.
    for (const auto& item : checkpoint.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"filename", "processed_count", "timestamp",
                                              "scraped_data_count"}));
    EXPECT_EQ(checkpoint["filename"], "caf\xC3\xA9s_madrid.json");
    EXPECT_EQ(checkpoint["processed_count"], 20);
    EXPECT_EQ(checkpoint["scraped_data_count"], 19);
    ASSERT_TRUE(checkpoint["timestamp"].is_number_float());
    // One second of slack below and ten minutes above: a slow machine passes, while a value in
    // milliseconds would not.
    EXPECT_GE(checkpoint["timestamp"].get<double>(), before - 1);
    EXPECT_LE(checkpoint["timestamp"].get<double>(), before + 600);
    // Indented by 2, non-ASCII as it is.
    EXPECT_EQ(text, checkpoint.dump(2, ' ', false));
    EXPECT_NE(text.find("\n  \"filename\": \"caf\xC3\xA9s_madrid.json\""), std::string::npos);
    EXPECT_TRUE(log.lines().empty());

    clear_checkpoint(dir.path(), log);
    EXPECT_FALSE(fs::exists(dir / ".scraper_checkpoint.json"));
    clear_checkpoint(dir.path(), log);  // nothing there: silent
    EXPECT_TRUE(log.lines().empty());
    // An empty folder also rules out a temporary file left by either save.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Checkpoint, FailuresAreLoggedAndNeverThrown) {
    TempDir dir;
    CaptureLog log;
    // A folder that is not empty holds the checkpoint's name, so a file cannot replace it and a
    // plain remove cannot delete it.
    fs::create_directories(dir / ".scraper_checkpoint.json" / "inner");

    save_checkpoint(dir.path(), "r.json", 10, 10, log);
    clear_checkpoint(dir.path(), log);
    // Here the folder itself is missing, which gives a different reason in the third line.
    save_checkpoint(dir / "missing", "r.json", 10, 10, log);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("⚠️ Error guardando checkpoint: ")) << lines[0];
    EXPECT_NE(lines[0].find("es una carpeta"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("⚠️ Error eliminando checkpoint: ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("⚠️ Error guardando checkpoint: ")) << lines[2];
    EXPECT_NE(lines[2].find("no existe el archivo o la carpeta"), std::string::npos) << lines[2];
    // Clearing must not delete recursively: the inner folder is still there.
    EXPECT_TRUE(fs::exists(dir / ".scraper_checkpoint.json" / "inner"));
}

TEST(Checkpoint, ALinkPlantedAtItsNameIsReplacedNeverFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: Windows lets only privileged accounts or developer mode make "
                    "them, and this C++ library makes none there";
#endif
    TempDir dir;
    CaptureLog log;
    testing::write_file(dir / "victima.txt", "no tocar");
    const auto checkpoint = dir / ".scraper_checkpoint.json";
    // One link points to a file that exists and one to nothing. Writing through the first would
    // change victima.txt; through the second it would create no-existe.txt.
    for (const char* points_to : {"victima.txt", "no-existe.txt"}) {
        fs::create_symlink(dir / points_to, checkpoint);

        EXPECT_TRUE(save_checkpoint(dir.path(), "r.json", 10, 10, log)) << points_to;

        // symlink_status looks at the link itself, where status would look at what it points to.
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(checkpoint))) << points_to;
        EXPECT_EQ(Json::parse(read_file(checkpoint))["filename"], "r.json");
        EXPECT_EQ(read_file(dir / "victima.txt"), "no tocar");
        EXPECT_FALSE(fs::exists(dir / "no-existe.txt"));
        // Frees the name for the next turn, as create_symlink fails on a name already taken.
        fs::remove(checkpoint);
    }
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace varnelo
