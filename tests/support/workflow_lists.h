// The large workflow list of the store's benchmark and of the writers'
// tests: 500 workflows of 10 steps (every third step a plain action, the
// others custom steps with a 110-character instruction; every tenth
// workflow with a hotkey).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/state/records.h"

namespace twk::testing {

inline constexpr int kBigListWorkflows = 500;
inline constexpr int kBigListStepsEach = 10;

inline std::vector<core::Workflow> big_workflow_list() {
  std::vector<core::Workflow> out;
  for (int w = 0; w < kBigListWorkflows; ++w) {
    core::Workflow wf{"user_" + std::to_string(w),
                      "Workflow number " + std::to_string(w),
                      "\xF0\x9F\x93\x9D",
                      "Summarize, then rewrite the result for the team",
                      std::nullopt,
                      {}};
    if (w % 10 == 0) wf.hotkey = "Ctrl+Alt+" + std::to_string(w % 9);
    for (int s = 0; s < kBigListStepsEach; ++s) {
      core::WorkflowStep step{"custom",
                              "Rewrite this text for step " + std::to_string(s) +
                                  ". Keep names, numbers and dates; use short sentences and a friendly tone:"
                                  "\n\n{{text}}",
                              s == 0 ? core::InputSource::kOriginalText : core::InputSource::kCombined,
                              "Step " + std::to_string(s)};
      if (s % 3 == 1) step = {"summarize", std::nullopt, core::InputSource::kPreviousStep, "Summary"};
      wf.steps.push_back(std::move(step));
    }
    out.push_back(std::move(wf));
  }
  return out;
}

}  // namespace twk::testing
