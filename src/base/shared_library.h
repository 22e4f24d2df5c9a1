// Libraries loaded at their first use instead of linked (the transfer
// library, the text-recognition engine): the program reaches only their C
// entry points, through a table of function pointers its owner fills here.
#pragma once

#include <string>

namespace twk {

// Opens one such library and binds entry points from it. Its symbols, and
// those of the libraries it brings, stay out of the process's global
// namespace (RTLD_LOCAL), so nothing else binds to them. `what` names it in
// the errors ("the transfer library"). The handle is the caller's: nothing
// here closes it.
class SharedLibrary {
 public:
  SharedLibrary(std::string name, std::string what);

  // The library, or null when it could not be opened.
  void* handle() const { return handle_; }

  // Sets `fn` to the entry point `symbol`, or to null when the library
  // lacks it; the first one missing is kept for error().
  template <class Fn>
  void bind(const char* symbol, Fn& fn) {
    fn = reinterpret_cast<Fn>(lookup(symbol));  // NOLINT: dlsym answers functions as void*
  }

  // Why the library cannot be used: it could not be opened, or it lacks an
  // entry point asked for; empty while all is well.
  const std::string& error() const { return error_; }

 private:
  void* lookup(const char* symbol);

  std::string name_;
  std::string what_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace twk
