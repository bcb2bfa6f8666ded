// The layer's audio output for simple sounds: a sine tone played on the
// system's audio renderer, as the alarm's beep is.
#pragma once

#include "kernel/user.h"

// Plays a sine tone of the frequency (Hz, 37 to 32767) for the duration
// (ms) and returns when the duration has passed on the platform clock.
// FALSE when the frequency is out of range or no audio output could be
// made (the duration is waited out all the same, so that a caller's rhythm
// does not change with the machine's sound). A machine without a sound
// output device is found at the first tone and said once on standard error.
BOOL MediaPlayTone(DWORD Frequency, DWORD Duration);
