#pragma once

namespace commx {

// The fixed pauses of opening and closing the port, which the windows use too, scaled in
// percent. 100 in the program; tests that cycle the port many times lower it.
void SetPauseScalePercent(int percent);
void Pause(int milliseconds);

// Lets the owner thread's event loop run (nested), as a waiting caller must.
void ProcessMessages();

} // namespace commx
