// Typed settings entries: a settings record declares, per member, its JSON
// key, its default, and which values it accepts (a check, or a fix such as
// a clamp that brings a value into range). One reader applies them, so
// "missing or invalid means the default" is one mechanism for every
// settings file instead of a check in each reader:
//
//   struct RenderModeRecord { std::uint64_t attempts = 0; std::string mode; };
//   const SettingsForm<RenderModeRecord>& form() {
//     static const auto f = SettingsForm<RenderModeRecord>()
//                               .entry("attempts", &RenderModeRecord::attempts, std::uint64_t{0})
//                               .entry("mode", &RenderModeRecord::mode, std::string());
//     return f;
//   }
//   RenderModeRecord r = *form().load(SettingsFile(path));
//
// Values are read by the command layer's argument readers (ArgType), so an
// entry accepts exactly what a command argument of its type accepts:
// integers only within their range, std::optional members also as null.
//
// An entry without a default (`required`) makes the record unusable when
// it is missing or of the wrong kind. A file is kept aside (SettingsFile::
// keep_aside) when it is not one JSON object holding the required members
// with their kinds, or gives a declared key twice: such a file holds no
// settings, and the next save must not silently replace it. A value that
// is of the right kind but refused by a check is not a fault of the file's
// shape: the member takes its default (or, when required, the record is
// not used) and the file stays.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/commands/args.h"
#include "core/settings_file.h"

namespace twk::core {

// What a read found.
enum class SettingsVerdict {
  kUsable,      // every entry has a value, read or default
  kWrongShape,  // not an object; a required entry missing or of the wrong kind; a declared key twice
  kRejected,    // a required entry's value refused by its check
};

// How a present value of the wrong kind, or refused, is treated.
enum class Strictness {
  kLenient,  // the entry takes its default (settings files)
  kKinds,    // a wrong kind is a fault of the file's shape; a refused value takes its default
  kStrict,   // it is a fault, in the argument reader's words (command arguments)
};

template <class R>
struct SettingsRead {
  R value;  // every entry not read holds its default
  SettingsVerdict verdict = SettingsVerdict::kUsable;
  // The first fault in the argument reader's words ("missing field `width`",
  // "invalid type: string \"x\", expected f64"); may quote the value, so it
  // is for replies, never for the log.
  std::string fault;
  // The key of the faulty entry (empty when the value is not an object):
  // safe to log.
  std::string fault_key;
};

template <class R>
class SettingsForm {
 public:
  // Missing, of the wrong kind, or refused by `accept`: `fallback`.
  template <class M>
  SettingsForm& entry(std::string_view key, M R::*member, std::type_identity_t<M> fallback,
                      std::type_identity_t<std::function<bool(const M&)>> accept = {}) {
    return add<M>(key, member, std::move(fallback), std::move(accept), {});
  }
  // A number brought into [lo, hi] instead of refused; missing or of the
  // wrong kind: `fallback`.
  template <class M>
  SettingsForm& clamped(std::string_view key, M R::*member, std::type_identity_t<M> fallback,
                        std::type_identity_t<M> lo, std::type_identity_t<M> hi) {
    static_assert(std::is_arithmetic_v<M>, "only numbers are clamped");
    return add<M>(key, member, std::move(fallback), {}, [lo, hi](M v) { return std::clamp(v, lo, hi); });
  }
  // No default: without a value of its kind the record is not usable.
  template <class M>
  SettingsForm& required(std::string_view key, M R::*member,
                         std::type_identity_t<std::function<bool(const M&)>> accept = {}) {
    return add<M>(key, member, std::nullopt, std::move(accept), {});
  }

  // A record holding every default (members without one keep R's own).
  R defaults() const {
    R r{};
    for (const auto& e : entries_) e.set_default(r);
    return r;
  }
  bool has_required() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.has_default; });
  }

  // Reads a parsed value. Entries are read in declaration order; keys that
  // are not declared are ignored.
  SettingsRead<R> read(const Json& v, Strictness strictness = Strictness::kLenient) const {
    SettingsRead<R> out{defaults(), SettingsVerdict::kUsable, {}, {}};
    if (!v.is_object()) {
      out.verdict = SettingsVerdict::kWrongShape;
      out.fault = commands::invalid_type(v, "a map");
      return out;
    }
    for (const auto& e : entries_) {
      auto it = v.find(e.key);
      const Json* value = it == v.end() ? nullptr : &*it;
      std::string fault;
      const SettingsVerdict verdict = e.read(value, out.value, strictness, fault);
      if (verdict != SettingsVerdict::kUsable && out.verdict == SettingsVerdict::kUsable) {
        out.verdict = verdict;
        out.fault = std::move(fault);
        out.fault_key = e.key;
      }
    }
    return out;
  }

  // One JSON value parsed from text, with the first declared key given twice
  // in the top-level container: the parsed value cannot show it (the later
  // member silently wins), so a reader that must refuse it asks here.
  struct Parsed {
    Json value;
    std::optional<std::string> repeated_key;
  };
  // nullopt when the text is not one JSON value.
  std::optional<Parsed> parse(std::string_view text) const {
    RepeatedKeys check{this, 0, {}, {}};
    Json v = Json::parse(text.begin(), text.end(), std::ref(check), /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return Parsed{std::move(v), std::move(check.repeated)};
  }

  // Parses and reads text; a repeated declared key is a wrong shape
  // ("duplicate field `key`"). nullopt when the text is not one JSON value.
  std::optional<SettingsRead<R>> read_text(std::string_view text, Strictness strictness = Strictness::kLenient) const {
    auto parsed = parse(text);
    if (!parsed) return std::nullopt;
    SettingsRead<R> out = read(parsed->value, strictness);
    if (parsed->repeated_key && out.verdict == SettingsVerdict::kUsable) {
      out.verdict = SettingsVerdict::kWrongShape;
      out.fault = "duplicate field `" + *parsed->repeated_key + "`";
      out.fault_key = *parsed->repeated_key;
    }
    return out;
  }

  // The one reader of a settings file of this form, under the file's lock:
  // missing → the defaults, silently; unreadable, not JSON, or of the wrong
  // shape → kept aside with its log line, then the defaults. nullopt only
  // when the form has required entries and no usable record was found.
  std::optional<R> load(const SettingsFile& file, Strictness strictness = Strictness::kLenient) const {
    auto guard = file.lock();
    const std::optional<std::string> text = file.read_text();
    std::optional<SettingsRead<R>> r;
    if (text) {
      r = read_text(*text, strictness);
      if (!r) {
        file.keep_aside("not JSON");
      } else if (r->verdict == SettingsVerdict::kWrongShape) {
        file.keep_aside(r->fault_key.empty() ? "not a JSON object"
                                             : "member `" + r->fault_key + "` missing, of the wrong kind or repeated");
      }
    }
    if (r && r->verdict == SettingsVerdict::kUsable) return std::move(r->value);
    if (has_required()) return std::nullopt;
    return defaults();
  }

 private:
  struct Entry {
    std::string key;
    bool has_default = true;
    std::function<void(R&)> set_default;
    std::function<SettingsVerdict(const Json*, R&, Strictness, std::string&)> read;
  };

  struct RepeatedKeys {
    const SettingsForm* form;
    int level = 0;
    std::vector<std::string> seen;
    std::optional<std::string> repeated;
    bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
          ++level;
          break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
          --level;
          break;
        case Json::parse_event_t::key:
          if (level == 1 && !repeated) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (form->declares(key)) {
              if (std::find(seen.begin(), seen.end(), key) != seen.end()) repeated = key;
              seen.push_back(key);
            }
          }
          break;
        default:
          break;
      }
      return true;
    }
  };

  bool declares(std::string_view key) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  }

  template <class M>
  SettingsForm& add(std::string_view key, M R::*member, std::optional<M> fallback, std::function<bool(const M&)> accept,
                    std::function<M(M)> fix) {
    Entry e;
    e.key = std::string(key);
    e.has_default = fallback.has_value();
    e.set_default = [member, fallback](R& r) {
      if (fallback) r.*member = *fallback;
    };
    e.read = [key = e.key, member, fallback, accept = std::move(accept), fix = std::move(fix)](
                 const Json* value, R& r, Strictness strictness, std::string& fault) {
      const bool lenient_kind = fallback.has_value() && strictness == Strictness::kLenient;
      const bool lenient_value = fallback.has_value() && strictness != Strictness::kStrict;
      if (value == nullptr) {
        if (fallback) return SettingsVerdict::kUsable;  // the default is already there
        fault = "missing field `" + key + "`";
        return SettingsVerdict::kWrongShape;
      }
      M m{};
      if (!commands::ArgType<M>::read(*value, m, fault)) {
        if (lenient_kind) return SettingsVerdict::kUsable;
        return SettingsVerdict::kWrongShape;
      }
      if (fix) m = fix(std::move(m));
      if (accept && !accept(m)) {
        if (lenient_value) return SettingsVerdict::kUsable;
        fault = "invalid value for field `" + key + "`";
        return SettingsVerdict::kRejected;
      }
      r.*member = std::move(m);
      return SettingsVerdict::kUsable;
    };
    entries_.push_back(std::move(e));
    return *this;
  }

  std::vector<Entry> entries_;
};

}  // namespace twk::core
