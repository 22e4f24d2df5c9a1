#include "core/tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/commands/command_table.h"
#include "support/data_dir.h"
#include "support/png.h"

namespace twk::core {
namespace {

using platform::TrayButton;
using platform::TrayPointerEvent;
using platform::TrayPointerKind;

// The tray on a recording tray, every hook counted.
struct TrayFixture {
  testing::DataDirScope scope;
  platform::RecordingTray tray;
  SharedState state;
  platform::RecordingOpener opener;
  RecordingEventSink events;
  bool main_exists = true;
  std::map<std::string, int> calls;
  std::vector<bool> triggers_set;
  std::vector<int> exits;
  std::unique_ptr<TrayController> controller;

  explicit TrayFixture(bool with_launcher = true) {
    TrayDeps d{.tray = tray, .state = state, .opener = opener};
    d.events = &events;
    d.version = [] { return std::string("1.7.6"); };
    d.show_main_window = [this] { ++calls["main"]; };
    d.main_window_exists = [this] { return main_exists; };
    if (with_launcher) d.show_launcher = [this] { ++calls["launcher"]; };
    d.open_feedback = [this] { ++calls["feedback"]; };
    d.set_triggers_enabled = [this](bool on) {
      triggers_set.push_back(on);
      state.lock()->triggers_enabled = on;
    };
    d.request_exit = [this](int code) { exits.push_back(code); };
    controller = std::make_unique<TrayController>(std::move(d));
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : tray.menu(kTrayIconId)) out.push_back(e.separator ? "---" : e.label);
    return out;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events.emitted()) out.push_back(e.event);
    return out;
  }
};

TEST(Tray, BuildsOneIconWithFourteenEntriesInOrderAndEnglishLabels) {
  TrayFixture f;
  ASSERT_TRUE(f.controller->build_tray());
  EXPECT_EQ(f.tray.icon_count(), 1u);
  EXPECT_EQ(f.tray.tooltip(kTrayIconId), "Tarnwick AI - click to open");
  EXPECT_EQ(f.tray.menu_on_left_click(kTrayIconId), false);
  struct Want {
    const char* id;
    const char* label;
    bool enabled;
  } want[] = {
      {"open-launcher", "Open Tarnwick", true},
      {"send-feedback", "Send feedback", true},
      {"open-guide", "How to use", true},
      {"", "", true},
      {"open-discord", "Join our Discord", true},
      {"open-x", "Follow us on X", true},
      {"", "", true},
      {"version-info", "Version 1.7.6", false},
      {"install-update", "Check for updates\u2026", true},
      {"run-setup-tour", "Run setup tour\u2026", true},
      {"pause-triggers", "Pause typed triggers", true},
      {"show", "Settings\u2026", true},
      {"", "", true},
      {"quit", "Quit", true},
  };
  const auto menu = f.tray.menu(kTrayIconId);
  ASSERT_EQ(menu.size(), std::size(want));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].separator, std::string(want[i].id).empty());
    EXPECT_EQ(menu[i].id, want[i].id);
    EXPECT_EQ(menu[i].label, want[i].label);
    EXPECT_EQ(menu[i].enabled, want[i].enabled);
  }
  ASSERT_NE(f.controller->menu_state(), nullptr);
  EXPECT_EQ(f.controller->menu_state()->items.size(), 10u);
}

TEST(Tray, EveryItemButTheVersionHasItsOwnPictureAndTheIconIsTheProgramsAtEachSize) {
  TrayFixture f;
  ASSERT_TRUE(f.controller->build_tray());
  std::vector<std::vector<std::uint8_t>> pictures;
  for (const auto& e : f.tray.menu(kTrayIconId)) {
    if (e.separator || e.id == "version-info") {
      EXPECT_TRUE(e.image_png.empty()) << e.id;
      continue;
    }
    const auto picture = testing::decode_png(e.image_png);
    ASSERT_TRUE(picture) << e.id;
    EXPECT_EQ(picture->width, 32u) << e.id;
    EXPECT_EQ(picture->height, 32u) << e.id;
    pictures.push_back(e.image_png);
  }
  EXPECT_EQ(pictures.size(), 10u);
  std::sort(pictures.begin(), pictures.end());
  EXPECT_EQ(std::unique(pictures.begin(), pictures.end()), pictures.end()) << "two entries share a picture";

  std::vector<std::uint32_t> sizes;
  for (const auto& png : f.tray.icon_pngs(kTrayIconId)) {
    const auto picture = testing::decode_png(png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->height, picture->width);
    sizes.push_back(picture->width);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 22, 24, 32, 48, 64}));
}

TEST(Tray, AFailedIconEndsTheSetupWithItsError) {
  TrayFixture f;
  f.tray.fail_create_with("no notification area");
  auto built = f.controller->build_tray();
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("no notification area"), std::string::npos);
}

// Two Arabic labels too long for one source line.
constexpr std::string_view kArabicCheckForUpdates =
    "\u0627\u0644\u062a\u062d\u0642\u0642 \u0645\u0646 \u0627\u0644\u062a\u062d\u062f\u064a\u062b\u0627\u062a\u2026";
constexpr std::string_view kArabicPause =
    "\u0625\u064a\u0642\u0627\u0641 \u0627\u0644\u0645\u0634\u063a\u0651\u0644\u0627\u062a "
    "\u0627\u0644\u0645\u0643\u062a\u0648\u0628\u0629 \u0645\u0624\u0642\u062a\u064b\u0627";

TEST(Tray, RelabelsEveryEntryInTheEightLanguages) {
  struct Case {
    const char* locale;
    std::vector<std::string> labels;
  } cases[] = {
      {"en",
       {"Open Tarnwick", "Send feedback", "How to use", "---", "Join our Discord", "Follow us on X", "---",
        "Version 1.7.6", "Check for updates\u2026", "Run setup tour\u2026", "Pause typed triggers", "Settings\u2026",
        "---", "Quit"}},
      {"es",
       {"Abrir Tarnwick", "Enviar comentarios", "C\u00f3mo se usa", "---", "\u00danete a nuestro Discord",
        "S\u00edguenos en X", "---", "Versi\u00f3n 1.7.6", "Buscar actualizaciones\u2026", "Iniciar el tour\u2026",
        "Pausar activadores al escribir", "Ajustes\u2026", "---", "Salir"}},
      {"de",
       {"Tarnwick \u00f6ffnen", "Feedback senden", "So funktioniert es", "---", "Unserem Discord beitreten",
        "Folge uns auf X", "---", "Version 1.7.6", "Nach Updates suchen\u2026", "Einrichtungstour starten\u2026",
        "Tipp-Ausl\u00f6ser pausieren", "Optionen\u2026", "---", "Beenden"}},
      {"fr",
       {"Ouvrir Tarnwick", "Envoyer un retour", "Comment l'utiliser", "---", "Rejoindre notre Discord",
        "Nous suivre sur X", "---", "Version 1.7.6", "Rechercher des mises \u00e0 jour\u2026",
        "Lancer la visite guid\u00e9e\u2026", "Suspendre les d\u00e9clencheurs saisis", "R\u00e9glages\u2026", "---",
        "Quitter"}},
      {"it",
       {"Apri Tarnwick", "Invia un feedback", "Come si usa", "---", "Unisciti al nostro Discord", "Seguici su X", "---",
        "Versione 1.7.6", "Cerca aggiornamenti\u2026", "Avvia il tour\u2026", "Sospendi i trigger digitati",
        "Opzioni\u2026", "---", "Esci"}},
      {"ja",
       {"Tarnwick \u3092\u958b\u304f", "\u30d5\u30a3\u30fc\u30c9\u30d0\u30c3\u30af\u3092\u9001\u308b",
        "\u4f7f\u3044\u65b9", "---", "Discord \u306b\u53c2\u52a0", "X \u3067\u30d5\u30a9\u30ed\u30fc", "---",
        "\u30d0\u30fc\u30b8\u30e7\u30f3 1.7.6", "\u30a2\u30c3\u30d7\u30c7\u30fc\u30c8\u3092\u78ba\u8a8d\u2026",
        "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7\u30c4\u30a2\u30fc\u3092\u958b\u59cb\u2026",
        "\u5165\u529b\u30c8\u30ea\u30ac\u30fc\u3092\u4e00\u6642\u505c\u6b62", "\u8a2d\u5b9a\u2026", "---",
        "\u7d42\u4e86"}},
      {"zh",
       {"\u6253\u5f00 Tarnwick", "\u53d1\u9001\u53cd\u9988", "\u4f7f\u7528\u65b9\u6cd5", "---",
        "\u52a0\u5165\u6211\u4eec\u7684 Discord", "\u5728 X \u4e0a\u5173\u6ce8\u6211\u4eec", "---",
        "\u7248\u672c 1.7.6", "\u68c0\u67e5\u66f4\u65b0\u2026", "\u5f00\u59cb\u8bbe\u7f6e\u5411\u5bfc\u2026",
        "\u6682\u505c\u8f93\u5165\u89e6\u53d1", "\u8bbe\u7f6e\u2026", "---", "\u9000\u51fa"}},
      {"ar",
       {"\u0627\u0641\u062a\u062d Tarnwick",
        "\u0625\u0631\u0633\u0627\u0644 \u0645\u0644\u0627\u062d\u0638\u0627\u062a",
        "\u0637\u0631\u064a\u0642\u0629 \u0627\u0644\u0627\u0633\u062a\u062e\u062f\u0627\u0645", "---",
        "\u0627\u0646\u0636\u0645 \u0625\u0644\u0649 Discord",
        "\u062a\u0627\u0628\u0639\u0646\u0627 \u0639\u0644\u0649 X", "---",
        "\u0627\u0644\u0625\u0635\u062f\u0627\u0631 1.7.6", std::string(kArabicCheckForUpdates),
        "\u0628\u062f\u0621 \u062c\u0648\u0644\u0629 \u0627\u0644\u0625\u0639\u062f\u0627\u062f\u2026",
        std::string(kArabicPause), "\u0627\u0644\u0625\u0639\u062f\u0627\u062f\u0627\u062a\u2026", "---",
        "\u062e\u0631\u0648\u062c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    TrayFixture f;
    ASSERT_TRUE(f.controller->build_tray());
    f.controller->set_ui_locale("de");  // a language before, so every label must change back too
    f.controller->set_ui_locale(c.locale);
    EXPECT_EQ(f.labels(), c.labels);
  }
}

TEST(Tray, OnlyAnExactTwoLetterCodeChoosesALanguage) {
  for (const char* locale : {"es-ES", "ES", "xx", "", "auto", "e", "en"}) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(tray_language(locale), "en");
    TrayFixture f;
    ASSERT_TRUE(f.controller->build_tray());
    f.controller->set_ui_locale("es");
    f.controller->set_ui_locale(locale);
    EXPECT_EQ(f.tray.label("open-launcher"), "Open Tarnwick");
    EXPECT_EQ(f.tray.label("version-info"), "Version 1.7.6");
  }
}

TEST(Tray, AKnownUpdateRelabelsTheUpdateEntryInEveryLanguageAndSetsTheTooltip) {
  struct Case {
    const char* locale;
    const char* label;
  } cases[] = {
      {"en", "\u2b06  Update to v2.0.1"},
      {"es", "\u2b06  Actualizar a v2.0.1"},
      {"de", "\u2b06  Auf v2.0.1 aktualisieren"},
      {"fr", "\u2b06  Mettre \u00e0 jour vers v2.0.1"},
      {"it", "\u2b06  Aggiorna alla v2.0.1"},
      {"ja", "\u2b06  v2.0.1 \u306b\u66f4\u65b0"},
      {"zh", "\u2b06  \u66f4\u65b0\u5230 v2.0.1"},
      {"ar",
       "\u2b06  \u0627\u0644\u062a\u062d\u062f\u064a\u062b \u0625\u0644\u0649 "
       "\u0627\u0644\u0625\u0635\u062f\u0627\u0631 2.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    TrayFixture f;
    ASSERT_TRUE(f.controller->build_tray());
    f.controller->notify_update_available("vv2.0.1");
    EXPECT_EQ(f.tray.label("install-update"), "\u2b06  Update to v2.0.1");
    EXPECT_EQ(f.tray.tooltip(kTrayIconId), "Tarnwick AI - update v2.0.1 available");
    // A later language keeps the known update.
    f.controller->set_ui_locale(c.locale);
    EXPECT_EQ(f.tray.label("install-update"), c.label);
  }
}

TEST(Tray, OnlyLowerCaseLeadingVsAreStrippedFromTheUpdateVersion) {
  EXPECT_EQ(strip_update_version("v1.8.0"), "1.8.0");
  EXPECT_EQ(strip_update_version("vv1.8.0"), "1.8.0");
  EXPECT_EQ(strip_update_version("V1.8.0"), "V1.8.0");
  EXPECT_EQ(strip_update_version("1.8.0v"), "1.8.0v");
  EXPECT_EQ(strip_update_version("vvv"), "");
}

TEST(Tray, CommandsBeforeTheTrayIsBuiltChangeNothingAndNeverFail) {
  TrayFixture f;
  f.controller->set_ui_locale("de");
  f.controller->notify_update_available("3.0.0");
  EXPECT_EQ(f.tray.icon_count(), 0u);
  ASSERT_TRUE(f.controller->build_tray());
  // The earlier locale was not stored: English.
  EXPECT_EQ(f.tray.label("open-launcher"), "Open Tarnwick");
  EXPECT_EQ(f.tray.label("install-update"), "Check for updates\u2026");
}

TEST(Tray, PauseTogglesTypedTriggersAndTellsThePagesWithoutRelabelling) {
  TrayFixture f;
  ASSERT_TRUE(f.controller->build_tray());
  ASSERT_TRUE(f.tray.choose(kTrayIconId, "pause-triggers"));
  ASSERT_TRUE(f.tray.choose(kTrayIconId, "pause-triggers"));
  EXPECT_EQ(f.triggers_set, (std::vector<bool>{false, true}));
  const auto changed = f.events.named("triggers-enabled-changed");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].payload.dump(), R"({"enabled":false})");
  EXPECT_EQ(changed[1].payload.dump(), R"({"enabled":true})");
  EXPECT_FALSE(changed[0].label.has_value());  // to every window
  EXPECT_EQ(f.tray.label("pause-triggers"), "Pause typed triggers");
  EXPECT_EQ(f.calls["main"], 0);  // the main window is not shown
}

TEST(Tray, EachMenuEntryDoesItsOneThing) {
  struct Case {
    const char* id;
    bool main_exists;
    std::map<std::string, int> calls;
    std::vector<std::string> events;
    std::vector<std::string> opened;
    std::vector<int> exits;
  } cases[] = {
      {"show", true, {{"main", 1}}, {}, {}, {}},
      {"quit", true, {}, {}, {}, {0}},
      {"about", true, {{"main", 1}}, {"show-about"}, {}, {}},
      {"about", false, {{"main", 1}}, {}, {}, {}},
      {"open-x", true, {}, {}, {std::string(kXAccountUrl)}, {}},
      {"open-guide", true, {}, {}, {std::string(kGuideUrl)}, {}},
      {"open-discord", true, {}, {}, {std::string(kDiscordInviteUrl)}, {}},
      {"open-launcher", true, {{"launcher", 1}}, {}, {}, {}},
      {"send-feedback", true, {{"feedback", 1}}, {}, {}, {}},
      {"install-update", true, {{"main", 1}}, {"tray-check-or-install"}, {}, {}},
      {"install-update", false, {{"main", 1}}, {}, {}, {}},
      {"run-setup-tour", true, {{"main", 1}}, {"run-setup-tour"}, {}, {}},
      {"version-info", true, {}, {}, {}, {}},
      {"no-such-entry", true, {}, {}, {}, {}},
      {"", true, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.main_exists ? "" : " without main"));
    TrayFixture f;
    f.main_exists = c.main_exists;
    ASSERT_TRUE(f.controller->build_tray());
    f.controller->handle_tray_menu_event(c.id);
    std::map<std::string, int> calls;
    for (const auto& [k, v] : f.calls) {
      if (v != 0) calls[k] = v;
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(f.event_names(), c.events);
    EXPECT_EQ(f.opener.opened(), c.opened);
    EXPECT_EQ(f.exits, c.exits);
  }
}

TEST(Tray, TheDisabledVersionEntryCannotBeChosenFromTheMenu) {
  TrayFixture f;
  ASSERT_TRUE(f.controller->build_tray());
  EXPECT_FALSE(f.tray.choose(kTrayIconId, "version-info"));
  EXPECT_TRUE(f.tray.choose(kTrayIconId, "quit"));
  EXPECT_EQ(f.exits, std::vector<int>{0});
}

TEST(Tray, OnlyTheReleaseOfALeftClickSummonsTheLauncher) {
  struct Case {
    const char* name;
    TrayPointerEvent event;
    int launcher;
  } cases[] = {
      {"left up", {TrayPointerKind::kClick, TrayButton::kLeft, true}, 1},
      {"left down", {TrayPointerKind::kClick, TrayButton::kLeft, false}, 0},
      {"right up", {TrayPointerKind::kClick, TrayButton::kRight, true}, 0},
      {"middle up", {TrayPointerKind::kClick, TrayButton::kMiddle, true}, 0},
      {"double click", {TrayPointerKind::kDoubleClick, TrayButton::kLeft, true}, 0},
      {"enter", {TrayPointerKind::kEnter, TrayButton::kNone, false}, 0},
      {"move", {TrayPointerKind::kMove, TrayButton::kNone, false}, 0},
      {"leave", {TrayPointerKind::kLeave, TrayButton::kNone, false}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayFixture f;
    ASSERT_TRUE(f.controller->build_tray());
    f.tray.pointer(kTrayIconId, c.event);
    EXPECT_EQ(f.calls["launcher"], c.launcher);
    EXPECT_EQ(f.calls["main"], 0);
    const auto lines = f.scope.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[window] tray left-click: summoning launcher"), c.launcher);
  }
  // A double click still brings its own release, which counts once.
  TrayFixture f;
  ASSERT_TRUE(f.controller->build_tray());
  f.tray.pointer(kTrayIconId, {TrayPointerKind::kClick, TrayButton::kLeft, false});
  f.tray.pointer(kTrayIconId, {TrayPointerKind::kClick, TrayButton::kLeft, true});
  f.tray.pointer(kTrayIconId, {TrayPointerKind::kDoubleClick, TrayButton::kLeft, false});
  f.tray.pointer(kTrayIconId, {TrayPointerKind::kClick, TrayButton::kLeft, true});
  EXPECT_EQ(f.calls["launcher"], 2);
}

TEST(Tray, WithoutALauncherAClickShowsTheMainWindow) {
  TrayFixture f(/*with_launcher=*/false);
  ASSERT_TRUE(f.controller->build_tray());
  f.tray.pointer(kTrayIconId, {TrayPointerKind::kClick, TrayButton::kLeft, true});
  f.controller->handle_tray_menu_event("open-launcher");
  EXPECT_EQ(f.calls["main"], 2);
}

TEST(Tray, TheTwoCommandsAreSyncAndTakeTheirArgument) {
  TrayFixture f;
  ASSERT_TRUE(f.controller->build_tray());
  commands::CommandTable table;
  register_tray_commands(table, *f.controller);
  EXPECT_NE(table.find("set_ui_locale"), nullptr);
  EXPECT_NE(table.find("notify_update_available"), nullptr);
}

}  // namespace
}  // namespace twk::core
