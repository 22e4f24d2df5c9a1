#include "actions/errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ai_outcome.h"
#include "support/data_dir.h"

namespace twk::actions {
namespace {

struct ClassifyCase {
  std::string text;
  ActionErrorKind kind;
  std::optional<std::string> detail;  // for provider and internal: the text unchanged
};

TEST(ClassifyServiceError, KeywordGroupsInOrder) {
  const std::vector<ClassifyCase> cases = {
      // Out of credits.
      {"Request failed (402). Please try again.", ActionErrorKind::kOutOfCredits, std::nullopt},
      {"Insufficient credits", ActionErrorKind::kOutOfCredits, std::nullopt},
      {"You are OUT OF CREDITS for today", ActionErrorKind::kOutOfCredits, std::nullopt},
      {"token expired (402)", ActionErrorKind::kOutOfCredits, std::nullopt},  // credits before sign-in
      // Signed out.
      {"Not authenticated. Please login.", ActionErrorKind::kSignedOut, std::nullopt},
      {"OpenAI API error (HTTP 401 Unauthorized)", ActionErrorKind::kSignedOut, std::nullopt},
      {"Unauthorized", ActionErrorKind::kSignedOut, std::nullopt},
      {"You are not logged in", ActionErrorKind::kSignedOut, std::nullopt},
      {"rate limit: too many tokens", ActionErrorKind::kSignedOut, std::nullopt},  // "token" before "rate limit"
      {"Invalid TOKEN", ActionErrorKind::kSignedOut, std::nullopt},
      // Network.
      {"Network error: connection refused", ActionErrorKind::kNetwork, std::nullopt},
      {"timeout after rate limit", ActionErrorKind::kNetwork, std::nullopt},
      {"Timed out reaching api.example.com. A firewall or proxy is most likely dropping the connection.",
       ActionErrorKind::kNetwork, std::nullopt},
      {"Could not resolve api.example.com. DNS is being blocked or filtered on this network.",
       ActionErrorKind::kNetwork, std::nullopt},
      {"TLS handshake failed. This network inspects HTTPS traffic and its root certificate is not trusted here.",
       ActionErrorKind::kNetwork, std::nullopt},
      {"A proxy is refusing the connection. It probably requires sign-in, which Tarnwick cannot do automatically.",
       ActionErrorKind::kNetwork, std::nullopt},
      {"Host unreachable", ActionErrorKind::kNetwork, std::nullopt},
      // Provider: the detail is the text unchanged, capitals and full stop included.
      {"Invalid OpenAI API key.", ActionErrorKind::kProvider, "Invalid OpenAI API key."},
      {"API KEY missing", ActionErrorKind::kProvider, "API KEY missing"},
      {"No API key configured. Add your key in Settings → AI Provider.", ActionErrorKind::kProvider,
       "No API key configured. Add your key in Settings → AI Provider."},
      {"  The model 'x' does not exist  ", ActionErrorKind::kProvider, "  The model 'x' does not exist  "},
      {"Quota exceeded", ActionErrorKind::kProvider, "Quota exceeded"},
      {"Rate limit reached", ActionErrorKind::kProvider, "Rate limit reached"},
      // Internal: no keyword.
      {"Text too long (120000 chars). Maximum is 100000 chars.", ActionErrorKind::kInternal,
       "Text too long (120000 chars). Maximum is 100000 chars."},
      {"The AI returned an empty result.", ActionErrorKind::kInternal, "The AI returned an empty result."},
      {"Request failed (500). Please try again.", ActionErrorKind::kInternal,
       "Request failed (500). Please try again."},
      {"Unknown error", ActionErrorKind::kInternal, "Unknown error"},
      {"Conversion failed", ActionErrorKind::kInternal, "Conversion failed"},
      {"", ActionErrorKind::kInternal, ""},
      // Full Unicode lower-casing: the capital I with dot becomes "i" plus a
      // combining dot, so it spells no keyword; other capitals do.
      {"TİMEOUT", ActionErrorKind::kInternal, "TİMEOUT"},
      {"ÉCHEC: NETWORK ÜBERLASTET", ActionErrorKind::kNetwork, std::nullopt},
      // The Kelvin sign lower-cases to an ASCII k.
      {"Bad TO\u212AEN", ActionErrorKind::kSignedOut, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ActionError e = classify_service_error(c.text);
    EXPECT_EQ(kind_name(e.kind()), kind_name(c.kind));
    EXPECT_EQ(e.detail(), c.detail);
  }
}

TEST(UserErrorMessage, EveryKindHasItsTitleAndMessage) {
  struct Case {
    ActionError error;
    std::string name;
    std::string title;
    std::string message;
  };
  const std::vector<Case> cases = {
      {ActionError::network(), "network", "Can't reach Tarnwick",
       "Tarnwick could not reach the server. Check your connection, and if you are on a work network ask IT to "
       "allow api.tarnwick.ai."},
      {ActionError::signed_out(), "signed-out", "Signed out", "Please sign in again from the Tarnwick window."},
      {ActionError::out_of_credits(), "out-of-credits", "Out of credits",
       "Your credits are used up. They refresh with your plan, or you can connect your own AI key in Settings to "
       "keep going now."},
      {ActionError::provider("Invalid OpenAI API key."), "provider", "Your AI provider declined",
       "Invalid OpenAI API key.: You can change the model or key in Settings, AI Provider."},
      {ActionError::no_text(), "no-text", "No text selected",
       "Select the text you want to change, then run the action again."},
      {ActionError::usage("Type some text first, then the trigger word at the end of it."), "usage",
       "Nothing to work on yet", "Type some text first, then the trigger word at the end of it."},
      {ActionError::image_in_selection(), "image-in-selection", "There's an image in that text",
       "Tarnwick can't rewrite text with an image in it without losing the image. Select just the text you want "
       "changed, then use Quick Actions."},
      {ActionError::busy(), "busy", "",
       "Tarnwick is still finishing the last action. Give it a moment, then try again."},
      {ActionError::shortcut_taken({"Ctrl+Shift+A (Quick Actions)", "Ctrl+Shift+V (Clipboard Panel)"}),
       "shortcut-taken", "Shortcut not available",
       "Another app is already using Ctrl+Shift+A (Quick Actions) and Ctrl+Shift+V (Clipboard Panel). Pick a "
       "different combination in Settings, under Shortcuts."},
      {ActionError::delivery(), "delivery", "Copied instead",
       "The result is on your clipboard. Click where you want it and press Ctrl+V."},
      {ActionError::delivery("Switch to Notepad, click in the document where you want the text, then press Ctrl+V. "
                             "It's on your clipboard."),
       "delivery", "Copied instead",
       "Switch to Notepad, click in the document where you want the text, then press Ctrl+V. It's on your "
       "clipboard."},
      {ActionError::internal("Text too long (120000 chars). Maximum is 100000 chars."), "internal",
       "Something went wrong",
       "Text too long (120000 chars). Maximum is 100000 chars. Please try again, and let us know if it keeps "
       "happening."},
      {classify_service_error("The AI returned an empty result."), "internal", "Something went wrong",
       "The AI returned an empty result. Please try again, and let us know if it keeps happening."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_name(c.error.kind()), c.name);
    EXPECT_EQ(kind_title(c.error.kind()), c.title);
    EXPECT_EQ(user_error_message(c.error), c.message);
  }
}

TEST(UserErrorMessage, ShortcutNamesAreJoinedAsASentence) {
  const auto message = [](std::vector<std::string> names) {
    return user_error_message(ActionError::shortcut_taken(std::move(names)));
  };
  const std::string tail = ". Pick a different combination in Settings, under Shortcuts.";
  EXPECT_EQ(message({}), "Another app is already using " + tail);
  EXPECT_EQ(message({"a"}), "Another app is already using a" + tail);
  EXPECT_EQ(message({"a", "b"}), "Another app is already using a and b" + tail);
  EXPECT_EQ(message({"a", "b", "c"}), "Another app is already using a, b and c" + tail);
  EXPECT_EQ(message({"a", "b", "c", "d"}), "Another app is already using a, b, c and d" + tail);
}

TEST(UserErrorMessage, NetworkMessageNamesTheConfiguredServiceDomain) {
  core::set_service_domain("ai.example.net");
  EXPECT_EQ(user_error_message(ActionError::network()),
            "Tarnwick could not reach the server. Check your connection, and if you are on a work network ask IT to "
            "allow ai.example.net.");
  core::set_service_domain(core::kDefaultServiceDomain);
}

// The outcome shape of an AI request, as the clients return it.
struct Outcome {
  std::optional<std::string> result;
  std::optional<std::string> error;
  std::optional<std::int32_t> credits_remaining;
  std::optional<bool> targets_existing_text;
  bool operator==(const Outcome&) const = default;
};

TEST(EmptyResultError, BlankResultsFailAndEverythingElsePassesUnchanged) {
  testing::DataDirScope dir;
  const Outcome failed{std::nullopt, std::string(core::kEmptyResultError), std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    Outcome in;
    Outcome out;
  };
  const std::vector<Case> cases = {
      {"spaces and line breaks", {" \n\r\t \n", std::nullopt, 7, true}, failed},
      {"empty with an earlier error", {"", "old failure", 3, false}, failed},
      {"Unicode white space only", {"\u00a0\u2003\u3000", std::nullopt, std::nullopt, std::nullopt}, failed},
      {"ok with spaces kept", {" ok ", std::nullopt, 5, false}, {" ok ", std::nullopt, 5, false}},
      {"a failure",
       {std::nullopt, "boom", std::nullopt, std::nullopt},
       {std::nullopt, "boom", std::nullopt, std::nullopt}},
      {"neither result nor failure", {}, {}},
      {"zero-width space is not white space",
       {"\u200b", std::nullopt, 1, std::nullopt},
       {"\u200b", std::nullopt, 1, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::empty_result_error(c.in), c.out);
  }
  const std::string log = dir.log();
  std::size_t lines = 0;
  for (std::size_t at = log.find("[action] empty-result failed: the model returned nothing usable\n");
       at != std::string::npos;
       at = log.find("[action] empty-result failed: the model returned nothing usable\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u);  // one line per blank result, none for the rest
}

}  // namespace
}  // namespace twk::actions
