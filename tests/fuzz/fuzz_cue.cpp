// Feeds arbitrary bytes to the CUE sheet parser; see SheetChecks.h for what must hold.
#include "SheetChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzSheet(bytes, size, &cdrip::ParseCueSheet);
    return 0;
}
