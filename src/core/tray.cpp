#include "core/tray.h"

#include "core/log.h"
#include "core/open_url.h"
#include "core/tray_images.h"
#include "platform/guard.h"

namespace twk::core {
namespace {

struct LabelRow {
  std::string_view key;
  std::array<std::string_view, kTrayLanguages.size()> text;  // in kTrayLanguages order
};

// "update" while no update is known, "update_known" once one is; "{v}" is the
// version. The update labels begin with U+2B06 and two spaces.
constexpr std::array<LabelRow, 12> kLabels = {{
    {"open",
     {"Open Tarnwick", "Abrir Tarnwick", "Tarnwick öffnen", "Ouvrir Tarnwick", "Apri Tarnwick", "Tarnwick を開く",
      "打开 Tarnwick", "افتح Tarnwick"}},
    {"feedback",
     {"Send feedback", "Enviar comentarios", "Feedback senden", "Envoyer un retour", "Invia un feedback",
      "フィードバックを送る", "发送反馈", "إرسال ملاحظات"}},
    {"guide",
     {"How to use", "Cómo se usa", "So funktioniert es", "Comment l'utiliser", "Come si usa", "使い方", "使用方法",
      "طريقة الاستخدام"}},
    {"discord",
     {"Join our Discord", "Únete a nuestro Discord", "Unserem Discord beitreten", "Rejoindre notre Discord",
      "Unisciti al nostro Discord", "Discord に参加", "加入我们的 Discord", "انضم إلى Discord"}},
    {"x",
     {"Follow us on X", "Síguenos en X", "Folge uns auf X", "Nous suivre sur X", "Seguici su X", "X でフォロー",
      "在 X 上关注我们", "تابعنا على X"}},
    {"version",
     {"Version {v}", "Versión {v}", "Version {v}", "Version {v}", "Versione {v}", "バージョン {v}", "版本 {v}",
      "الإصدار {v}"}},
    {"update",
     {"Check for updates…", "Buscar actualizaciones…", "Nach Updates suchen…", "Rechercher des mises à jour…",
      "Cerca aggiornamenti…", "アップデートを確認…", "检查更新…", "التحقق من التحديثات…"}},
    {"update_known",
     {"⬆  Update to v{v}", "⬆  Actualizar a v{v}", "⬆  Auf v{v} aktualisieren", "⬆  Mettre à jour vers v{v}",
      "⬆  Aggiorna alla v{v}", "⬆  v{v} に更新", "⬆  更新到 v{v}", "⬆  التحديث إلى الإصدار {v}"}},
    {"tour",
     {"Run setup tour…", "Iniciar el tour…", "Einrichtungstour starten…", "Lancer la visite guidée…", "Avvia il tour…",
      "セットアップツアーを開始…", "开始设置向导…", "بدء جولة الإعداد…"}},
    {"pause",
     {"Pause typed triggers", "Pausar activadores al escribir", "Tipp-Auslöser pausieren",
      "Suspendre les déclencheurs saisis", "Sospendi i trigger digitati", "入力トリガーを一時停止", "暂停输入触发",
      "إيقاف المشغّلات المكتوبة مؤقتًا"}},
    {"settings", {"Settings…", "Ajustes…", "Optionen…", "Réglages…", "Opzioni…", "設定…", "设置…", "الإعدادات…"}},
    {"quit", {"Quit", "Salir", "Beenden", "Quitter", "Esci", "終了", "退出", "خروج"}},
}};

const LabelRow* label_row(std::string_view key) {
  for (const LabelRow& row : kLabels) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

std::size_t language_index(std::string_view language) {
  for (std::size_t i = 0; i < kTrayLanguages.size(); ++i) {
    if (kTrayLanguages[i] == language) return i;
  }
  return 0;
}

std::string replace_version(std::string_view text, std::string_view version) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 3) == "{v}") {
      out += version;
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The relabelled entries: (key, entry id), in menu order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kKeyedEntries = {{
    {"open", "open-launcher"},
    {"feedback", "send-feedback"},
    {"guide", "open-guide"},
    {"discord", "open-discord"},
    {"x", "open-x"},
    {"update", "install-update"},
    {"tour", "run-setup-tour"},
    {"pause", "pause-triggers"},
    {"settings", "show"},
    {"quit", "quit"},
}};

constexpr std::string_view kVersionEntryId = "version-info";

platform::TrayEntry item(std::string_view id, std::string_view key) {
  platform::TrayEntry e;
  e.id = std::string(id);
  e.label = *tray_label(key, "en");
  const auto image = tray_entry_image(id);
  e.image_png.assign(image.begin(), image.end());
  return e;
}

platform::TrayEntry separator() {
  platform::TrayEntry e;
  e.separator = true;
  return e;
}

}  // namespace

std::string_view tray_language(std::string_view locale) {
  if (locale.size() != 2) return kTrayLanguages[0];
  for (std::string_view l : kTrayLanguages) {
    if (l == locale) return l;
  }
  return kTrayLanguages[0];
}

std::optional<std::string> tray_label(std::string_view key, std::string_view language,
                                      const std::optional<std::string>& update_version) {
  if (key == "update" && update_version) {
    return replace_version(label_row("update_known")->text[language_index(language)], *update_version);
  }
  if (key == "update_known" || key == "version") return std::nullopt;
  const LabelRow* row = label_row(key);
  if (row == nullptr) return std::nullopt;
  return std::string(row->text[language_index(language)]);
}

std::string tray_version_label(std::string_view language, std::string_view version) {
  return replace_version(label_row("version")->text[language_index(language)], version);
}

std::string strip_update_version(std::string_view version) {
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return std::string(version);
}

std::vector<platform::TrayEntry> tray_menu_entries(std::string_view version) {
  platform::TrayEntry version_entry;
  version_entry.id = std::string(kVersionEntryId);
  version_entry.label = tray_version_label("en", version);
  version_entry.enabled = false;
  return {
      item("open-launcher", "open"),
      item("send-feedback", "feedback"),
      item("open-guide", "guide"),
      separator(),
      item("open-discord", "discord"),
      item("open-x", "x"),
      separator(),
      version_entry,
      item("install-update", "update"),
      item("run-setup-tour", "tour"),
      item("pause-triggers", "pause"),
      item("show", "settings"),
      separator(),
      item("quit", "quit"),
  };
}

bool TrayController::built() const {
  std::lock_guard g(built_m_);
  return built_;
}

Status TrayController::build_tray() {
  version_ = d_.version ? d_.version() : std::string();
  {
    std::lock_guard items(menu_.items_m);
    menu_.items.clear();
    for (const auto& [key, id] : kKeyedEntries) menu_.items.emplace_back(key, id);
    std::lock_guard version_item(menu_.version_item_m);
    menu_.version_item = std::string(kVersionEntryId);
  }
  platform::TrayIconSpec spec;
  spec.id = std::string(kTrayIconId);
  spec.tooltip = std::string(kTrayTooltip);
  for (const IconImage& icon : program_icon_images()) spec.icon_pngs.emplace_back(icon.png.begin(), icon.png.end());
  spec.menu = tray_menu_entries(version_);
  spec.menu_on_left_click = false;
  spec.on_menu = [this](const std::string& id) { handle_tray_menu_event(id); };
  spec.on_pointer = [this](const platform::TrayPointerEvent& e) { on_tray_pointer_event(e); };
  // The state is registered before the icon exists, so a relabelling that
  // races the build finds it.
  {
    std::lock_guard g(built_m_);
    built_ = true;
  }
  if (auto made = d_.tray.create(std::move(spec)); !made) return fail("tray icon: " + made.error());
  return {};
}

void TrayController::run_task(std::function<void()> fn) const {
  if (d_.run_task) {
    d_.run_task(std::move(fn));
  } else {
    fn();
  }
}

void TrayController::emit(std::string_view event, const OrderedJson& payload) const {
  if (d_.events == nullptr) return;
  platform::guarded_noexcept_quietly([&] { d_.events->emit(event, payload); });
}

void TrayController::show_main_then_emit(const char* event) {
  if (d_.show_main_window) d_.show_main_window();
  if (d_.main_window_exists && d_.main_window_exists()) emit(event, OrderedJson(nullptr));
}

void TrayController::handle_tray_menu_event(const std::string& id) {
  if (id == "show") {
    if (d_.show_main_window) d_.show_main_window();
  } else if (id == "quit") {
    write_log_line("[app] quit chosen in the tray menu");
    if (d_.request_exit) d_.request_exit(0);
  } else if (id == "about") {
    show_main_then_emit("show-about");
  } else if (id == "open-x") {
    open_url(d_.opener, kXAccountUrl);
  } else if (id == "open-guide") {
    open_url(d_.opener, kGuideUrl);
  } else if (id == "open-discord") {
    open_url(d_.opener, kDiscordInviteUrl);
  } else if (id == "open-launcher") {
    run_task([launcher = d_.show_launcher, main = d_.show_main_window] {
      if (launcher) {
        launcher();
      } else if (main) {
        main();
      }
    });
  } else if (id == "send-feedback") {
    if (d_.open_feedback) run_task(d_.open_feedback);
  } else if (id == "install-update") {
    show_main_then_emit("tray-check-or-install");
  } else if (id == "run-setup-tour") {
    show_main_then_emit("run-setup-tour");
  } else if (id == "pause-triggers") {
    const bool enabled = !d_.state.lock()->triggers_enabled;
    if (d_.set_triggers_enabled) d_.set_triggers_enabled(enabled);
    OrderedJson payload = OrderedJson::object();
    payload["enabled"] = enabled;
    emit("triggers-enabled-changed", payload);
  }
}

void TrayController::on_tray_pointer_event(const platform::TrayPointerEvent& event) {
  const bool left_release =
      event.kind == platform::TrayPointerKind::kClick && event.button == platform::TrayButton::kLeft && event.button_up;
  if (!left_release) return;
  write_log_line("[window] tray left-click: summoning launcher");
  run_task([launcher = d_.show_launcher, main = d_.show_main_window] {
    if (launcher) {
      launcher();
    } else if (main) {
      main();
    }
  });
}

void TrayController::build_tray_menu_texts() {
  if (!built()) return;
  std::string locale;
  {
    std::lock_guard g(menu_.locale_m);
    locale = menu_.locale;
  }
  const std::string_view language = tray_language(locale);
  std::optional<std::string> update;
  {
    std::lock_guard g(menu_.update_version_m);
    update = menu_.update_version;
  }
  std::lock_guard items(menu_.items_m);
  for (const auto& [key, id] : menu_.items) {
    const auto label = tray_label(key, language, update);
    if (!label) continue;
    (void)d_.tray.set_label(id, *label);
  }
  std::lock_guard version_item(menu_.version_item_m);
  if (menu_.version_item) (void)d_.tray.set_label(*menu_.version_item, tray_version_label(language, version_));
}

void TrayController::set_ui_locale(const std::string& locale) {
  if (built()) {
    std::lock_guard g(menu_.locale_m);
    menu_.locale = locale;
  }
  build_tray_menu_texts();
}

void TrayController::notify_update_available(const std::string& version) {
  const std::string stripped = strip_update_version(version);
  if (built()) {
    std::lock_guard g(menu_.update_version_m);
    menu_.update_version = stripped;
  }
  build_tray_menu_texts();
  if (d_.tray.has_icon(kTrayIconId)) {
    (void)d_.tray.set_tooltip(kTrayIconId, "Tarnwick AI - update v" + stripped + " available");
  }
}

void register_tray_commands(commands::CommandTable& table, TrayController& tray) {
  table.add("set_ui_locale", commands::CommandKind::kSync, {"locale"},
            [&tray](const std::string& locale) { tray.set_ui_locale(locale); });
  table.add("notify_update_available", commands::CommandKind::kSync, {"version"},
            [&tray](const std::string& version) { tray.notify_update_available(version); });
}

}  // namespace twk::core
