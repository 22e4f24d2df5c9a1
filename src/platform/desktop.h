// Every desktop service other applications are reached through, handed
// around as one bundle. The simulated desktop (sim/sim_desktop.h) provides
// all of them; nothing above the platform layer knows which one runs.
#pragma once

#include "platform/automation.h"
#include "platform/clipboard.h"
#include "platform/hooks.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/screen.h"
#include "platform/text_recognition.h"
#include "platform/windows.h"

namespace twk::platform {

struct Desktop {
  WindowSystem& windows;
  ProcessTable& processes;
  KeyboardInput& keyboard;
  InputHooks& hooks;
  Clipboard& clipboard;
  Automation& automation;
  Screen& screen;
  Registry& registry;
  GlobalHotkeys& hotkeys;
  TextRecognition& ocr;
};

}  // namespace twk::platform
