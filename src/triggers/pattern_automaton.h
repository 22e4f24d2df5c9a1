// A multi-pattern automaton (Aho-Corasick) over byte strings: fed the typed
// text byte by byte, its state names the longest end of the text that begins
// some pattern, and from the state every pattern the text ends with is found
// without looking at the others. Built once per pattern list; read-only
// afterwards, so one automaton may be shared between threads.
//
// Transitions are kept sparse (a sorted list of children per node, the root
// as a full table), which holds memory to a few tens of bytes per pattern
// byte whatever bytes the patterns use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace twk::triggers {

class PatternAutomaton {
 public:
  using State = std::uint32_t;
  static constexpr State kRoot = 0;
  static constexpr std::uint32_t kNoPattern = static_cast<std::uint32_t>(-1);

  PatternAutomaton();
  // Patterns are numbered by their place in `patterns`; they must be
  // non-empty, distinct and at most 65,535 bytes long.
  explicit PatternAutomaton(const std::vector<std::string_view>& patterns);

  // The state after one more byte of text.
  State step(State s, unsigned char byte) const {
    for (;;) {
      if (s == kRoot) return root_next_[byte];
      const Node& n = nodes_[s];
      for (std::uint32_t c = n.first_child; c != kNoNode && nodes_[c].byte <= byte; c = nodes_[c].next_sibling) {
        if (nodes_[c].byte == byte) return c;
      }
      s = n.fail;
    }
  }
  // Bytes of text the state stands for.
  std::size_t depth(State s) const { return nodes_[s].depth; }
  // The longest proper end of the state's text that is a state too.
  State fail(State s) const { return nodes_[s].fail; }
  // The state for the text shortened at its front to at most `bytes` bytes.
  State clamp(State s, std::size_t bytes) const {
    while (nodes_[s].depth > bytes) s = nodes_[s].fail;
    return s;
  }

  // Calls f(pattern) for every pattern the state's text ends with, longest
  // first.
  template <class F>
  void for_each_match(State s, F&& f) const {
    if (nodes_[s].pattern == kNoPattern) s = nodes_[s].dict;
    while (s != kNoNode) {
      f(nodes_[s].pattern);
      s = nodes_[s].dict;
    }
  }

  std::size_t state_count() const { return nodes_.size(); }
  std::size_t memory_bytes() const { return nodes_.capacity() * sizeof(Node) + sizeof(root_next_); }

 private:
  static constexpr std::uint32_t kNoNode = static_cast<std::uint32_t>(-1);
  struct Node {
    std::uint32_t first_child = kNoNode;
    std::uint32_t next_sibling = kNoNode;  // children are kept in byte order
    std::uint32_t fail = 0;
    std::uint32_t dict = kNoNode;  // the nearest state on the fail chain that ends a pattern
    std::uint32_t pattern = kNoPattern;
    std::uint16_t depth = 0;
    unsigned char byte = 0;
  };

  std::vector<Node> nodes_;
  std::array<State, 256> root_next_{};
};

}  // namespace twk::triggers
