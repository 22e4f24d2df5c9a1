// The bridge's part for the window layer, in memory: secrets issued
// ("{label}-secret-{n}", n counting every issue) and revoked, and page calls
// recorded as "{label} {name} {args as compact JSON}". A call to a window
// without a live secret fails with the bridge's sentence and is not recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_channel.h"

namespace twk::testing {

class RecordingPages final : public host::PageChannel {
 public:
  std::string issue_secret(const std::string& label) override {
    std::lock_guard g(m_);
    std::string secret = label + "-secret-" + std::to_string(++issued_);
    live_[label] = secret;
    return secret;
  }
  void revoke(const std::string& label) override {
    std::lock_guard g(m_);
    live_.erase(label);
    revoked_.push_back(label);
  }
  Status call_page(std::string_view label, std::string_view name, const OrderedJson& args) override {
    std::lock_guard g(m_);
    if (live_.count(std::string(label)) == 0) return fail("Window " + std::string(label) + " has no page.");
    calls_.push_back(std::string(label) + " " + std::string(name) + " " + dump_compact(args));
    return {};
  }
  std::string page_origin() const override { return "http://127.0.0.1:5555"; }

  std::vector<std::string> calls() const {
    std::lock_guard g(m_);
    return calls_;
  }
  std::vector<std::string> revoked() const {
    std::lock_guard g(m_);
    return revoked_;
  }

 private:
  mutable std::mutex m_;
  int issued_ = 0;
  std::map<std::string, std::string> live_;
  std::vector<std::string> revoked_;
  std::vector<std::string> calls_;
};

}  // namespace twk::testing
