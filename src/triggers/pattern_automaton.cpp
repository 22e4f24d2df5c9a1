#include "triggers/pattern_automaton.h"

namespace twk::triggers {

PatternAutomaton::PatternAutomaton() : nodes_(1) { root_next_.fill(kRoot); }

PatternAutomaton::PatternAutomaton(const std::vector<std::string_view>& patterns) : nodes_(1) {
  std::size_t total = 1;
  for (auto p : patterns) total += p.size();
  nodes_.reserve(total);

  // The trie, each node's children linked in byte order.
  for (std::uint32_t id = 0; id < patterns.size(); ++id) {
    std::uint32_t at = kRoot;
    for (const char ch : patterns[id]) {
      const auto byte = static_cast<unsigned char>(ch);
      std::uint32_t* link = &nodes_[at].first_child;
      while (*link != kNoNode && nodes_[*link].byte < byte) link = &nodes_[*link].next_sibling;
      if (*link == kNoNode || nodes_[*link].byte != byte) {
        Node n;
        n.byte = byte;
        n.depth = static_cast<std::uint16_t>(nodes_[at].depth + 1);
        n.next_sibling = *link;
        // The storage was reserved for every byte of every pattern, so
        // `link` stays valid across the push.
        *link = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(n);
      }
      at = *link;
    }
    nodes_[at].pattern = id;
  }

  // The root's full table, then fail and dictionary links breadth first.
  root_next_.fill(kRoot);
  std::vector<std::uint32_t> queue;
  queue.reserve(nodes_.size());
  for (std::uint32_t c = nodes_[kRoot].first_child; c != kNoNode; c = nodes_[c].next_sibling) {
    root_next_[nodes_[c].byte] = c;
    nodes_[c].fail = kRoot;
    queue.push_back(c);
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t u = queue[head];
    for (std::uint32_t v = nodes_[u].first_child; v != kNoNode; v = nodes_[v].next_sibling) {
      const std::uint32_t f = step(nodes_[u].fail, nodes_[v].byte);
      nodes_[v].fail = f;
      nodes_[v].dict = nodes_[f].pattern != kNoPattern ? f : nodes_[f].dict;
      queue.push_back(v);
    }
  }
}

}  // namespace twk::triggers
