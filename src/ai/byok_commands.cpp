#include "ai/byok_commands.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "ai/byok_config.h"
#include "ai/http_client.h"
#include "ai/key_test.h"
#include "ai/providers.h"
#include "ai/transcription.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "core/log.h"

namespace twk::ai {
namespace {

using core::AppState;
using core::commands::CommandKind;
using core::commands::CommandTable;

OrderedJson changed_payload(bool enabled) {
  OrderedJson p = OrderedJson::object();
  p["enabled"] = enabled;
  return p;
}

std::string voice_provider_name(core::Provider p) {
  return p == core::Provider::kCustom ? std::string("Custom") : provider_label(p);
}

}  // namespace

std::string mask_key(std::string_view key) {
  if (key.empty()) return {};
  if (key.size() <= 8) return "****";
  return std::string(utf8::prefix_bytes(key, 4)) + "..." + std::string(utf8::suffix_bytes(key, 4));
}

void register_ai_commands(CommandTable& table, AiCommandDeps deps) {
  // The bodies outlive this call: they hold the addresses, not the references.
  core::SharedState* const st = &deps.state;
  core::EventSink* const ev = &deps.events;
  platform::WorkerPool* const pool = &deps.blocking;

  table.add("get_byok_config", CommandKind::kSync, {}, [st]() {
    return st->with([](AppState& s) {
      OrderedJson o = OrderedJson::object();
      o["base_url"] = s.byok_base_url ? OrderedJson(*s.byok_base_url) : OrderedJson(nullptr);
      o["enabled"] = s.byok_enabled;
      o["has_key"] = !s.byok_api_key.empty();
      o["masked_key"] = mask_key(s.byok_api_key);
      o["model"] = s.byok_model;
      o["provider"] = provider_id_string(s.byok_provider);
      return o;
    });
  });

  table.add("get_byok_models", CommandKind::kSync, {"provider"}, [](const std::string& provider) {
    return byok_models_json(byok_model_list(parse_byok_provider_or_openai(provider)));
  });

  table.add("save_byok_config", CommandKind::kSync, {"provider", "model", "apiKey", "baseUrl"},
            [st, ev](const std::string& provider_name, std::string model, std::optional<std::string> api_key,
                     std::optional<std::string> base_url) -> Status {
              const core::Provider provider = parse_byok_provider_or_openai(provider_name);
              const std::string id = provider_id_string(provider);
              bool enabled = false;
              Status saved;
              {
                auto s = st->lock();
                s->byok_provider = provider;
                s->byok_model = std::move(model);
                if (base_url) {
                  const std::string_view trimmed = trim(*base_url);
                  if (trimmed.empty()) {
                    s->byok_base_url.reset();
                  } else {
                    s->byok_base_url = std::string(trimmed);
                  }
                }
                const bool key_given = api_key && !api_key->empty();
                if (key_given) {
                  s->byok_api_key = *api_key;
                  s->byok_keys[id] = *api_key;
                } else {
                  auto it = s->byok_keys.find(id);
                  s->byok_api_key = it != s->byok_keys.end() ? it->second : std::string();
                }
                const bool custom_ready =
                    provider == core::Provider::kCustom && s->byok_base_url && !is_blank(*s->byok_base_url);
                if (key_given || custom_ready) s->byok_enabled = true;
                saved = write_byok_config(s->byok_settings());
                enabled = s->byok_enabled;
              }
              ev->emit("byok-config-changed", changed_payload(enabled));
              return saved;
            });

  table.add("set_byok_enabled", CommandKind::kSync, {"enabled"}, [st, ev](bool want) -> Status {
    bool enabled = false;
    Status saved;
    {
      auto s = st->lock();
      s->byok_enabled = want && provider_usable(s->byok_provider, s->byok_api_key, s->byok_base_url);
      saved = write_byok_config(s->byok_settings());
      enabled = s->byok_enabled;
    }
    ev->emit("byok-config-changed", changed_payload(enabled));
    return saved;
  });

  // The key leaves memory only once the file no longer holds it: a failed
  // write keeps both as they were, so what the pages show stays what the
  // next start reads.
  table.add("clear_byok_key", CommandKind::kSync, {}, [st, ev]() -> Status {
    {
      auto s = st->lock();
      core::ByokSettings next = s->byok_settings();
      next.api_key.clear();
      next.enabled = false;
      next.keys.erase(provider_id_string(next.provider));
      if (Status saved = write_byok_config(next); !saved.ok()) return saved;
      s->set_byok_settings(std::move(next));
    }
    ev->emit("byok-config-changed", changed_payload(false));
    return {};
  });

  // Blocking: the key test waits for the provider, so it runs on the serial
  // blocking worker, never on the event loop.
  table.add("test_byok_key", CommandKind::kBlocking, {"provider", "apiKey", "model", "baseUrl"},
            [st](const std::string& provider_name, const std::string& api_key, const std::string& model,
                 std::optional<std::string> base_url) -> Result<std::string> {
              const core::Provider provider = parse_byok_provider_or_openai(provider_name);
              std::shared_ptr<HttpClient> http;
              std::string key;
              std::optional<std::string> endpoint;
              {
                auto s = st->lock();
                http = s->http;
                if (api_key == kUseSavedKey) {
                  // The saved key of the provider under test, and only ever
                  // towards the saved endpoint: a page cannot send a stored
                  // key to an address of its choosing.
                  auto it = s->byok_keys.find(provider_id_string(provider));
                  key = it != s->byok_keys.end() ? it->second : std::string();
                  endpoint = s->byok_base_url;
                } else {
                  key = api_key;
                  endpoint = (base_url && !is_blank(*base_url)) ? base_url : s->byok_base_url;
                }
              }
              if (key.empty() && provider != core::Provider::kCustom) {
                return fail("No API key provided. Paste your key and try again.");
              }
              if (provider == core::Provider::kCustom && (!endpoint || is_blank(*endpoint))) {
                return fail("No endpoint URL set. Add it above and try again.");
              }
              if (!http) return fail("Connection failed: no HTTP client");
              KeyTestOutcome o = test_provider_key(*http, provider, key, model, endpoint);
              if (!o.ok) return fail(o.message);
              return o.message;
            });

  table.add("byok_transcription_available", CommandKind::kSync, {}, [st]() {
    return st->with([](AppState& s) {
      const bool has_key = !s.byok_api_key.empty();
      const bool answer = s.byok_enabled && has_key && s.byok_provider == core::Provider::kOpenAi;
      core::write_log_line(std::string("[voice] byok transcription available: ") + (answer ? "yes" : "no") +
                           " (enabled=" + (s.byok_enabled ? "true" : "false") + ", key=" +
                           (has_key ? "true" : "false") + ", provider=" + voice_provider_name(s.byok_provider) + ")");
      return answer;
    });
  });

  table.add("byok_transcribe", CommandKind::kAsync, {"audio", "filename", "language"},
            [st, pool](Json recorded, const std::string& filename,
                       const std::optional<std::string>& language) -> Result<std::string> {
              // The bridge reads a large recording's bytes straight out of its
              // message (a JSON binary value); a smaller one arrives as the
              // array of byte values the page wrote.
              std::vector<std::uint8_t> audio;
              if (recorded.is_binary()) {
                audio = std::move(recorded.get_binary());
              } else if (std::string inner;
                         !core::commands::ArgType<std::vector<std::uint8_t>>::read(recorded, audio, inner)) {
                return fail(core::commands::wrap_arg_error("audio", "byok_transcribe", inner));
              }
              std::shared_ptr<HttpClient> http;
              std::string key;
              bool enabled = false;
              core::Provider provider = core::Provider::kOpenAi;
              {
                auto s = st->lock();
                http = s->http;
                key = s->byok_api_key;
                enabled = s->byok_enabled;
                provider = s->byok_provider;
              }
              if (!enabled || key.empty()) return fail("BYOK is not enabled for this account.");
              if (provider != core::Provider::kOpenAi) {
                return fail(provider_id_string(provider) +
                            " keys can't transcribe audio. Switch to an OpenAI key for voice, or use the built-in "
                            "speech recognition.");
              }
              if (!http) return fail("Task failed: no HTTP client");
              auto done = pool->run([http, key, audio = std::move(audio), filename, language] {
                                return byok_transcribe_audio(*http, key, audio, filename, language);
                              })
                              .get();
              if (!done.ok()) return fail("Task failed: " + done.error());
              return std::move(done).value();
            });

  table.add("fetch_openrouter_models", CommandKind::kAsync, {}, [st, pool]() -> Result<OrderedJson> {
    std::shared_ptr<HttpClient> http = st->with([](AppState& s) { return s.http; });
    if (!http) return fail("Task failed: no HTTP client");
    auto done = pool->run([http] { return fetch_openrouter_model_list(*http); }).get();
    if (!done.ok()) return fail("Task failed: " + done.error());
    if (!done->ok()) return fail(done->error());
    return byok_models_json(done->value());
  });
}

}  // namespace twk::ai
