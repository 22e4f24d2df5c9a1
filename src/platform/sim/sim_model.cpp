#include "platform/sim/sim_model.h"

#include <stdexcept>

#include "base/utf8.h"

namespace twk::platform::sim {

SimModel::SimModel(Clock& c) : clock(c), cond(c), start(c.now()) {
  monitors.push_back({Rect::from_size(0, 0, 1920, 1080), Rect::from_size(0, 0, 1920, 1040), 1.0, true});
  processes[SimDesktop::kOwnPid] = {SimDesktop::kOwnPid, u"C:\\Program Files\\Tarnwick AI\\tarnwick-ai.exe", true};
  threads[SimDesktop::kOwnThread] = {SimDesktop::kOwnThread, SimDesktop::kOwnPid, kNoWindow, kNoWindow};
  windows_api = make_sim_windows(*this);
  processes_api = make_sim_processes(*this);
  keyboard_api = make_sim_keyboard(*this);
  hooks_api = make_sim_hooks(*this);
  clipboard_api = make_sim_clipboard(*this);
  automation_api = make_sim_automation(*this);
  screen_api = make_sim_screen(*this);
  registry_api = make_sim_registry(*this);
  hotkeys_api = make_sim_hotkeys(*this);
  ocr_api = make_sim_ocr(*this);
  composition_api = make_sim_composition(*this);
}

SimModel::~SimModel() = default;

std::unique_lock<std::mutex> SimModel::lock() {
  std::unique_lock lk(m);
  pump_locked();
  return lk;
}

void SimModel::pump_locked() {
  const Instant now = clock.now();
  while (!timers.empty() && timers.begin()->first <= now) {
    auto it = timers.begin();
    effect_time = it->first;
    auto fn = std::move(it->second);
    timers.erase(it);
    fn();
  }
  effect_time.reset();
}

Nanos SimModel::offset_locked() const { return (effect_time ? *effect_time : clock.now()) - start; }

void SimModel::log_locked(JournalKind kind, std::string text) { journal.add(offset_locked(), kind, std::move(text)); }

void SimModel::after_locked(Nanos delay, std::function<void()> fn) {
  if (delay <= Nanos::zero()) {
    fn();
    return;
  }
  const Instant base = effect_time ? *effect_time : clock.now();
  timers.emplace(base + delay, std::move(fn));
  ++timer_generation;
  cond.notify_all();  // hook loops wait for the next due effect
  // The effect may change anything when it falls due; until then watchers
  // know to look by its time (look_by).
  announce_locked(Watched::kForeground);
  announce_locked(Watched::kClipboard);
}

namespace {

class SimWatch final : public ChangeWatch {
 public:
  SimWatch(SimModel& m, std::uint64_t id) : m_(m), id_(id) {}
  ~SimWatch() override {
    std::lock_guard g(m_.m);
    m_.watchers.erase(id_);
  }
  // A delayed effect shows only to the next desktop call after its time.
  std::optional<Instant> look_by() const override {
    std::lock_guard g(m_.m);
    return m_.next_due_locked();
  }

 private:
  SimModel& m_;
  std::uint64_t id_;
};

}  // namespace

std::unique_ptr<ChangeWatch> SimModel::add_watch(Watched what, ChangeListener listener) {
  std::lock_guard g(m);
  const std::uint64_t id = next_watcher++;
  watchers.emplace(id, Watcher{what, std::move(listener)});
  return std::make_unique<SimWatch>(*this, id);
}

void SimModel::announce_locked(Watched what) {
  for (const auto& [id, w] : watchers) {
    if (w.what == what || (what == Watched::kForeground && w.what == Watched::kForegroundTitle)) w.listener();
  }
}

std::optional<Instant> SimModel::next_due_locked() const {
  if (timers.empty()) return std::nullopt;
  return timers.begin()->first;
}

FaultHit SimModel::take_fault_locked(SimOp op) {
  const std::size_t n = ++call_counts[op];
  auto it = faults.find(op);
  if (it == faults.end()) return {};
  const Fault& f = it->second;
  FaultHit hit;
  hit.delay = f.latency;
  hit.hang = f.hang;
  hit.code = f.code;
  if (f.fail_from != 0 && n >= f.fail_from && (f.fail_count == 0 || n < f.fail_from + f.fail_count)) hit.fail = true;
  return hit;
}

bool SimModel::endure_locked(std::unique_lock<std::mutex>& lk, const FaultHit& hit) {
  if (hit.hang) {
    wait_hang_locked(lk);
    return false;
  }
  if (hit.delay > Nanos::zero()) wait_locked(lk, hit.delay);
  return !hit.fail;
}

void SimModel::wait_locked(std::unique_lock<std::mutex>& lk, Nanos d) {
  // A clock wait, not a sleep: these are the other side's delays, not
  // pauses of the caller, and must not show as "sleep" in the journal.
  cond.wait_for(lk, d, [] { return false; });
  pump_locked();
}

void SimModel::wait_hang_locked(std::unique_lock<std::mutex>& lk) {
  const std::uint64_t gen = hang_generation;
  cond.wait(lk, [&] { return hang_generation != gen; });
  pump_locked();
}

SimWindow* SimModel::window_locked(WindowHandle h) {
  auto it = windows.find(h);
  if (it == windows.end() || !it->second.alive) return nullptr;
  return &it->second;
}

SimWindow& SimModel::window_any_locked(WindowHandle h) {
  auto it = windows.find(h);
  if (it == windows.end()) throw std::logic_error("simulated desktop: unknown window " + handle_text(h));
  return it->second;
}

void SimModel::set_foreground_locked(WindowHandle h) {
  foreground = h;
  keyboard = kNoWindow;
  announce_locked(Watched::kForeground);
  if (SimWindow* w = window_locked(h)) {
    auto t = threads.find(w->tid);
    if (t != threads.end()) t->second.active = h;
  }
  log_locked(JournalKind::kForeground, "foreground " + handle_text(h));
}

void SimModel::close_locked(WindowHandle h) {
  SimWindow* w = window_locked(h);
  if (!w) return;
  const auto children = w->children;
  for (WindowHandle c : children) close_locked(c);
  w = window_locked(h);
  w->alive = false;
  if (keyboard == h) keyboard = kNoWindow;
  if (foreground == h) {
    foreground = kNoWindow;
    announce_locked(Watched::kForeground);
  }
  for (auto& [tid, t] : threads) {
    if (t.focus == h) t.focus = kNoWindow;
    if (t.active == h) t.active = kNoWindow;
  }
  log_locked(JournalKind::kWindow, "window close " + handle_text(h));
}

std::string quoted(std::string_view utf8) {
  std::string_view cut = utf8::first_chars(utf8, 60);
  std::string out = "\"" + utf8::escape_controls(cut);
  if (cut.size() < utf8.size()) out += "...";
  return out + "\"";
}

std::string quoted(std::u16string_view units) { return quoted(utf8::from_utf16(units)); }

}  // namespace twk::platform::sim
