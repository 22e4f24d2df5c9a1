// Watches what a program puts on an X11 screen: every map, unmap and move of
// its top-level windows (those whose class instance holds a given text), and
// each moment one of them comes into sight or leaves it. In sight: viewable,
// some part inside the screen, and not iconic by its WM_STATE.
//
//   map_watch TEXT   (with $DISPLAY set; prints "ready" once it watches)
//
// One line per event, T_NS the CLOCK_MONOTONIC time in nanoseconds (the
// clock of Node's process.hrtime.bigint()):
//   map T_NS ID INSTANCE X Y W H frame=L,R,T,B decorations=0|1|-
//   unmap T_NS ID INSTANCE
//   configure T_NS ID INSTANCE X Y W H
//   seen T_NS ID INSTANCE X Y W H
//   unseen T_NS ID INSTANCE
// X Y are the window's own position on the screen (its frame lies around
// it); frame= is the window manager's _NET_FRAME_EXTENTS at the map.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Client {
  std::string instance;
  bool seen = false;
};

class Watch {
 public:
  Watch(Display* d, std::string text) : d_(d), root_(DefaultRootWindow(d)), text_(std::move(text)) {
    wm_state_ = XInternAtom(d_, "WM_STATE", False);
    extents_ = XInternAtom(d_, "_NET_FRAME_EXTENTS", False);
    motif_ = XInternAtom(d_, "_MOTIF_WM_HINTS", False);
    screen_w_ = DisplayWidth(d_, DefaultScreen(d_));
    screen_h_ = DisplayHeight(d_, DefaultScreen(d_));
    XSelectInput(d_, root_, SubstructureNotifyMask);
    // Windows there already (a frame's client among them).
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d_, root_, &r, &parent, &kids, &n) != 0) {
      for (unsigned i = 0; i < n; ++i) follow_tree(kids[i]);
      if (kids != nullptr) XFree(kids);
    }
    XSync(d_, False);
  }

  void run() {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
      XEvent e;
      XNextEvent(d_, &e);
      handle(e);
      std::fflush(stdout);
    }
  }

 private:
  void follow_tree(Window w) {
    follow(w);
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d_, w, &r, &parent, &kids, &n) != 0) {
      for (unsigned i = 0; i < n; ++i) {
        if (follow(kids[i])) frames_[w] = kids[i];
      }
      if (kids != nullptr) XFree(kids);
    }
  }

  std::string instance_of(Window w) {
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(d_, w, &hint) != 0) {
      if (hint.res_name != nullptr) out = hint.res_name;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    return out;
  }

  // Follows a window until its class is known; true when it is the program's.
  bool follow(Window w) {
    if (clients_.count(w) != 0) return true;
    XSelectInput(d_, w, StructureNotifyMask | PropertyChangeMask);
    const std::string instance = instance_of(w);
    if (instance.empty()) return false;
    if (instance.find(text_) == std::string::npos) {
      XSelectInput(d_, w, StructureNotifyMask);  // it may be a frame
      return false;
    }
    clients_[w].instance = instance;
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d_, w, &r, &parent, &kids, &n) != 0) {
      if (parent != root_ && parent != 0) {
        frames_[parent] = w;
        XSelectInput(d_, parent, StructureNotifyMask);
      }
      if (kids != nullptr) XFree(kids);
    }
    look(w);
    return true;
  }

  std::vector<long> longs(Window w, Atom property) {
    std::vector<long> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, property, 0, 64, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      if (format == 32) {
        const auto* v = reinterpret_cast<const long*>(data);
        out.assign(v, v + count);
      }
      XFree(data);
    }
    return out;
  }

  bool geometry(Window w, int* x, int* y, int* width, int* height, bool* viewable) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d_, w, &a) == 0) return false;
    Window child = 0;
    if (XTranslateCoordinates(d_, w, root_, 0, 0, x, y, &child) == 0) return false;
    *width = a.width;
    *height = a.height;
    *viewable = a.map_state == IsViewable;
    return true;
  }

  // Comes into sight or leaves it.
  void look(Window w) {
    auto it = clients_.find(w);
    if (it == clients_.end()) return;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    if (!geometry(w, &x, &y, &width, &height, &viewable)) viewable = false;
    const auto state = longs(w, wm_state_);
    const bool iconic = !state.empty() && state[0] == IconicState;
    const bool inside = x < screen_w_ && y < screen_h_ && x + width > 0 && y + height > 0;
    const bool seen = viewable && inside && !iconic;
    if (seen == it->second.seen) return;
    it->second.seen = seen;
    if (seen) {
      std::printf("seen %llu %lu %s %d %d %d %d\n", static_cast<unsigned long long>(now_ns()), w,
                  it->second.instance.c_str(), x, y, width, height);
    } else {
      std::printf("unseen %llu %lu %s\n", static_cast<unsigned long long>(now_ns()), w, it->second.instance.c_str());
    }
  }

  Window client_of(Window w) {
    if (clients_.count(w) != 0) return w;
    auto f = frames_.find(w);
    return f != frames_.end() ? f->second : 0;
  }

  void handle(const XEvent& e) {
    const std::uint64_t t = now_ns();
    switch (e.type) {
      case CreateNotify:
        if (e.xcreatewindow.parent == root_ && e.xcreatewindow.override_redirect == 0) follow(e.xcreatewindow.window);
        break;
      case PropertyNotify: {
        const Window w = e.xproperty.window;
        if (e.xproperty.atom == XA_WM_CLASS && clients_.count(w) == 0) {
          follow(w);
        } else if (e.xproperty.atom == wm_state_) {
          look(w);
        }
        break;
      }
      case ReparentNotify: {
        const Window w = e.xreparent.window;
        if (clients_.count(w) == 0) break;
        if (e.xreparent.parent != root_) {
          frames_[e.xreparent.parent] = w;
          XSelectInput(d_, e.xreparent.parent, StructureNotifyMask);
        }
        look(w);
        break;
      }
      case MapNotify: {
        const Window w = e.xmap.window;
        if (clients_.count(w) != 0) {
          int x = 0, y = 0, width = 0, height = 0;
          bool viewable = false;
          geometry(w, &x, &y, &width, &height, &viewable);
          const auto ext = longs(w, extents_);
          const auto motif = longs(w, motif_);
          std::string frame = ext.size() == 4 ? std::to_string(ext[0]) + "," + std::to_string(ext[1]) + "," +
                                                    std::to_string(ext[2]) + "," + std::to_string(ext[3])
                                              : "-";
          const char* decorations = motif.size() >= 3 && (motif[0] & 2) != 0 ? (motif[2] != 0 ? "1" : "0") : "-";
          std::printf("map %llu %lu %s %d %d %d %d frame=%s decorations=%s\n", static_cast<unsigned long long>(t), w,
                      clients_[w].instance.c_str(), x, y, width, height, frame.c_str(), decorations);
        }
        if (Window c = client_of(w)) look(c);
        break;
      }
      case UnmapNotify: {
        const Window w = e.xunmap.window;
        if (clients_.count(w) != 0) {
          std::printf("unmap %llu %lu %s\n", static_cast<unsigned long long>(t), w, clients_[w].instance.c_str());
        }
        if (Window c = client_of(w)) look(c);
        break;
      }
      case ConfigureNotify: {
        const Window w = e.xconfigure.window;
        if (w == root_) break;
        const Window c = client_of(w);
        if (c == 0) break;
        int x = 0, y = 0, width = 0, height = 0;
        bool viewable = false;
        if (geometry(c, &x, &y, &width, &height, &viewable)) {
          std::printf("configure %llu %lu %s %d %d %d %d\n", static_cast<unsigned long long>(t), c,
                      clients_[c].instance.c_str(), x, y, width, height);
        }
        look(c);
        break;
      }
      case DestroyNotify: {
        const Window w = e.xdestroywindow.window;
        if (clients_.count(w) != 0 && clients_[w].seen) {
          std::printf("unseen %llu %lu %s\n", static_cast<unsigned long long>(t), w, clients_[w].instance.c_str());
        }
        clients_.erase(w);
        frames_.erase(w);
        break;
      }
      default:
        break;
    }
  }

  Display* d_;
  Window root_;
  std::string text_;
  Atom wm_state_ = 0, extents_ = 0, motif_ = 0;
  int screen_w_ = 0, screen_h_ = 0;
  std::map<Window, Client> clients_;
  std::map<Window, Window> frames_;  // a frame of the window manager -> its client
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: map_watch TEXT\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "map_watch: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Watch watch(d, argv[1]);
  watch.run();
}
