// Monitors, cursor, framebuffer and registry of the simulated desktop.
#include <climits>

#include "base/utf8.h"
#include "platform/sim/sim_model.h"

namespace twk::platform::sim {
namespace {

std::int64_t distance_sq(const Rect& r, Point p) {
  const std::int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const std::int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

std::string rect_text(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

class SimScreen final : public Screen {
 public:
  explicit SimScreen(SimModel& m) : m_(m) {}

  std::vector<MonitorInfo> monitors() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kMonitors))) return {};
    return m_.monitors;
  }

  std::optional<MonitorInfo> monitor_from_point(Point p, MonitorDefault fallback) override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kMonitors))) return std::nullopt;
    for (const MonitorInfo& mi : m_.monitors) {
      if (mi.rect.contains(p)) return mi;
    }
    if (m_.monitors.empty() || fallback == MonitorDefault::kNull) return std::nullopt;
    if (fallback == MonitorDefault::kPrimary) {
      for (const MonitorInfo& mi : m_.monitors) {
        if (mi.primary) return mi;
      }
      return m_.monitors.front();
    }
    const MonitorInfo* best = &m_.monitors.front();
    for (const MonitorInfo& mi : m_.monitors) {
      if (distance_sq(mi.rect, p) < distance_sq(best->rect, p)) best = &mi;
    }
    return *best;
  }

  std::optional<Point> cursor_pos() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kCursorPos))) return std::nullopt;
    return m_.cursor;
  }

  Rect virtual_screen() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kScreenMeasure))) return {};
    return bounds_locked();
  }

  ScreenPixels capture(const Rect& area) override {
    auto lk = m_.lock();
    ScreenPixels out;
    out.area = area;
    const std::pair<SimOp, ScreenCaptureStep> steps[] = {{SimOp::kScreenAccess, ScreenCaptureStep::kAccess},
                                                         {SimOp::kScreenPrepare, ScreenCaptureStep::kPrepare},
                                                         {SimOp::kScreenCopy, ScreenCaptureStep::kCopy}};
    for (const auto& [op, step] : steps) {
      if (!m_.endure_locked(lk, m_.take_fault_locked(op))) {
        out.failed_at = step;
        m_.log_locked(JournalKind::kScreen, "screen capture " + rect_text(area) + " failed");
        return out;
      }
    }
    if (area.empty()) {
      out.failed_at = ScreenCaptureStep::kPrepare;
      m_.log_locked(JournalKind::kScreen, "screen capture " + rect_text(area) + " failed");
      return out;
    }
    out.bgra.reserve(static_cast<std::size_t>(area.width()) * static_cast<std::size_t>(area.height()) * 4);
    for (std::int32_t y = area.top; y < area.bottom; ++y) {
      for (std::int32_t x = area.left; x < area.right; ++x) {
        std::uint32_t px = SimDesktop::pattern_pixel(x, y);
        for (auto it = m_.paints.rbegin(); it != m_.paints.rend(); ++it) {
          if (it->area.contains({x, y})) {
            px = it->pixels ? (*it->pixels)[static_cast<std::size_t>(y - it->area.top) *
                                                static_cast<std::size_t>(it->area.width()) +
                                            static_cast<std::size_t>(x - it->area.left)]
                            : it->bgra;
            break;
          }
        }
        for (int b = 0; b < 4; ++b) out.bgra.push_back(static_cast<std::uint8_t>(px >> (8 * b)));
      }
    }
    m_.log_locked(JournalKind::kScreen, "screen capture " + rect_text(area));
    return out;
  }

 private:
  Rect bounds_locked() const {
    if (m_.monitors.empty()) return {};
    Rect r = m_.monitors.front().rect;
    for (const MonitorInfo& mi : m_.monitors) {
      r.left = std::min(r.left, mi.rect.left);
      r.top = std::min(r.top, mi.rect.top);
      r.right = std::max(r.right, mi.rect.right);
      r.bottom = std::max(r.bottom, mi.rect.bottom);
    }
    return r;
  }

  SimModel& m_;
};

std::u16string lower(std::u16string_view s) { return ascii_lower16(s); }

std::string reg_path(RegHive hive, std::u16string_view key, std::u16string_view name) {
  return std::string(hive == RegHive::kCurrentUser ? "HKCU\\" : "HKLM\\") + utf8::from_utf16(key) + "\\" +
         utf8::from_utf16(name);
}

class SimRegistry final : public Registry {
 public:
  explicit SimRegistry(SimModel& m) : m_(m) {}

  RegRead read_value(RegHive hive, std::u16string_view key, std::u16string_view name) override {
    auto lk = m_.lock();
    const FaultHit hit = m_.take_fault_locked(SimOp::kRegistryRead);
    if (!m_.endure_locked(lk, hit)) return {hit.code, {}};
    if (denied(hive, key)) return {reg_status::kAccessDenied, {}};
    auto it = m_.registry.find(RegKey{hive, lower(key), lower(name)});
    if (it == m_.registry.end()) return {reg_status::kNotFound, {}};
    return {reg_status::kOk, it->second};
  }

  std::uint32_t set_value(RegHive hive, std::u16string_view key, std::u16string_view name,
                          const RegValue& value) override {
    auto lk = m_.lock();
    const FaultHit hit = m_.take_fault_locked(SimOp::kRegistryWrite);
    if (!m_.endure_locked(lk, hit)) return hit.code;
    if (denied(hive, key)) return reg_status::kAccessDenied;
    m_.registry[RegKey{hive, lower(key), lower(name)}] = value;
    ++m_.registry_writes;
    const std::string shown = std::holds_alternative<std::uint32_t>(value)
                                  ? std::to_string(std::get<std::uint32_t>(value))
                                  : quoted(std::u16string_view(std::get<std::u16string>(value)));
    m_.log_locked(JournalKind::kRegistry, "registry set " + reg_path(hive, key, name) + " = " + shown);
    return reg_status::kOk;
  }

  std::uint32_t delete_value(RegHive hive, std::u16string_view key, std::u16string_view name) override {
    auto lk = m_.lock();
    const FaultHit hit = m_.take_fault_locked(SimOp::kRegistryWrite);
    if (!m_.endure_locked(lk, hit)) return hit.code;
    if (denied(hive, key)) return reg_status::kAccessDenied;
    if (m_.registry.erase(RegKey{hive, lower(key), lower(name)}) == 0) return reg_status::kNotFound;
    ++m_.registry_writes;
    m_.log_locked(JournalKind::kRegistry, "registry delete " + reg_path(hive, key, name));
    return reg_status::kOk;
  }

 private:
  bool denied(RegHive hive, std::u16string_view key) const { return m_.denied_keys.count({hive, lower(key)}) != 0; }

  SimModel& m_;
};

}  // namespace

std::u16string ascii_lower16(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

std::unique_ptr<Screen> make_sim_screen(SimModel& model) { return std::make_unique<SimScreen>(model); }
std::unique_ptr<Registry> make_sim_registry(SimModel& model) { return std::make_unique<SimRegistry>(model); }

}  // namespace twk::platform::sim
