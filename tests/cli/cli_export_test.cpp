// `varnelo-cli export`, run as a child process in a folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform.h"
#include "data/xlsx_zip_check.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

// One record as the JSON input of the export; the line breaks and indentation inside it are part
// of the literal.
constexpr std::string_view RESULTS =
    "[\n  {\n    \"titulo\": \"Bar Uno\",\n    \"telefono\": \"+34 913 65 32 52\"\n  }\n]";

// Each test gets a fresh temporary folder whose `work` subfolder is the child's working directory,
// so relative paths in the arguments resolve there and the files the tests look for appear there.
class CliExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(work_ / "leads" / "data");
        write_file(work_ / "leads" / "data" / "bares.json", RESULTS);
        write_file(work_ / "suelto.csv", "titulo,telefono\r\nBar Dos,912345678\r\n");
        // Cut off after the key, so it is not valid JSON; the refusal test needs a file that
        // exists but cannot be parsed.
        write_file(work_ / "leads" / "data" / "roto.json", "[{\"titulo\": ");
        environment_ = testing::child_environment();
    }

    // Puts the subcommand in front, so an empty `args` still runs `export`, just without operands.
    testing::ChildProcess::Result cli(std::vector<std::string> args) {
        args.insert(args.begin(), "export");
        return run_program(testing::program_path("varnelo-cli"), args, environment_, work_);
    }

    // The existence test comes first and short-circuits, so the parts are only examined when there
    // is a file to open.
    bool complete_workbook(const fs::path& path) {
        return fs::exists(path) && !find_incomplete_workbook_part(path).has_value();
    }

    TempDir dir_;
    // Built from `dir_`, so it must stay declared after it: members are initialized in declaration
    // order.
    fs::path work_ = dir_ / "work";
    std::map<std::string, std::string> environment_;
};

TEST_F(CliExportTest, WritesTheWorkbookOfANameInDataOrOfAPath) {
    auto result = cli({"bares.json", "bares.xlsx", "--dir", "leads"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Archivo exportado a bares.xlsx\n");
    EXPECT_TRUE(complete_workbook(work_ / "bares.xlsx"));

    // `salida` does not exist yet: the export fails with 1 and does not create the folder for the
    // output.
    result = cli({"suelto.csv", "salida/suelto.XLSX"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("Error al exportar: ", 0), 0u) << result.err;

    // Only the folder changes between the two runs, so the success that follows shows it was the
    // cause. The upper-case extension is accepted too.
    fs::create_directory(work_ / "salida");
    result = cli({"suelto.csv", "salida/suelto.XLSX"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(complete_workbook(work_ / "salida" / "suelto.XLSX"));
}

TEST_F(CliExportTest, SaysHowManyCellsItCut) {
    const std::string huge(5 * 1024 * 1024, 'x');
    // Three cells exceed the limit: the title of the first record, and the title and address of
    // the third. The notice counts cells, so it says 3 although only two rows are affected.
    write_file(work_ / "leads" / "data" / "largo.json",
               "[{\"titulo\": \"" + huge + "\"}, {\"titulo\": \"Bar\"}, {\"titulo\": \"" + huge +
                   "\", \"direccion\": \"" + huge + "\"}]");
    const auto result = cli({"largo.json", "largo.xlsx", "--dir", "leads"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "Archivo exportado a largo.xlsx\n"
              "⚠️ 3 celdas recortadas a 32 767 caracteres: el límite de Excel\n");
    EXPECT_TRUE(complete_workbook(work_ / "largo.xlsx"));
}

TEST_F(CliExportTest, RefusesWhatItCannotExport) {
    // Exit code 1 goes with an input file that is missing or unreadable, 2 with arguments that are
    // refused, including a `--dir` that does not exist.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string error_start;
    } cases[] = {
        {{"roto.json", "roto.xlsx", "--dir", "leads"},
         1,
         "Error al leer el archivo: El archivo «roto.json» "},
        {{"no_existe.json", "a.xlsx", "--dir", "leads"},
         1,
         "Error: No se encontró el archivo: 'no_existe.json'"},
        {{"bares.json", "bares.csv", "--dir", "leads"},
         2,
         "Error: El libro de Excel debe terminar en .xlsx: 'bares.csv'"},
        {{"bares.json"}, 2, "Error: Falta el libro de Excel que escribir (OUT.xlsx)"},
        {{}, 2, "Error: Falta el archivo de resultados que exportar (FILE)"},
        {{"bares.json", "a.xlsx", "--dir", "no_existe"},
         2,
         "Error: La carpeta no existe: 'no_existe'"},
        {{"bares.json", "a.xlsx", "sobra", "--dir", "leads"}, 2, "Error: Argumento de más"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_start);
        const auto result = cli(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        // `rfind` from position 0 can match only at the start, so this is a prefix check; the rest
        // of the message is free to vary.
        EXPECT_EQ(result.err.rfind(c.error_start, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Nothing was written anywhere.
    std::vector<std::string> files;
    // Folders are listed as well as files, so even an empty output folder left behind would fail
    // the comparison.
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
        files.push_back(platform::utf8_of(fs::relative(entry.path(), work_).generic_u8string()));
    }
    // Directory iteration has no specified order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"leads", "leads/data", "leads/data/bares.json",
                                               "leads/data/roto.json", "suelto.csv"}));
}

}  // namespace
}  // namespace varnelo
