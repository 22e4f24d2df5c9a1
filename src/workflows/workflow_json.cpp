#include "workflows/workflow_json.h"

#include <set>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "triggers/json_forms.h"

namespace twk::workflows {
namespace {

using core::commands::ArgType;
using core::commands::invalid_type;

// Where a parsed value sits in the text: "/#2/5:steps/#0" (array elements by
// index, object members by key with its length, so no key can pose as a
// longer path).
std::string member_path(const std::string& parent, std::string_view key) {
  return parent + "/" + std::to_string(key.size()) + ":" + std::string(key);
}
std::string element_path(const std::string& parent, std::size_t index) { return parent + "/#" + std::to_string(index); }

// The keys that a text gave twice in one object, by the object's path. The
// parsed value keeps only the last of them, so the record reader asks here.
struct Repeats {
  std::set<std::pair<std::string, std::string>> keys;  // (object path, key)
  std::set<std::string> objects;

  bool empty() const { return objects.empty(); }
};

// Follows the parse and notes every repeated key.
class RepeatTracker {
 public:
  explicit RepeatTracker(Repeats& out) : out_(out) {}

  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        frames_.push_back({event == Json::parse_event_t::array_start, 0, next_path(), {}, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!frames_.empty()) {
          Frame& f = frames_.back();
          f.key = parsed.get_ref<const std::string&>();
          if (!f.seen.insert(f.key).second) {
            out_.keys.emplace(f.path, f.key);
            out_.objects.insert(f.path);
          }
        }
        break;
      case Json::parse_event_t::value:
        if (!frames_.empty() && frames_.back().array) ++frames_.back().next;
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool array = false;
    std::size_t next = 0;  // arrays: index of the next element
    std::string path;
    std::string key;  // objects: the key of the member being read
    std::set<std::string> seen;
  };

  std::string next_path() {
    if (frames_.empty()) return {};
    Frame& parent = frames_.back();
    return parent.array ? element_path(parent.path, parent.next++) : member_path(parent.path, parent.key);
  }

  Repeats& out_;
  std::vector<Frame> frames_;
};

// Reads records with the rules of the header. With repeats (the text
// reader), a field named twice in its record fails the read.
class Reader {
 public:
  explicit Reader(const Repeats* repeats) : repeats_(repeats != nullptr && !repeats->empty() ? repeats : nullptr) {}

  Result<std::vector<Workflow>> workflows(const Json& v) {
    std::vector<Workflow> out;
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      Workflow w;
      if (!workflow(v[i], element(path_root_, i), w)) return fail(std::move(err_));
      out.push_back(std::move(w));
    }
    return out;
  }

  Result<Workflow> one_workflow(const Json& v) {
    Workflow w;
    if (!workflow(v, path_root_, w)) return fail(std::move(err_));
    return w;
  }

  Result<WorkflowStep> one_step(const Json& v) {
    WorkflowStep s;
    if (!step(v, path_root_, s)) return fail(std::move(err_));
    return s;
  }

 private:
  // Paths are built only when the text repeated some key.
  std::string member(const std::string& parent, std::string_view key) const {
    return repeats_ != nullptr ? member_path(parent, key) : std::string();
  }
  std::string element(const std::string& parent, std::size_t index) const {
    return repeats_ != nullptr ? element_path(parent, index) : std::string();
  }

  bool repeated(const std::string& path, std::string_view key) {
    if (repeats_ == nullptr || repeats_->keys.count({path, std::string(key)}) == 0) return false;
    err_ = "duplicate field `" + std::string(key) + "`";
    return true;
  }

  // One field of an object: absent is `missing`'s call (true: take the
  // default), present is read by its argument type.
  template <class M>
  bool field(const Json& obj, const std::string& path, std::string_view key, M& out, bool optional) {
    if (repeated(path, key)) return false;
    const auto it = obj.find(key);
    if (it == obj.end()) {
      if (optional) return true;
      err_ = "missing field `" + std::string(key) + "`";
      return false;
    }
    return ArgType<M>::read(*it, out, err_);
  }

  bool array_length(const Json& v, std::size_t want, std::string_view record) {
    if (v.size() == want) return true;
    err_ = "invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(record) + " with " +
           std::to_string(want) + " elements";
    return false;
  }

  bool workflow(const Json& v, const std::string& path, Workflow& w) {
    if (v.is_object()) {
      if (!field(v, path, "id", w.id, false) || !field(v, path, "name", w.name, false) ||
          !field(v, path, "icon", w.icon, false) || !field(v, path, "description", w.description, true) ||
          !field(v, path, "hotkey", w.hotkey, true)) {
        return false;
      }
      if (repeated(path, "steps")) return false;
      const auto it = v.find("steps");
      if (it == v.end()) {
        err_ = "missing field `steps`";
        return false;
      }
      return steps(*it, member(path, "steps"), w.steps);
    }
    if (v.is_array()) {
      if (!array_length(v, 6, "Workflow")) return false;
      return ArgType<std::string>::read(v[0], w.id, err_) && ArgType<std::string>::read(v[1], w.name, err_) &&
             ArgType<std::string>::read(v[2], w.icon, err_) && ArgType<std::string>::read(v[3], w.description, err_) &&
             ArgType<std::optional<std::string>>::read(v[4], w.hotkey, err_) && steps(v[5], element(path, 5), w.steps);
    }
    err_ = invalid_type(v, "struct Workflow");
    return false;
  }

  bool steps(const Json& v, const std::string& path, std::vector<WorkflowStep>& out) {
    if (!v.is_array()) {
      err_ = invalid_type(v, "a sequence");
      return false;
    }
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      WorkflowStep s;
      if (!step(v[i], element(path, i), s)) return false;
      out.push_back(std::move(s));
    }
    return true;
  }

  bool step(const Json& v, const std::string& path, WorkflowStep& s) {
    if (v.is_object()) {
      if (!field(v, path, "mode", s.mode, false) || !field(v, path, "custom_prompt", s.custom_prompt, true)) {
        return false;
      }
      if (repeated(path, "input_source")) return false;
      const auto it = v.find("input_source");
      if (it == v.end()) {
        err_ = "missing field `input_source`";
        return false;
      }
      if (!input_source(*it, member(path, "input_source"), s.input_source)) return false;
      return field(v, path, "output_label", s.output_label, false);
    }
    if (v.is_array()) {
      if (!array_length(v, 4, "WorkflowStep")) return false;
      return ArgType<std::string>::read(v[0], s.mode, err_) &&
             ArgType<std::optional<std::string>>::read(v[1], s.custom_prompt, err_) &&
             input_source(v[2], element(path, 2), s.input_source) &&
             ArgType<std::string>::read(v[3], s.output_label, err_);
    }
    err_ = invalid_type(v, "struct WorkflowStep");
    return false;
  }

  bool input_source(const Json& v, const std::string& path, InputSource& out) {
    // {"combined": null, "combined": null} is a map of two entries, which
    // the parsed value no longer shows.
    if (repeats_ != nullptr && v.is_object() && repeats_->objects.count(path) != 0) {
      err_ = "invalid value: map, expected map with a single key";
      return false;
    }
    auto r = triggers::input_source_from_json(v);
    if (!r) {
      err_ = r.error();
      return false;
    }
    out = *r;
    return true;
  }

  const Repeats* repeats_;
  const std::string path_root_;
  std::string err_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<std::vector<Workflow>> workflows_from_text(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the file must not hold one.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) return fail("expected value at line 1 column 1");
  if (!utf8::valid(text)) return fail("stream did not contain valid UTF-8");
  Repeats repeats;
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), RepeatTracker(repeats));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return Reader(&repeats).workflows(value);
}

Result<std::vector<Workflow>> workflows_from_json(const Json& value) { return Reader(nullptr).workflows(value); }

Result<Workflow> workflow_from_json(const Json& value) { return Reader(nullptr).one_workflow(value); }

Result<WorkflowStep> workflow_step_from_json(const Json& value) { return Reader(nullptr).one_step(value); }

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
  return triggers::workflows_to_pretty_json(workflows);
}

OrderedJson workflows_reply(const std::vector<Workflow>& workflows) {
  return triggers::json_array(workflows, triggers::workflow_to_json);
}

}  // namespace twk::workflows
