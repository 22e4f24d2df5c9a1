// Categories of executables and titles, the suggestion lists, and the code
// test with its language rules.
#include "capture/app_category.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/utf8.h"

// Counts heap allocations of the calling thread while a test asks for it.
namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Not inlined: gcc would otherwise see free() meet the library's operator new
// at each inlined delete and warn of a mismatch that is not there.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace twk::capture {
namespace {

TEST(AppCategory, ExecutableAndTitleTable) {
  struct Case {
    const char* exe;
    std::string title;
    AppCategory want;
  } const cases[] = {
      {"ms-teams.exe", "Chat | Teams", AppCategory::kMessaging},
      {"slack.exe", "general (Channel) - Acme - Slack", AppCategory::kMessaging},
      {"WhatsApp.Root.exe", "WhatsApp", AppCategory::kMessaging},
      {"OUTLOOK.EXE", "Inbox - you@example.com - Outlook", AppCategory::kEmail},
      {"thunderbird.exe", "Inbox - Mozilla Thunderbird", AppCategory::kEmail},
      {"Code.exe", "main.rs - tarn - Visual Studio Code", AppCategory::kIde},
      {"nvim-qt.exe", "", AppCategory::kIde},
      {"WindowsTerminal.exe", "Windows PowerShell", AppCategory::kTerminal},
      {"cmd.exe", "C:\\Windows\\system32\\cmd.exe", AppCategory::kTerminal},
      {"WINWORD.EXE", "Report.docx - Word", AppCategory::kDocument},
      {"Notion.exe", "Project notes", AppCategory::kDocument},
      // olk.exe holds none of the names, however well known it is.
      {"olk.exe", "Mail - Outlook", AppCategory::kOther},
      {"mmc.exe", "Computer Management", AppCategory::kOther},
      // Browsers: the title decides, social sites first.
      {"msedge.exe", "Inbox (3) - you@example.com - Gmail - Microsoft Edge", AppCategory::kEmail},
      {"chrome.exe", "LinkedIn shared a post from Gmail - Google Chrome", AppCategory::kSocial},
      {"chrome.exe", "Home / Twitter - Google Chrome", AppCategory::kSocial},
      {"brave.exe", "Profile - bsky.app - Brave", AppCategory::kSocial},
      {"firefox.exe", "Slack | general - Mozilla Firefox", AppCategory::kMessaging},
      {"vivaldi.exe", "Roadmap - docs.google.com - Vivaldi", AppCategory::kDocument},
      {"opera.exe", "Meeting notes - Google Docs - Opera", AppCategory::kDocument},
      {"chrome.exe", "New Tab - Google Chrome", AppCategory::kBrowser},
      // Chromium's image on a Linux desktop ("chromium" holds no "chrome").
      {"chromium", "New Tab - Chromium", AppCategory::kBrowser},
      {"chromium", "Inbox (2) - you@example.com - Gmail - Chromium", AppCategory::kEmail},
      {"chrome.exe", "", AppCategory::kBrowser},
      // Plain substrings: "code" inside a longer name, "arc" inside another.
      {"videodecoder.exe", "", AppCategory::kIde},
      {"searcher.exe", "Gmail", AppCategory::kEmail},
      // Group order beats position: Messaging is tested before IDE.
      {"teams-vscode.exe", "", AppCategory::kMessaging},
      // The title counts only for browsers; no name is Other.
      {"notepad.exe", "Gmail - LinkedIn", AppCategory::kOther},
      {"", "Inbox - Gmail - Google Chrome", AppCategory::kOther},
      // Full Unicode lower-casing: the Kelvin sign is a "k"; capital I with
      // dot becomes "i" and a combining dot, which no needle contains;
      // full-width letters stay full-width.
      {"\u212Aitty.exe", "", AppCategory::kTerminal},
      {"\u0130dea.exe", "", AppCategory::kOther},
      {"\uFF23\uFF2F\uFF24\uFF25.exe", "", AppCategory::kOther},
      {"CHROME.EXE", "GMAIL", AppCategory::kEmail},
      // A title with a lone surrogate (read as U+FFFD) still classifies.
      {"chrome.exe", utf8::from_utf16(u"Gmail \xD800 inbox"), AppCategory::kEmail},
      {"chrome.exe", utf8::from_utf16(u"\xDC00"), AppCategory::kBrowser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exe) + " | " + c.title);
    EXPECT_EQ(app_category(c.exe, c.title), c.want);
  }
}

TEST(AppCategory, LongTitlesFindANeedleAcrossEveryPieceBoundary) {
  // The lower-cased text is searched in pieces of about 1 KB; a needle that
  // straddles any boundary is still found, after ASCII or multi-byte filler.
  for (const std::string& filler : {std::string("x"), std::string("\u00E9"), std::string("\u212B")}) {
    for (std::size_t before = 990; before < 1040; ++before) {
      std::string title;
      for (std::size_t i = 0; i < before; ++i) title += filler;
      title += "LinkedIn";
      for (std::size_t i = 0; i < 3000; ++i) title += filler;
      SCOPED_TRACE(::testing::Message() << "filler " << filler << " before " << before);
      ASSERT_EQ(app_category("chrome.exe", title), AppCategory::kSocial);
    }
  }
  // A name at the very end of a 100 KB title, and a later group's hit far
  // before an earlier group's one.
  std::string title(100'000, 'y');
  EXPECT_EQ(app_category("chrome.exe", title + "gmail"), AppCategory::kEmail);
  EXPECT_EQ(app_category("chrome.exe", "notion " + title + " twitter"), AppCategory::kSocial);
}

TEST(AppCategory, TheCategoryTestAllocatesNothing) {
  const std::string long_title = std::string(5000, 'q') + "Notion";
  g_allocations = 0;
  g_counting = true;
  const AppCategory a = app_category("chrome.exe", "Inbox - Gmail - Google Chrome");
  const AppCategory b = app_category("\u212Aitty.exe", "");
  const AppCategory c = app_category("firefox.exe", long_title);
  g_counting = false;
  EXPECT_EQ(a, AppCategory::kEmail);
  EXPECT_EQ(b, AppCategory::kTerminal);
  EXPECT_EQ(c, AppCategory::kDocument);
  EXPECT_EQ(g_allocations, 0u);
}

TEST(AppCategory, NamesOfTheCategories) {
  const std::pair<AppCategory, const char*> names[] = {
      {AppCategory::kMessaging, "Messaging"}, {AppCategory::kEmail, "Email"},   {AppCategory::kIde, "IDE"},
      {AppCategory::kBrowser, "Browser"},     {AppCategory::kSocial, "Social"}, {AppCategory::kDocument, "Document"},
      {AppCategory::kTerminal, "Terminal"},   {AppCategory::kOther, "Other"},
  };
  for (const auto& [category, name] : names) EXPECT_EQ(app_category_name(category), name);
}

std::vector<std::string> ids(const std::vector<SuggestedAction>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.id);
  return out;
}

TEST(SuggestedActions, ListsPerCategory) {
  using V = std::vector<std::string>;
  const V defaults{"fix", "summarize", "translate", "shorten", "elaborate", "email", "message"};
  struct Case {
    AppCategory category;
    V want;
  } const cases[] = {
      {AppCategory::kMessaging, {"reply", "quick_reply", "fix", "friendly", "shorten", "translate"}},
      {AppCategory::kEmail, {"email_reply", "decline_reply", "fix", "professional", "summarize", "elaborate"}},
      {AppCategory::kIde, {"fix", "summarize", "elaborate", "professional"}},
      {AppCategory::kSocial, {"improve_post", "shorten", "fix"}},
      {AppCategory::kDocument, {"fix", "summarize", "elaborate", "shorten", "translate"}},
      {AppCategory::kTerminal, {"fix", "explain"}},
      {AppCategory::kBrowser, defaults},
      {AppCategory::kOther, defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(app_category_name(c.category)));
    const auto list = suggested_actions_for_app(c.category);
    EXPECT_EQ(ids(list), c.want);
    for (const auto& a : list) {
      EXPECT_EQ(a.mode, a.id == "improve_post" ? "elaborate" : a.id);
      EXPECT_FALSE(a.name.empty());
      EXPECT_FALSE(a.description.empty());
      EXPECT_TRUE(utf8::valid(a.icon));
      EXPECT_LE(utf8::char_count(a.icon), 2u);  // one emoji, perhaps with its selector
    }
  }
  EXPECT_EQ(ids(default_actions()), defaults);
}

TEST(SuggestedActions, WordingOfTheRowsThatDiffer) {
  const auto terminal = suggested_actions_for_app(AppCategory::kTerminal);
  EXPECT_EQ(terminal[0].name, "Fix Text");
  EXPECT_EQ(terminal[1], (SuggestedAction{"explain", "Explain", "Explain in simple terms", "\U0001F4A1", "explain"}));
  const auto defaults = default_actions();
  EXPECT_EQ(defaults[0],
            (SuggestedAction{"fix", "Fix Grammar", "Fix grammar, spelling, and punctuation", "\u270D\uFE0F", "fix"}));
  EXPECT_EQ(defaults[3].icon, "\u2702\uFE0F");
  const auto social = suggested_actions_for_app(AppCategory::kSocial);
  EXPECT_EQ(social[0],
            (SuggestedAction{"improve_post", "Improve Post", "Make it more engaging", "\u2728", "elaborate"}));
  EXPECT_EQ(social[1].description, "Fit character limit");
  EXPECT_EQ(suggested_actions_for_app(AppCategory::kEmail)[4].name, "Summarize Thread");
  EXPECT_EQ(suggested_actions_for_app(AppCategory::kMessaging)[1].description, "Short reply: got it, sounds good, etc");
}

// `symbols` code symbols, then letters up to `length` bytes.
std::string with_symbols(std::size_t symbols, std::size_t length) {
  std::string s(symbols, '(');
  s.resize(length, 'a');
  return s;
}

TEST(LooksLikeCode, MarkersAndSymbolShare) {
  struct Case {
    const char* name;
    std::string text;
    bool want;
  } const cases[] = {
      {"empty", "", false},
      {"one pair of braces: all symbols", "{}", true},
      {"8 symbols in 100 bytes is not more than 8 %", with_symbols(8, 100), false},
      {"9 symbols in 100 bytes", with_symbols(9, 100), true},
      {"three distinct markers", "import os\nfrom pathlib import Path\nreturn value", true},
      {"one marker three times", "import this, import that, import more of them please", false},
      {"two markers", "let me know if you want to import the files", false},
      {"markers are case-sensitive", "Function Return Import Class Const", false},
      {"a marker's blank is part of it", "functions returned classes imported", false},
      {"symbol markers", "a => b -> c :: d", true},
      {"prose with a little punctuation", "Dear team: thanks (again) for the update; see you soon.", false},
      {"a C++ line", "std::vector<int> v{1, 2, 3};", true},
      {"a multi-byte text counts bytes", "\u00E9\u00E9\u00E9\u00E9{}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_like_code(c.text), c.want);
  }
}

TEST(DetectCodeLanguage, RulesInOrder) {
  struct Case {
    const char* text;
    const char* want;
  } const cases[] = {
      {"fn main() -> i32 { 0 }", "Rust"},
      {"pub fn area(&self) {}", "Rust"},
      {"fn helper(x) {}", "Unknown"},  // "fn " alone is not enough
      {"def run(self):\n    return 1", "Python"},
      {"import os\ndef main():\n    pass", "Python"},
      {"class A:\n    def go(self):\n        pass", "Python"},
      {"def run(self):\n    d = {}", "Unknown"},  // a brace anywhere rules Python out
      {"def f(self):\n    print(f\"{self.x}\")\nconst y = 1", "JavaScript"},
      {"package main\nfunc main() { x := 1 }", "Go"},
      {"fun main() { val x = 1 }", "Kotlin"},
      {"func f() { let a = 1; var b = 2 }", "Swift"},
      {"public class Main {}", "Java"},
      {"private void run() {}", "Java"},
      {"System.out.println(1);", "Java"},
      {"<?php echo 1;", "PHP"},
      {"return $this->name;", "PHP"},
      {"<template><div/></template>", "Vue"},
      {"<script setup>const a = 1</script>", "Vue"},
      {"import App from './App.tsx'", "TypeScript/React"},
      {"import React from 'react'\ninterface Props {}", "TypeScript/React"},
      {"interface Point { x: number }", "TypeScript"},
      {"let name: string = 'a'", "TypeScript"},
      {"const a = 1;", "JavaScript"},
      {"xs.map(x => x * 2)", "JavaScript"},
      {"#include <stdio.h>", "C/C++"},
      {"SELECT * FROM users;", "SQL"},
      {"CREATE TABLE t (id INT);", "SQL"},
      {"select * from users", "Unknown"},  // case-sensitive
      {"", "Unknown"},
      {"{}", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detect_code_language(c.text), c.want);
  }
}

}  // namespace
}  // namespace twk::capture
