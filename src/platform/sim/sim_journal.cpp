#include "platform/sim/sim_journal.h"

#include <pthread.h>

#include <algorithm>

namespace twk::platform::sim {
namespace {
std::string current_thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}
}  // namespace

std::string handle_text(WindowHandle h) { return "#" + std::to_string(h); }

void SimJournal::add(Nanos at, JournalKind kind, std::string text) {
  JournalEntry e{at, kind, std::move(text), current_thread_name()};
  std::lock_guard g(m_);
  entries_.push_back(std::move(e));
  if (limit_ != 0 && entries_.size() > limit_) entries_.pop_front();
}

void SimJournal::keep_newest(std::size_t entries) {
  std::lock_guard g(m_);
  limit_ = entries;
  while (limit_ != 0 && entries_.size() > limit_) entries_.pop_front();
}

std::vector<JournalEntry> SimJournal::entries() const {
  std::lock_guard g(m_);
  return {entries_.begin(), entries_.end()};
}

std::vector<std::string> SimJournal::lines() const {
  std::lock_guard g(m_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

std::vector<std::string> SimJournal::lines(std::initializer_list<JournalKind> kinds) const {
  std::lock_guard g(m_);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) out.push_back(e.text);
  }
  return out;
}

std::optional<std::size_t> SimJournal::find(std::string_view prefix, std::size_t from) const {
  std::lock_guard g(m_);
  for (std::size_t i = from; i < entries_.size(); ++i) {
    if (std::string_view(entries_[i].text).substr(0, prefix.size()) == prefix) return i;
  }
  return std::nullopt;
}

std::size_t SimJournal::count(std::string_view prefix) const {
  std::lock_guard g(m_);
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const JournalEntry& e) {
    return std::string_view(e.text).substr(0, prefix.size()) == prefix;
  }));
}

std::size_t SimJournal::size() const {
  std::lock_guard g(m_);
  return entries_.size();
}

void SimJournal::clear() {
  std::lock_guard g(m_);
  entries_.clear();
}

std::string SimJournal::dump() const {
  std::lock_guard g(m_);
  std::string out;
  for (const auto& e : entries_) {
    out += "  +" + std::to_string(std::chrono::duration_cast<Millis>(e.at).count()) + "ms [" + e.thread + "] " +
           e.text + "\n";
  }
  return out;
}

}  // namespace twk::platform::sim
