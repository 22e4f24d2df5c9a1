// UI Automation: the accessibility tree of other applications, read for the
// text around the keyboard focus. Calls can block for long on a busy or hung
// target, so callers use it on a thread of their own; every call answers
// "nothing" on failure instead of raising.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace twk::platform {

namespace uia {
// Pattern ids.
inline constexpr std::int32_t kValuePattern = 10002;
inline constexpr std::int32_t kTextPattern = 10014;
inline constexpr std::int32_t kTextPattern2 = 10024;
// Control type ids.
inline constexpr std::int32_t kButton = 50000;
inline constexpr std::int32_t kEdit = 50004;
inline constexpr std::int32_t kText = 50020;
inline constexpr std::int32_t kCustom = 50025;
inline constexpr std::int32_t kGroup = 50026;
inline constexpr std::int32_t kDocument = 50030;
inline constexpr std::int32_t kWindow = 50032;
inline constexpr std::int32_t kPane = 50033;
}  // namespace uia

// One element. The text calls take the pattern to read through (text
// pattern or text pattern 2); they answer nullopt when the element does not
// offer that pattern or the call failed.
class AutomationElement {
 public:
  virtual ~AutomationElement() = default;
  virtual std::optional<std::int32_t> control_type() = 0;
  // The element offers the pattern (the pattern query gives one).
  virtual bool has_pattern(std::int32_t pattern) = 0;
  // The text of the first range of the current selection; nullopt when the
  // selection holds no range. A caret without selection is one empty range.
  virtual std::optional<std::u16string> first_selection_text(std::int32_t pattern) = 0;
  // The text from the document's start to the start of the first selection
  // range (with nothing selected, the text before the caret). An element
  // that cannot tell answers nullopt.
  virtual std::optional<std::u16string> text_before_selection(std::int32_t pattern) {
    (void)pattern;
    return std::nullopt;
  }
  // The paragraph around the caret (text pattern 2 only).
  virtual std::optional<std::u16string> caret_paragraph_text() = 0;
  virtual std::optional<std::u16string> document_text(std::int32_t pattern) = 0;
  // The value pattern's current value.
  virtual std::optional<std::u16string> value() = 0;
};

using ElementPtr = std::shared_ptr<AutomationElement>;

// Walks the raw view of the tree.
class AutomationTreeWalker {
 public:
  virtual ~AutomationTreeWalker() = default;
  virtual ElementPtr first_child(const ElementPtr& element) = 0;
  virtual ElementPtr next_sibling(const ElementPtr& element) = 0;
};

// The automation object of one thread.
class AutomationClient {
 public:
  virtual ~AutomationClient() = default;
  // The element with the keyboard focus; null when there is none or the call failed.
  virtual ElementPtr focused_element() = 0;
  virtual std::unique_ptr<AutomationTreeWalker> create_tree_walker() = 0;
};

class Automation {
 public:
  virtual ~Automation() = default;
  // Enters the single-threaded apartment on the calling thread; false when
  // it cannot (then uninitialize_thread must not be called).
  virtual bool initialize_thread() = 0;
  virtual void uninitialize_thread() = 0;
  // Null when the automation object cannot be created.
  virtual std::unique_ptr<AutomationClient> create_client() = 0;
};

// The calling thread inside the apartment for the scope's life: left on
// every road out when it was entered.
class AutomationApartment {
 public:
  explicit AutomationApartment(Automation& automation)
      : automation_(automation), entered_(automation.initialize_thread()) {}
  ~AutomationApartment() {
    if (entered_) automation_.uninitialize_thread();
  }
  AutomationApartment(const AutomationApartment&) = delete;
  AutomationApartment& operator=(const AutomationApartment&) = delete;
  bool entered() const { return entered_; }

 private:
  Automation& automation_;
  bool entered_;
};

}  // namespace twk::platform
