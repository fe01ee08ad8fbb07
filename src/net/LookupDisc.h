#pragma once

#include "cd/DiscIdentity.h"
#include "net/Release.h"

// What the title databases are asked about a disc, from its table of contents.
TLookupDisc LookupDiscOf(const TDiscToc& toc);
