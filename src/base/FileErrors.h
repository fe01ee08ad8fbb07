#pragma once

#include "base/Exception.h"

#include <QString>

class QFile;

// How a file failure is put to the user, shared by every component that writes files.

// The output file could not be created: "Cannot create file <name>", then ": <reason>" when
// the reason is known.
class EFCreateError : public Exception
{
public:
    explicit EFCreateError(const QString& fileName, const QString& reason = QString());
};

// A system reason as it continues a sentence: its first letter in lower case.
QString Continued(const QString& reason);

// Why a file at `path` could not be created, given the system's own words for it
// (`systemReason`): the cause a user can act on where one can be told (a folder that is missing
// or is a file, a name longer than the file system allows), else the system's words.
QString CreateFailureReason(const QString& path, const QString& systemReason);
