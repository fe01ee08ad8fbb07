// Feeds arbitrary bytes to the TOC file parser; see SheetChecks.h for what must hold.
#include "SheetChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzSheet(bytes, size, &cdrip::ParseTocFile);
    return 0;
}
