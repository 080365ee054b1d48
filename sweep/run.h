// The entry point of a run: every step in its fixed order.
#pragma once

inline constexpr const char* Title = "Quellmark for TriBBS ";
inline constexpr const char* Version = " v1.00";
inline constexpr const char* NoticeLine = "Expired-user sweep for TriBBS user files, run unattended";

// The run's last step before the screen is cleared: every channel still open is closed.
void CloseEveryOpenChannel();

// Runs the whole sweep and returns the exit status.
int RunSweep();
