// A reader of one JSON text that keeps only the values at a few fixed paths,
// without building a tree: the stream readers run it on every data line, so
// it makes one pass over the bytes and, once its buffers have grown,
// allocates nothing.
//
// It accepts and refuses exactly the texts the general parser (base/json.h)
// accepts and refuses, so a line that the general parser would skip is
// skipped here too: the whole text is checked, also where nothing is kept
// (numbers that overflow a double, lone surrogates, control characters in
// strings, text after the value). Like the general parser it skips a UTF-8
// byte-order mark at the start and takes a NUL byte where a token may start
// as the end of the input. A repeated member replaces the earlier one.
//
// The input must be valid UTF-8 (the line decoder's output).
//
// The lines of one stream mostly share one shape: only the kept strings
// differ (the text of each piece). The last text read in full is kept as a
// template, and a text that equals it byte for byte outside its kept strings
// has the same tokens in the same places, so only those strings are read
// again; any other text is read in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace twk::ai {

class EventJson {
 public:
  enum class Kind : std::uint8_t { kAbsent, kNull, kBool, kNumber, kString, kObject, kArray };
  struct Value {
    Kind kind = Kind::kAbsent;
    bool boolean = false;
    std::string_view number;  // as written; valid until the next read
    std::string string;       // decoded
    bool is_string() const { return kind == Kind::kString; }
  };
  // A member name, or 0 for the first element of an array.
  using Step = std::variant<std::string_view, std::size_t>;

  // Each path names one value to keep; paths are numbered in order.
  EventJson(std::initializer_list<std::initializer_list<Step>> paths);

  // Reads `text`. False when it is not exactly one JSON value; nothing is
  // kept then.
  bool read(std::string_view text);
  const Value& at(std::size_t path) const { return values_[path]; }

 private:
  // A child by member name; names of up to eight bytes compare as one word.
  struct Member {
    std::uint64_t head = 0;  // the first eight bytes, zero-padded
    std::size_t size = 0;
    int node = -1;
  };
  struct Node {
    std::string key;                  // member name (when !index)
    bool index = false;               // the first array element
    int value = -1;                   // index into values_ when kept
    std::vector<Member> members;      // children by member name
    int first_element = -1;           // child for the first array element
    std::vector<int> subtree_values;  // values_ at or under this node
  };
  struct Frame {
    int node;  // -1: nothing kept inside
    bool object;
  };
  // A kept string value of the template: from its opening quote to past its
  // closing one.
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    int value = -1;
  };
  // What the template left in a value besides its strings.
  struct Shape {
    Kind kind = Kind::kAbsent;
    bool boolean = false;
    std::size_t number_offset = 0;
    std::size_t number_size = 0;
  };

  bool read_full(std::string_view text);
  bool read_as_template(std::string_view text);
  void keep_template(std::string_view text);

  int child_by_key(int node, std::string_view key) const;
  void clear_subtree(int node);
  bool scan_string(bool keep, std::string* out);
  bool scan_number();
  bool fail();

  std::vector<Node> nodes_;
  std::vector<Value> values_;
  std::vector<Frame> stack_;
  std::string key_;               // scratch: a member name with escapes
  std::vector<Span> spans_read_;  // scratch: the kept strings of the text being read in full
  std::string template_;          // empty: none yet
  std::vector<Span> template_spans_;
  std::vector<Shape> template_shapes_;
  bool escaped_ = false;  // the last string scanned had an escape
  const char* p_ = nullptr;
  const char* end_ = nullptr;
};

// An integer member as the own service writes a balance: written without a
// decimal point or an exponent and within a signed 64-bit integer.
bool event_json_int64(std::string_view number, std::int64_t& out);

}  // namespace twk::ai
