#include "workflows/markdown_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace twk::workflows {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

using testing::names_in;

TEST(ExportName, CleaningTable) {
  const struct {
    const char* name;
    std::string wanted;
    std::string stem;
  } cases[] = {
      {"removed characters only", "Q3: plan/review?", "Q3 planreview"},
      {"all nine removed", "a\\b/c:d*e?f\"g<h>i|j", "abcdefghij"},
      {"white space before full stops", "  ..notes..  ", "notes"},
      {"inner spaces stay", ". notes .", " notes "},
      {"empty", "", "workflow"},
      {"question marks only", "???", "workflow"},
      {"full stops only", "...", "workflow"},
      {"dot and dot-dot", "..", "workflow"},
      {"the extension stays part of the name", "report.md", "report.md"},
      {"NUL and line end", std::string("rep\0ort\n", 8), "report"},
      {"every control character",
       "a\x01\x1f\x7f\u0085\u009f"
       "b",
       "ab"},
      {"bidirectional marks, embeddings and isolates",
       "\u202Egpj.\u200E\u200F\u061C\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069exe", "gpj.exe"},
      {"joiners and other format characters stay", "a\u200Db\u200Cc", "a\u200Db\u200Cc"},
      {"a path climbing out", "../../etc/passwd", "etcpasswd"},
      {"an absolute path", "/etc/cron.d/x", "etccron.dx"},
      {"a Windows path", "C:\\Windows\\system32", "CWindowssystem32"},
      {"Unicode white space trimmed", "\u3000\u00A0 x \u2003", "x"},
      {"a reserved Windows name is an ordinary name here", "CON", "CON"},
      {"emoji and accents stay", "Résumé 📝", "Résumé 📝"},
      {"300 characters are cut", std::string(300, 'a'), std::string(kMaxExportStemBytes, 'a')},
      {"cut on a character boundary",
       [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "é";
         return s;
       }(),
       [] {
         std::string s;
         for (std::size_t i = 0; i < kMaxExportStemBytes / 2; ++i) s += "é";
         return s;
       }()},
      {"a cut is trimmed again, white space then full stops", std::string(kMaxExportStemBytes - 3, 'a') + " .. tail",
       std::string(kMaxExportStemBytes - 3, 'a') + " "},
      {"a cut that ends in white space", std::string(kMaxExportStemBytes - 1, 'a') + "  tail",
       std::string(kMaxExportStemBytes - 1, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_export_name(c.wanted), c.stem);
  }
}

struct ExportTest : ::testing::Test {
  testing::TempDir root;
  fs::path downloads = root / "Downloads";
  platform::FixedFolders folders;
  platform::RecordingOpener opener;

  ExportTest() {
    fs::create_directories(downloads);
    folders.downloads_dir = downloads;
  }
  Result<std::string> save(std::string_view name, std::string_view content = "# R\n") {
    return save_markdown_export(&folders, name, content);
  }
};

TEST_F(ExportTest, WritesTheContentUnchangedAndAnswersTheFullPath) {
  const std::string content = "# Run\r\n\r\nline\n\xF0\x9F\x93\x9D no BOM";
  const auto saved = save("Q3: plan/review?", content);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, (downloads / "Q3 planreview.md").string());
  EXPECT_EQ(read_all(*saved), content);
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Downloads"});
}

TEST_F(ExportTest, TakenNamesMoveToTheNextNumber) {
  write_all(downloads / "report.md", "first");
  fs::create_directory(downloads / "report (2).md");                  // a folder counts as taken
  fs::create_symlink(root / "nowhere", downloads / "report (3).md");  // so does a dangling link
  const auto saved = save("report", "new");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, (downloads / "report (4).md").string());
  EXPECT_EQ(read_all(downloads / "report.md"), "first");
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  EXPECT_EQ(*save("report"), (downloads / "report (5).md").string());
  EXPECT_EQ(*save("report.md"), (downloads / "report.md.md").string());
}

TEST_F(ExportTest, ALinkPlantedAtTheNameIsNeverFollowed) {
  const fs::path outside = root / "outside.txt";
  write_all(outside, "precious");
  fs::create_symlink(outside, downloads / "report.md");
  const auto saved = save("report", "export");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, (downloads / "report (2).md").string());
  EXPECT_EQ(read_all(outside), "precious");
}

TEST_F(ExportTest, NumberingEndsAtNineHundredNinetyEight) {
  write_all(downloads / "report.md", "");
  for (int n = 2; n <= 997; ++n) write_all(downloads / ("report (" + std::to_string(n) + ").md"), "");
  const auto last = save("report");
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(*last, (downloads / "report (998).md").string());
  const std::size_t files = names_in(downloads).size();

  const auto refused = save("report");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Too many exports with that name");
  EXPECT_EQ(names_in(downloads).size(), files);
  EXPECT_FALSE(fs::exists(downloads / "report (999).md"));
}

TEST_F(ExportTest, HostileNamesStayInsideTheFolder) {
  const std::vector<std::string> names = {
      "../escape", "/etc/passwd", "..", "a/../../b", std::string("x\0/y", 4), std::string(300, 'z'), "\n\t"};
  for (const auto& name : names) {
    const auto saved = save(name, "x");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(fs::path(*saved).parent_path(), downloads);
    EXPECT_LE(fs::path(*saved).filename().string().size(), kMaxFileNameBytes);
  }
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Downloads"});
  EXPECT_EQ(names_in(downloads).size(), names.size());
  // The longest stem still takes every number.
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(save(std::string(300, 'z'), "x").ok());
}

TEST_F(ExportTest, FolderFallsBackToDocumentsThenProfile) {
  platform::FixedFolders only_documents;
  only_documents.documents_dir = root / "Documents";
  only_documents.profile_dir = root / "home";
  EXPECT_EQ(export_folder(only_documents), root / "Documents");
  platform::FixedFolders only_profile;
  only_profile.profile_dir = root / "home";
  EXPECT_EQ(export_folder(only_profile), root / "home");

  const auto none = save_markdown_export(nullptr, "r", "x");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Could not find your Downloads folder");
  const platform::FixedFolders empty;
  const auto also_none = save_markdown_export(&empty, "r", "x");
  EXPECT_EQ(also_none.error(), "Could not find your Downloads folder");
}

TEST_F(ExportTest, AWriteFailureCarriesTheSystemText) {
  folders.downloads_dir = root / "gone";
  const auto saved = save("r");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Could not save: No such file or directory");
  write_all(root / "plain-file", "");
  folders.downloads_dir = root / "plain-file";
  EXPECT_EQ(save("r").error(), "Could not save: Not a directory");
}

TEST_F(ExportTest, RevealOpensTheFolderOfASavedExport) {
  const auto saved = save("report");
  ASSERT_TRUE(saved.ok());
  ASSERT_TRUE(reveal_in_folder(&folders, opener, *saved).ok());
  // A file that was removed since still shows its folder.
  ASSERT_TRUE(reveal_in_folder(&folders, opener, (downloads / "gone.md").string()).ok());
  // A link elsewhere that leads to the export folder opens the folder itself.
  fs::create_symlink(downloads, root / "link");
  ASSERT_TRUE(reveal_in_folder(&folders, opener, (root / "link" / "report.md").string()).ok());
  EXPECT_EQ(opener.opened(), std::vector<std::string>(3, fs::canonical(downloads).string()));

  opener.fail_with("no file manager");
  const Status failed = reveal_in_folder(&folders, opener, *saved);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no file manager");
}

TEST_F(ExportTest, RevealRefusesEveryOtherPathWithoutCallingTheOpener) {
  write_all(downloads / "report.md", "");
  fs::create_directory(downloads / "sub");
  fs::create_directory(root / "elsewhere");
  fs::create_symlink(root / "elsewhere", downloads / "out");
  const std::vector<std::string> refused = {
      "/etc/passwd",
      (downloads / ".." / "x").string(),
      (downloads / "sub" / "x.md").string(),
      (downloads / "report.md" / "x").string(),  // the folder part is a file
      (downloads / "out" / "x.md").string(),     // a link inside leading out
      (downloads / "missing" / "x.md").string(),
      "report.md",
      "Downloads/report.md",
      "",
      "/",
      (downloads / "report.md").string() + std::string("\0/x", 3),
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(reveal_in_folder(&folders, opener, path).ok());
  }
  EXPECT_FALSE(reveal_in_folder(nullptr, opener, (downloads / "report.md").string()).ok());
  EXPECT_TRUE(opener.opened().empty());
}

}  // namespace
}  // namespace twk::workflows
