#pragma once

#include <QString>

#include <cstdint>

// The drive's read offset as the settings file keeps it ("ReadOffset" in "System"), for what
// finds it out rather than the user typing it, and which drives have been offered a detected
// one already, so a user who declined is not asked again each time a disc goes in.

// True when the settings file holds a ReadOffset, 0 included: the user, or a detection, set it.
bool ReadOffsetSet();

// Writes ReadOffset alone into the settings file, every other key and line kept as they are,
// and puts it into Settings. Throws Exception("Unable to write to <file>: <reason>") when the
// file cannot be written; then nothing is changed.
void SaveReadOffset(int32_t offset);

// Whether a detected offset was offered for the drive whose identification text is `drive`.
bool ReadOffsetOffered(const QString& drive);
// Remembers that it was; false when the settings file cannot be written.
bool SetReadOffsetOffered(const QString& drive);
