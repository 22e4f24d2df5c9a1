#include "base/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace twk {

SharedLibrary::SharedLibrary(std::string name, std::string what) : name_(std::move(name)), what_(std::move(what)) {
  handle_ = dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = what_ + " could not be loaded: " + (why != nullptr ? std::string(why) : name_);
  }
}

void* SharedLibrary::lookup(const char* symbol) {
  if (handle_ == nullptr) return nullptr;
  void* entry = dlsym(handle_, symbol);
  if (entry == nullptr && error_.empty()) error_ = what_ + " " + name_ + " lacks " + symbol;
  return entry;
}

}  // namespace twk
