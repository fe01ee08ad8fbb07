#pragma once

struct TCommandLine;

// --detect-offset: finds the chosen drive's read offset from the disc in it, when AccurateRip
// knows the disc, prints it, and with --save-offset stores it as the settings' ReadOffset.
// Returns the exit status: 0 found (and stored when asked), 1 the disc, AccurateRip or the
// settings file could not be used, 4 this disc does not tell the offset, 128 + the signal when
// interrupted.
int DetectOffset(const TCommandLine& line);
