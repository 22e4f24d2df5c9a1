#include "workflows/workflow_json.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "workflows/workflow_forms.h"

namespace twk::workflows {
namespace {

using core::commands::ArgType;
using core::commands::invalid_type;

// The records are read by one set of rules from two kinds of node: a parsed
// value (nlohmann; a repeated key already gone) and the file's text parsed
// by simdjson, whose objects keep every key, so a field named twice is seen.
// A node answers: its kind, its array elements, a field of its object (with
// whether the key came more than once), and its text or the JSON value it
// holds (for error messages, and for the input source, which is small).

// A field of an object node: its value when present, and whether its key
// came more than once.
template <class Node>
struct Found {
  std::optional<Node> value;
  bool repeated = false;
};

class ValueNode {
 public:
  explicit ValueNode(const Json& v) : v_(&v) {}
  bool is_object() const { return v_->is_object(); }
  bool is_array() const { return v_->is_array(); }
  std::size_t size() const { return v_->size(); }
  std::vector<ValueNode> elements() const {
    std::vector<ValueNode> out;
    out.reserve(v_->size());
    for (const auto& e : *v_) out.emplace_back(e);
    return out;
  }
  Found<ValueNode> field(std::string_view key) const {
    const auto it = v_->find(key);
    if (it == v_->end()) return {};
    return {ValueNode(*it), false};
  }
  template <class T>
  bool read(T& out, std::string& err) const {
    return ArgType<T>::read(*v_, out, err);
  }
  Json value() const { return *v_; }

 private:
  const Json* v_;
};

class TextNode {
 public:
  explicit TextNode(simdjson::dom::element e) : e_(e) {}
  bool is_object() const { return e_.is_object(); }
  bool is_array() const { return e_.is_array(); }
  std::size_t size() const {
    if (e_.is_array()) return simdjson::dom::array(e_).size();
    if (e_.is_object()) return simdjson::dom::object(e_).size();
    return 0;
  }
  // One walk: indexing a simdjson array walks it from its start each time.
  std::vector<TextNode> elements() const {
    std::vector<TextNode> out;
    for (auto e : simdjson::dom::array(e_)) out.emplace_back(e);
    return out;
  }
  Found<TextNode> field(std::string_view key) const {
    Found<TextNode> f;
    for (auto member : simdjson::dom::object(e_)) {
      if (member.key != key) continue;
      f.repeated = f.value.has_value();
      f.value = TextNode(member.value);
    }
    return f;
  }
  // Text fields, with or without null; anything else is read from the JSON
  // value it holds, so the wording of every fault is the argument reader's.
  bool read(std::string& out, std::string& err) const {
    std::string_view s;
    if (e_.get_string().get(s) == simdjson::SUCCESS && utf8::valid(s)) {
      out.assign(s);
      return true;
    }
    return ArgType<std::string>::read(value(), out, err);
  }
  bool read(std::optional<std::string>& out, std::string& err) const {
    if (e_.is_null()) {
      out.reset();
      return true;
    }
    std::string s;
    if (!read(s, err)) return false;
    out = std::move(s);
    return true;
  }
  Json value() const {
    // An escape can spell a lone surrogate, which the text reader refuses
    // and so does this one.
    auto parsed = parse_json(simdjson::minify(e_));
    return parsed ? std::move(*parsed) : Json("\xEF\xBF\xBD (not UTF-8)");
  }

 private:
  simdjson::dom::element e_;
};

template <class Node>
class Reader {
 public:
  Result<std::vector<Workflow>> workflows(const Node& v) {
    if (!v.is_array()) return fail(invalid_type(v.value(), "a sequence"));
    std::vector<Workflow> out;
    const auto items = v.elements();
    out.reserve(items.size());
    for (const auto& item : items) {
      Workflow w;
      if (!workflow(item, w)) return fail(std::move(err_));
      out.push_back(std::move(w));
    }
    return out;
  }

  Result<Workflow> one_workflow(const Node& v) {
    Workflow w;
    if (!workflow(v, w)) return fail(std::move(err_));
    return w;
  }

  Result<WorkflowStep> one_step(const Node& v) {
    WorkflowStep s;
    if (!step(v, s)) return fail(std::move(err_));
    return s;
  }

 private:
  // A field of an object; absent: false unless optional (the member keeps
  // its default).
  std::optional<Node> present(const Node& obj, std::string_view key, bool optional, bool& ok) {
    auto f = obj.field(key);
    ok = true;
    if (f.repeated) {
      err_ = "duplicate field `" + std::string(key) + "`";
      ok = false;
    } else if (!f.value && !optional) {
      err_ = "missing field `" + std::string(key) + "`";
      ok = false;
    }
    return f.value;
  }

  template <class M>
  bool field(const Node& obj, std::string_view key, M& out, bool optional = false) {
    bool ok = false;
    auto v = present(obj, key, optional, ok);
    if (!ok) return false;
    return !v || v->read(out, err_);
  }

  bool array_length(const Node& v, std::size_t want, std::string_view record) {
    const std::size_t n = v.size();
    if (n == want) return true;
    err_ = "invalid length " + std::to_string(n) + ", expected struct " + std::string(record) + " with " +
           std::to_string(want) + " elements";
    return false;
  }

  bool workflow(const Node& v, Workflow& w) {
    if (v.is_object()) {
      if (!field(v, "id", w.id) || !field(v, "name", w.name) || !field(v, "icon", w.icon) ||
          !field(v, "description", w.description, true) || !field(v, "hotkey", w.hotkey, true)) {
        return false;
      }
      bool ok = false;
      auto list = present(v, "steps", false, ok);
      return ok && steps(*list, w.steps);
    }
    if (v.is_array()) {
      if (!array_length(v, 6, "Workflow")) return false;
      const auto e = v.elements();
      return e[0].read(w.id, err_) && e[1].read(w.name, err_) && e[2].read(w.icon, err_) &&
             e[3].read(w.description, err_) && e[4].read(w.hotkey, err_) && steps(e[5], w.steps);
    }
    err_ = invalid_type(v.value(), "struct Workflow");
    return false;
  }

  bool steps(const Node& v, std::vector<WorkflowStep>& out) {
    if (!v.is_array()) {
      err_ = invalid_type(v.value(), "a sequence");
      return false;
    }
    const auto items = v.elements();
    out.reserve(items.size());
    for (const auto& item : items) {
      WorkflowStep s;
      if (!step(item, s)) return false;
      out.push_back(std::move(s));
    }
    return true;
  }

  bool step(const Node& v, WorkflowStep& s) {
    if (v.is_object()) {
      if (!field(v, "mode", s.mode) || !field(v, "custom_prompt", s.custom_prompt, true)) return false;
      bool ok = false;
      auto source = present(v, "input_source", false, ok);
      return ok && input_source(*source, s.input_source) && field(v, "output_label", s.output_label);
    }
    if (v.is_array()) {
      if (!array_length(v, 4, "WorkflowStep")) return false;
      const auto e = v.elements();
      return e[0].read(s.mode, err_) && e[1].read(s.custom_prompt, err_) && input_source(e[2], s.input_source) &&
             e[3].read(s.output_label, err_);
    }
    err_ = invalid_type(v.value(), "struct WorkflowStep");
    return false;
  }

  bool input_source(const Node& v, InputSource& out) {
    // The node's own count: {"combined": null, "combined": null} in the
    // file is a map of two entries.
    if (v.is_object() && v.size() != 1) {
      err_ = "invalid value: map, expected map with a single key";
      return false;
    }
    std::string name;
    std::string ignored;
    auto r = v.read(name, ignored) ? input_source_from_json(Json(std::move(name))) : input_source_from_json(v.value());
    if (!r) {
      err_ = r.error();
      return false;
    }
    out = *r;
    return true;
  }

  std::string err_;
};

// The list written straight into one string, in the key order and layout
// of the OrderedJson forms: pretty (two spaces per level, one member or
// element per line, "key": value, [] for an empty array) or compact.
class ListWriter {
 public:
  ListWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void workflows(const std::vector<Workflow>& list) {
    open('[');
    for (const auto& w : list) {
      next();
      workflow(w);
    }
    close(']', list.empty());
  }

 private:
  void workflow(const Workflow& w) {
    open('{');
    member("id", w.id);
    member("name", w.name);
    member("icon", w.icon);
    member("description", w.description);
    nullable("hotkey", w.hotkey);
    key("steps");
    open('[');
    for (const auto& s : w.steps) {
      next();
      step(s);
    }
    close(']', w.steps.empty());
    close('}', false);
  }

  void step(const WorkflowStep& s) {
    open('{');
    member("mode", s.mode);
    nullable("custom_prompt", s.custom_prompt);
    member("input_source", input_source_name(s.input_source));
    member("output_label", s.output_label);
    close('}', false);
  }

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  // Before each member or element: the comma after the one before it, and
  // in the pretty form its own line.
  void next() {
    if (!first_) out_ += ',';
    first_ = false;
    if (pretty_) {
      out_ += '\n';
      out_.append(2 * depth_, ' ');
    }
  }
  // The keys are plain ASCII names, written without escaping.
  void key(std::string_view name) {
    next();
    out_ += '"';
    out_ += name;
    out_ += pretty_ ? "\": " : "\":";
  }
  void member(std::string_view name, std::string_view text) {
    key(name);
    append_json_string(out_, text);
  }
  void nullable(std::string_view name, const std::optional<std::string>& text) {
    key(name);
    if (text) {
      append_json_string(out_, *text);
    } else {
      out_ += "null";
    }
  }
  // After a closing bracket the enclosing container has at least one item.
  void close(char bracket, bool empty) {
    --depth_;
    if (pretty_ && !empty) {
      out_ += '\n';
      out_.append(2 * depth_, ' ');
    }
    out_ += bracket;
    first_ = false;
  }

  std::string& out_;
  bool pretty_;
  std::size_t depth_ = 0;
  bool first_ = true;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kKeptParserCapacity = std::size_t{4} * 1024 * 1024;

}  // namespace

Result<std::vector<Workflow>> workflows_from_text(std::string_view text) {
  // simdjson takes a byte-order mark as a fault already; say where it is.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) return fail("expected value at line 1 column 1");
  // simdjson would copy from the text's pointer, which may be null when empty.
  if (text.empty()) return fail("not one JSON text: no value");
  // A parser per thread keeps its buffers for the next read of the file;
  // one grown by a very large file gives its memory back at once.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  Result<std::vector<Workflow>> out = fail("");
  if (const auto error = parser.parse(text.data(), text.size()).get(root); error != simdjson::SUCCESS) {
    out = fail(std::string("not one JSON text: ") + simdjson::error_message(error));
  } else {
    out = Reader<TextNode>().workflows(TextNode(root));
  }
  if (parser.capacity() > kKeptParserCapacity) parser = simdjson::dom::parser{};
  return out;
}

Result<std::vector<Workflow>> workflows_from_json(const Json& value) {
  return Reader<ValueNode>().workflows(ValueNode(value));
}

Result<Workflow> workflow_from_json(const Json& value) { return Reader<ValueNode>().one_workflow(ValueNode(value)); }

Result<WorkflowStep> workflow_step_from_json(const Json& value) {
  return Reader<ValueNode>().one_step(ValueNode(value));
}

Result<std::vector<WorkflowStepResult>> step_results_from_json(const Json& value) {
  std::vector<WorkflowStepResult> out;
  std::string err;
  if (!ArgType<std::vector<WorkflowStepResult>>::read(value, out, err)) return fail(std::move(err));
  return out;
}

Json build_step_results_json(const std::vector<WorkflowStepResult>& results) {
  Json out = Json::array();
  for (const auto& r : results) {
    Json o = Json::object();
    o["label"] = r.label;
    o["text"] = r.text;
    o["step_index"] = r.step_index;
    out.push_back(std::move(o));
  }
  return out;
}

std::string workflows_file_text(const std::vector<Workflow>& workflows) {
  std::string out;
  ListWriter(out, true).workflows(workflows);
  return out;
}

std::string workflows_reply_text(const std::vector<Workflow>& workflows) {
  std::string out;
  ListWriter(out, false).workflows(workflows);
  return out;
}

OrderedJson workflows_reply(const std::vector<Workflow>& workflows) {
  // Each object's members and each array reserved at their final size: the
  // value is built without regrowing a container.
  OrderedJson list = OrderedJson::array();
  auto& items = list.get_ref<OrderedJson::array_t&>();
  items.reserve(workflows.size());
  for (const auto& w : workflows) {
    OrderedJson o = OrderedJson::object();
    o.get_ref<OrderedJson::object_t&>().reserve(6);
    o["id"] = w.id;
    o["name"] = w.name;
    o["icon"] = w.icon;
    o["description"] = w.description;
    o["hotkey"] = w.hotkey ? OrderedJson(*w.hotkey) : OrderedJson(nullptr);
    OrderedJson steps = OrderedJson::array();
    auto& step_items = steps.get_ref<OrderedJson::array_t&>();
    step_items.reserve(w.steps.size());
    for (const auto& s : w.steps) {
      OrderedJson step = OrderedJson::object();
      step.get_ref<OrderedJson::object_t&>().reserve(4);
      step["mode"] = s.mode;
      step["custom_prompt"] = s.custom_prompt ? OrderedJson(*s.custom_prompt) : OrderedJson(nullptr);
      step["input_source"] = std::string(input_source_name(s.input_source));
      step["output_label"] = s.output_label;
      step_items.push_back(std::move(step));
    }
    o["steps"] = std::move(steps);
    items.push_back(std::move(o));
  }
  return list;
}

}  // namespace twk::workflows
