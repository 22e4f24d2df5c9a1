#include "platform/x11/x11_screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "platform/x11/x11_facts.h"

namespace twk::platform::x11 {
namespace {

// ZPixmap format of GetImage.
constexpr std::uint8_t kZPixmap = 2;
// A capture larger than this many pixels is refused (an 8K screen is 33 M).
constexpr std::int64_t kMaxCapturePixels = 64LL * 1024 * 1024;

Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.empty()) return {};
  return r;
}

std::int64_t distance_sq(const Rect& r, Point p) {
  const std::int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const std::int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// A 32-bit-per-pixel true-colour root with the usual BGRX layout: what
// the recognition code's BGRA can be copied from.
bool bgrx_root(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  if (screen->root_depth != 24 && screen->root_depth != 32) return false;
  bool bpp32 = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) bpp32 = f.data->bits_per_pixel == 32;
  }
  return bpp32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
}

}  // namespace

X11Screen::X11Screen(Connection& conn) : c_(conn) {
  auto reply = owned(xcb_shm_query_version_reply(c_.get(), xcb_shm_query_version(c_.get()), nullptr));
  shm_ = reply != nullptr;
}

std::vector<MonitorInfo> X11Screen::monitors() {
  std::vector<Rect> rects;
  std::vector<std::uint8_t> primaries;  // RandR's marks
  auto reply = owned(xcb_randr_get_monitors_reply(c_.get(), xcb_randr_get_monitors(c_.get(), c_.root(), 1), nullptr));
  if (reply) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      if (m->width == 0 || m->height == 0) continue;
      rects.push_back(Rect::from_size(m->x, m->y, m->width, m->height));
      primaries.push_back(m->primary != 0);
    }
  }
  const Rect root = virtual_screen();
  if (root.empty()) return {};
  const std::int32_t root_w = root.width();
  const std::int32_t root_h = root.height();
  if (rects.empty()) {
    // No RandR: the root is the one monitor.
    rects.push_back(Rect::from_size(0, 0, root_w, root_h));
    primaries.push_back(true);
  }

  // The reserved edges of every client: docks, and the panels a desktop
  // makes of plain windows, which window managers honour as well.
  std::vector<Strut> struts;
  if (auto list = c_.property(c_.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
    for (std::uint32_t xid : list->items32()) {
      std::vector<std::uint32_t> partial, full;
      if (auto p = c_.property(xid, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL)) partial = p->items32();
      if (auto p = c_.property(xid, "_NET_WM_STRUT", XCB_ATOM_CARDINAL)) full = p->items32();
      if (auto s = strut_of(partial, full, root_w, root_h)) struts.push_back(*s);
    }
  }

  // The window manager's own work area also knows the panels it draws
  // itself. It is one rectangle for all monitors (a panel on one monitor
  // cuts them all), so with several monitors it is believed only where no
  // client's strut says where the panels are.
  std::optional<Rect> wm_work;
  if (rects.size() == 1 || struts.empty()) {
    if (auto areas = c_.property(c_.root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL)) {
      const auto desktop = c_.property_u32(c_.root(), "_NET_CURRENT_DESKTOP").value_or(0);
      wm_work = desktop_work_area(areas->items32(), desktop);
    }
  }

  double scale = 1.0;
  if (auto res = c_.property(c_.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING)) {
    scale = scale_from_resources(std::string_view(reinterpret_cast<const char*>(res->bytes.data()), res->bytes.size()));
  }

  const std::size_t chosen = primary_monitor(rects, primaries);

  std::vector<MonitorInfo> out;
  out.reserve(rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    MonitorInfo m;
    m.rect = rects[i];
    m.work = work_area(rects[i], struts, root_w, root_h);
    if (wm_work) {
      const Rect cut = intersect(m.work, *wm_work);
      if (!cut.empty()) m.work = cut;  // a work area beside the monitor says nothing of it
    }
    m.scale = scale;  // X has one scale for every monitor
    m.primary = i == chosen;
    out.push_back(m);
  }
  return out;
}

std::optional<MonitorInfo> X11Screen::monitor_from_point(Point p, MonitorDefault fallback) {
  const std::vector<MonitorInfo> list = monitors();
  if (list.empty()) return std::nullopt;
  for (const MonitorInfo& m : list) {
    if (m.rect.contains(p)) return m;
  }
  switch (fallback) {
    case MonitorDefault::kNull:
      return std::nullopt;
    case MonitorDefault::kPrimary:
      for (const MonitorInfo& m : list) {
        if (m.primary) return m;
      }
      return list.front();
    case MonitorDefault::kNearest: {
      const MonitorInfo* best = &list.front();
      std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
      for (const MonitorInfo& m : list) {
        const std::int64_t d = distance_sq(m.rect, p);
        if (d < best_d) best_d = d, best = &m;
      }
      return *best;
    }
  }
  return std::nullopt;
}

std::optional<Point> X11Screen::cursor_pos() {
  // The core request answers the client pointer of this connection: the
  // user's own, never the private master the keys piece types through.
  auto reply = owned(xcb_query_pointer_reply(c_.get(), xcb_query_pointer(c_.get(), c_.root()), nullptr));
  if (!reply) return std::nullopt;
  return Point{reply->root_x, reply->root_y};
}

// Asked of the server each time: the connection's setup keeps the size the
// root had when it opened, and RandR (xrandr --fb, a monitor plugged in)
// resizes the root while the program runs.
Rect X11Screen::virtual_screen() {
  if (c_.screen() == nullptr || c_.broken()) return {};
  auto g = owned(xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), c_.root()), nullptr));
  if (!g) return {};
  return Rect::from_size(0, 0, g->width, g->height);
}

bool X11Screen::capture_shm(const Rect& area, ScreenPixels& out) {
  const std::size_t stride = static_cast<std::size_t>(area.width()) * 4;
  const std::size_t size = stride * static_cast<std::size_t>(area.height());
  std::lock_guard g(shm_m_);
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* mem = ::shmat(id, nullptr, SHM_RDONLY);
  // Marked for removal at once: it goes when both sides detach, also after a crash.
  ::shmctl(id, IPC_RMID, nullptr);
  if (reinterpret_cast<std::intptr_t>(mem) == -1) return false;  // shmat's failure
  const xcb_shm_seg_t seg = xcb_generate_id(c_.get());
  bool ok = false;
  if (c_.check(xcb_shm_attach_checked(c_.get(), seg, static_cast<std::uint32_t>(id), 1)) == 0) {
    auto reply = owned(xcb_shm_get_image_reply(
        c_.get(),
        xcb_shm_get_image(c_.get(), c_.root(), static_cast<std::int16_t>(area.left),
                          static_cast<std::int16_t>(area.top), static_cast<std::uint16_t>(area.width()),
                          static_cast<std::uint16_t>(area.height()), ~0u, kZPixmap, seg, 0),
        nullptr));
    if (reply) {
      out.bgra = bgra_from_zpixmap(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mem), size),
                                   static_cast<std::uint32_t>(area.width()), static_cast<std::uint32_t>(area.height()),
                                   stride);
      ok = !out.bgra.empty();
    }
    xcb_shm_detach(c_.get(), seg);
    c_.flush();
  }
  ::shmdt(mem);
  return ok;
}

bool X11Screen::capture_get_image(const Rect& area, ScreenPixels& out) {
  // One request carries at most the server's maximum request length: go in bands of rows.
  const std::uint32_t max_bytes = xcb_get_maximum_request_length(c_.get()) * 4u;
  const std::size_t stride = static_cast<std::size_t>(area.width()) * 4;
  const std::int32_t band =
      std::max<std::int32_t>(1, static_cast<std::int32_t>(max_bytes / 2 / std::max<std::size_t>(stride, 1)));
  out.bgra.clear();
  out.bgra.reserve(stride * static_cast<std::size_t>(area.height()));
  for (std::int32_t y = area.top; y < area.bottom; y += band) {
    const std::int32_t rows = std::min(band, area.bottom - y);
    auto reply = owned(xcb_get_image_reply(
        c_.get(),
        xcb_get_image(c_.get(), kZPixmap, c_.root(), static_cast<std::int16_t>(area.left), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(area.width()), static_cast<std::uint16_t>(rows), ~0u),
        nullptr));
    if (!reply) return false;
    const int length = xcb_get_image_data_length(reply.get());
    const std::size_t got_stride = rows > 0 ? static_cast<std::size_t>(length) / static_cast<std::size_t>(rows) : 0;
    auto part = bgra_from_zpixmap(
        std::span<const std::uint8_t>(xcb_get_image_data(reply.get()), static_cast<std::size_t>(length)),
        static_cast<std::uint32_t>(area.width()), static_cast<std::uint32_t>(rows), got_stride);
    if (part.empty()) return false;
    out.bgra.insert(out.bgra.end(), part.begin(), part.end());
  }
  return true;
}

ScreenPixels X11Screen::capture(const Rect& requested) {
  ScreenPixels out;
  const xcb_screen_t* screen = c_.screen();
  if (screen == nullptr || c_.broken()) {
    out.failed_at = ScreenCaptureStep::kAccess;
    return out;
  }
  const Rect area = intersect(requested, virtual_screen());
  if (area.empty() || static_cast<std::int64_t>(area.width()) * area.height() > kMaxCapturePixels) {
    out.failed_at = ScreenCaptureStep::kPrepare;
    return out;
  }
  if (!bgrx_root(xcb_get_setup(c_.get()), screen)) {
    out.failed_at = ScreenCaptureStep::kPrepare;
    return out;
  }
  out.area = area;
  if (shm_ && capture_shm(area, out)) return out;
  if (capture_get_image(area, out)) return out;
  out.bgra.clear();
  out.failed_at = ScreenCaptureStep::kCopy;
  return out;
}

}  // namespace twk::platform::x11
