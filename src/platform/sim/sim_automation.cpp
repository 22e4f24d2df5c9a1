// UI Automation of the simulated desktop: one element per field, live on
// the field's text, plus free-standing elements for custom trees.
#include "platform/sim/sim_model.h"

namespace twk::platform::sim {
namespace {

class SimElementRef final : public AutomationElement {
 public:
  SimElementRef(SimModel& m, ElementId id) : m_(m), id_(id) {}
  ElementId id() const { return id_; }

  std::optional<std::int32_t> control_type() override {
    auto lk = m_.lock();
    const SimElement* e = element();
    if (!e) return std::nullopt;
    return e->control_type;
  }

  bool has_pattern(std::int32_t pattern) override {
    auto lk = m_.lock();
    return has_locked(pattern);
  }

  std::optional<std::u16string> first_selection_text(std::int32_t pattern) override {
    auto lk = m_.lock();
    if (!is_text_pattern(pattern) || !has_locked(pattern)) return std::nullopt;
    const SimElement* e = element();
    if (e->field == kNoField) return std::u16string();  // a caret-less text: one empty range
    const SimField* f = field(*e);
    if (!f) return std::nullopt;
    return m_.selected_units_locked(*f);
  }

  std::optional<std::u16string> text_before_selection(std::int32_t pattern) override {
    auto lk = m_.lock();
    if (!is_text_pattern(pattern) || !has_locked(pattern)) return std::nullopt;
    const SimElement* e = element();
    if (e->field == kNoField) return std::u16string();  // a caret-less text: the range starts at the start
    const SimField* f = field(*e);
    if (!f) return std::nullopt;
    return f->text.substr(0, f->sel_min());
  }

  std::optional<std::u16string> caret_paragraph_text() override {
    auto lk = m_.lock();
    if (!has_locked(uia::kTextPattern2)) return std::nullopt;
    const SimElement* e = element();
    if (e->field == kNoField) return e->text.value_or(u"").substr(0, e->text.value_or(u"").find_first_of(u"\r\n"));
    const SimField* f = field(*e);
    if (!f) return std::nullopt;
    return m_.paragraph_locked(*f);
  }

  std::optional<std::u16string> document_text(std::int32_t pattern) override {
    auto lk = m_.lock();
    if (!is_text_pattern(pattern) || !has_locked(pattern)) return std::nullopt;
    return text_locked();
  }

  std::optional<std::u16string> value() override {
    auto lk = m_.lock();
    if (!has_locked(uia::kValuePattern)) return std::nullopt;
    return text_locked();
  }

 private:
  static bool is_text_pattern(std::int32_t p) { return p == uia::kTextPattern || p == uia::kTextPattern2; }

  const SimElement* element() const {
    auto it = m_.elements.find(id_);
    return it == m_.elements.end() ? nullptr : &it->second;
  }

  const SimField* field(const SimElement& e) const {
    auto it = m_.fields.find(e.field);
    if (it == m_.fields.end() || !m_.window_locked(it->second.owner)) return nullptr;  // its window closed
    return &it->second;
  }

  bool has_locked(std::int32_t pattern) const {
    const SimElement* e = element();
    if (!e) return false;
    if (e->field != kNoField && !field(*e)) return false;
    switch (pattern) {
      case uia::kTextPattern2:
        return e->text_pattern2;
      case uia::kTextPattern:
        return e->text_pattern;
      case uia::kValuePattern:
        return e->value_pattern;
      default:
        return false;
    }
  }

  std::optional<std::u16string> text_locked() const {
    const SimElement* e = element();
    if (e->field == kNoField) return e->text.value_or(u"");
    const SimField* f = field(*e);
    if (!f) return std::nullopt;
    return f->text;
  }

  SimModel& m_;
  ElementId id_;
};

ElementPtr ref(SimModel& m, ElementId id) {
  if (id == kNoElement) return nullptr;
  return std::make_shared<SimElementRef>(m, id);
}

ElementId id_of(const ElementPtr& e) {
  const auto* r = dynamic_cast<const SimElementRef*>(e.get());
  return r ? r->id() : kNoElement;
}

class SimWalker final : public AutomationTreeWalker {
 public:
  explicit SimWalker(SimModel& m) : m_(m) {}

  ElementPtr first_child(const ElementPtr& element) override {
    auto lk = m_.lock();
    auto it = m_.elements.find(id_of(element));
    if (it == m_.elements.end() || it->second.children.empty()) return nullptr;
    return ref(m_, it->second.children.front());
  }

  ElementPtr next_sibling(const ElementPtr& element) override {
    auto lk = m_.lock();
    const ElementId id = id_of(element);
    auto it = m_.elements.find(id);
    if (it == m_.elements.end()) return nullptr;
    auto parent = m_.elements.find(it->second.parent);
    if (parent == m_.elements.end()) return nullptr;
    const auto& siblings = parent->second.children;
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
      if (siblings[i] == id) return ref(m_, siblings[i + 1]);
    }
    return nullptr;
  }

 private:
  SimModel& m_;
};

class SimAutomationClient final : public AutomationClient {
 public:
  explicit SimAutomationClient(SimModel& m) : m_(m) {}

  ElementPtr focused_element() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kUiaFocused))) {
      m_.log_locked(JournalKind::kUia, "uia focused element failed");
      return nullptr;
    }
    ElementId id = kNoElement;
    UiaSpec spec;
    if (const SimWindow* fg = m_.window_locked(m_.foreground)) {
      auto t = m_.threads.find(fg->tid);
      const SimWindow* control = t == m_.threads.end() ? nullptr : m_.window_locked(t->second.focus);
      if (control && control->focused_field != kNoField) spec = m_.field_locked(control->focused_field).uia;
      if (control && control->focused_element != kNoElement) {
        id = control->focused_element;
      } else if (fg->focused_element != kNoElement) {
        id = fg->focused_element;
      } else if (control && control->focused_field != kNoField) {
        id = m_.field_locked(control->focused_field).element;
      }
    }
    if (spec.never_answers) {
      m_.log_locked(JournalKind::kUia, "uia focused element -> no answer");
      m_.wait_hang_locked(lk);
      return nullptr;
    }
    if (spec.latency > Nanos::zero()) m_.wait_locked(lk, spec.latency);
    m_.log_locked(JournalKind::kUia,
                  "uia focused element " + (id == kNoElement ? std::string("none") : std::to_string(id)));
    return ref(m_, id);
  }

  std::unique_ptr<AutomationTreeWalker> create_tree_walker() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kUiaTreeWalker))) return nullptr;
    return std::make_unique<SimWalker>(m_);
  }

 private:
  SimModel& m_;
};

class SimAutomation final : public Automation {
 public:
  explicit SimAutomation(SimModel& m) : m_(m) {}

  bool initialize_thread() override {
    auto lk = m_.lock();
    return m_.endure_locked(lk, m_.take_fault_locked(SimOp::kUiaInit));
  }

  void uninitialize_thread() override {}

  std::unique_ptr<AutomationClient> create_client() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kUiaCreate))) return nullptr;
    return std::make_unique<SimAutomationClient>(m_);
  }

 private:
  SimModel& m_;
};

}  // namespace

std::unique_ptr<Automation> make_sim_automation(SimModel& model) { return std::make_unique<SimAutomation>(model); }

}  // namespace twk::platform::sim
