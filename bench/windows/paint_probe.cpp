// Watches an X11 display for the first painted frame of a window that
// appears: the anchor and the program's pop-ups are timed the same way, from
// a moment the caller names to the first frame on the screen that shows
// content (not a blank or single-colour rectangle).
//
// Reads commands on standard input, one a line:
//   arm                 forget earlier windows; watch for the next one
//   run PROGRAM ARG...  arm, then start PROGRAM (the anchor)
// and prints, for each armed watch, one line:
//   painted T_NS CLIENT X Y W H
// where T_NS is CLOCK_MONOTONIC in nanoseconds (the clock of Node's
// process.hrtime.bigint()) of the first frame with content of a top-level
// window that was mapped or moved onto the screen after the arm, and, for
// `run`, `started T_NS` when the program was started. "content" is at least
// kContentColours distinct colours in the client area as the screen shows it
// (the root window's pixels, so what is stacked above counts): a window
// manager's frame holds the client, and its title bar and borders are not
// the window's content. X Y W H are the client area's, in root coordinates,
// clipped to the screen.
//
// With PAINT_PROBE_TRACE set, every map, unmap and move of a top-level seen
// (armed or not) is appended to that file, one a line:
//   T_NS map|unmap|configure TOP CLIENT X Y W H NAME
// (the client area in root coordinates, CLIENT 0 when none is known yet).
//
//   paint_probe   (with $DISPLAY set)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kContentColours = 12;
constexpr int kPollMs = 2;

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The client of a top-level window: the descendant the window manager marks
// with WM_STATE inside its frame, or the window itself when it manages
// itself (override-redirect). None while a frame holds no client yet.
Window client_of(Display* d, Window top, Atom wm_state) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, top, &a) == 0) return None;
  if (a.override_redirect) return top;
  std::vector<Window> todo{top};
  while (!todo.empty()) {
    const Window w = todo.back();
    todo.pop_back();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, wm_state, 0, 2, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      XFree(data);
    }
    if (type != None) return w;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) != 0 && children != nullptr) {
      for (unsigned i = 0; i < n; ++i) todo.push_back(children[i]);
      XFree(children);
    }
  }
  return None;
}

// The client area in root coordinates (not clipped); false when the client
// is not viewable.
bool client_rect(Display* d, Window client, Rect* out) {
  XWindowAttributes a{};
  if (client == None || XGetWindowAttributes(d, client, &a) == 0 || a.map_state != IsViewable) return false;
  Window child = None;
  int rx = 0, ry = 0;
  if (XTranslateCoordinates(d, client, DefaultRootWindow(d), 0, 0, &rx, &ry, &child) == 0) return false;
  *out = {rx, ry, a.width, a.height};
  return true;
}

// The client area clipped to the screen; false when it is not viewable or
// lies off the screen.
bool on_screen(Display* d, Window client, Rect* out) {
  Rect c;
  if (!client_rect(d, client, &c)) return false;
  const int sw = DisplayWidth(d, DefaultScreen(d));
  const int sh = DisplayHeight(d, DefaultScreen(d));
  const int x0 = std::max(c.x, 0), y0 = std::max(c.y, 0);
  const int x1 = std::min(c.x + c.w, sw), y1 = std::min(c.y + c.h, sh);
  if (x1 - x0 < 8 || y1 - y0 < 8) return false;
  *out = {x0, y0, x1 - x0, y1 - y0};
  return true;
}

// With PAINT_PROBE_DUMP set, the frame found is written there (PPM) for a look.
void dump(XImage* img, const Rect& r) {
  const char* path = std::getenv("PAINT_PROBE_DUMP");
  if (path == nullptr) return;
  static int n = 0;
  const std::string file = std::string(path) + "-" + std::to_string(n++) + ".ppm";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return;
  std::fprintf(f, "P6 %d %d 255\n", r.w, r.h);
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
      std::fwrite(rgb, 1, 3, f);
    }
  }
  std::fclose(f);
}

bool has_content(Display* d, const Rect& r) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h),
                          AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  std::unordered_set<unsigned long> colours;
  for (int y = 0; y < r.h && colours.size() < kContentColours; y += 2) {
    for (int x = 0; x < r.w && colours.size() < kContentColours; x += 2) colours.insert(XGetPixel(img, x, y));
  }
  const bool content = colours.size() >= kContentColours;
  if (content) dump(img, r);
  XDestroyImage(img);
  return content;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// One line of the trace (PAINT_PROBE_TRACE) for a top-level's event.
void trace(Display* d, FILE* out, const char* what, Window top, Atom wm_state) {
  if (out == nullptr) return;
  const Window client = std::strcmp(what, "unmap") == 0 ? None : client_of(d, top, wm_state);
  Rect r;
  if (!client_rect(d, client, &r)) r = {};
  char* name = nullptr;
  if (client != None) XFetchName(d, client, &name);
  std::fprintf(out, "%llu %s %lu %lu %d %d %d %d %s\n", static_cast<unsigned long long>(now_ns()), what, top, client,
               r.x, r.y, r.w, r.h, name != nullptr ? name : "");
  if (name != nullptr) XFree(name);
  std::fflush(out);
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "paint_probe: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(d);
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  const char* trace_path = std::getenv("PAINT_PROBE_TRACE");
  FILE* trace_file = trace_path != nullptr ? std::fopen(trace_path, "a") : nullptr;
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  bool armed = false;
  std::set<Window> candidates;
  std::map<Window, Window> clients;  // a candidate's client, once known
  std::string pending;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    const int n = poll(fds, 2, armed && !candidates.empty() ? kPollMs : 50);
    if (n < 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      const ssize_t got = read(0, buf, sizeof buf);
      if (got <= 0) break;
      pending.append(buf, static_cast<std::size_t>(got));
      std::size_t nl = 0;
      while ((nl = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "arm" || cmd == "run") {
          XSync(d, False);
          while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
          }
          candidates.clear();
          clients.clear();
          armed = true;
        }
        if (cmd == "run") {
          std::vector<std::string> args;
          std::string a;
          while (in >> a) args.push_back(a);
          std::vector<char*> argv;
          argv.reserve(args.size() + 1);
          for (auto& s : args) argv.push_back(s.data());
          argv.push_back(nullptr);
          pid_t pid = -1;
          const std::uint64_t t = now_ns();
          if (!args.empty() && posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
            std::printf("started %llu %d\n", static_cast<unsigned long long>(t), pid);
          } else {
            std::printf("failed\n");
          }
        }
      }
    }
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && e.xmap.event == root) trace(d, trace_file, "map", e.xmap.window, wm_state);
      if (e.type == UnmapNotify && e.xunmap.event == root) trace(d, trace_file, "unmap", e.xunmap.window, wm_state);
      if (e.type == ConfigureNotify && e.xconfigure.event == root) {
        trace(d, trace_file, "configure", e.xconfigure.window, wm_state);
      }
      if (!armed) continue;
      if (e.type == MapNotify && e.xmap.event == root) candidates.insert(e.xmap.window);
      if (e.type == ConfigureNotify && e.xconfigure.event == root) candidates.insert(e.xconfigure.window);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!armed) continue;
    for (Window w : candidates) {
      Rect r;
      Window& client = clients[w];
      if (client == None) client = client_of(d, w, wm_state);
      if (!on_screen(d, client, &r) || !has_content(d, r)) continue;
      std::printf("painted %llu %lu %d %d %d %d\n", static_cast<unsigned long long>(now_ns()), client, r.x, r.y, r.w,
                  r.h);
      armed = false;
      candidates.clear();
      clients.clear();
      break;
    }
  }
  if (trace_file != nullptr) std::fclose(trace_file);
  XCloseDisplay(d);
  return 0;
}
