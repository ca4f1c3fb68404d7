// The Linux virtual console behind standard output or /dev/tty: its keyboard
// lock lights and its speaker. Where neither is a virtual console, lights
// and tones stay silent.
#pragma once

#include <optional>

// The three lock lights.
struct ConsoleLights {
  bool scroll_lock = false;
  bool num_lock = false;
  bool caps_lock = false;
};

// The lights as the console shows them; nullopt without a console.
std::optional<ConsoleLights> ConsoleLightsNow();
// Sets the three lights, the console's others left as they are.
void SetConsoleLights(const ConsoleLights& lights);

// Sounds the speaker at the timer divisor given (1 193 182 Hz divided by
// it); 0 silences it. False without a console or where the console refused.
bool SetConsoleTone(unsigned long divisor);
