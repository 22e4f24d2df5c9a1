// How long a window message to another application may take before it
// counts as no answer. Every message is sent with these, so a hung target
// costs at most its time-out.
#pragma once

#include <chrono>

namespace twk::capture {

inline constexpr std::chrono::milliseconds kGetSelTimeout{300};
inline constexpr std::chrono::milliseconds kSetSelTimeout{300};
inline constexpr std::chrono::milliseconds kGetTextLengthTimeout{300};
inline constexpr std::chrono::milliseconds kGetTextTimeout{500};
inline constexpr std::chrono::milliseconds kClipboardMessageTimeout{500};  // cut, copy, paste
inline constexpr std::chrono::milliseconds kSetTextTimeout{1000};
inline constexpr std::chrono::milliseconds kGetObjectTimeout{200};

}  // namespace twk::capture
