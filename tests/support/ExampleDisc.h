#pragma once

#include "cd/DiscIdentity.h"

#include <QByteArray>

// The services' own published example disc (six tracks), whose ids the recorded answers hold.
TDiscToc ExampleDiscToc();

// A recorded answer of an online database, from tests/net/data.
QByteArray NetFixture(const char* name);
