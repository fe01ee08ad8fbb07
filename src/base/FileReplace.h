#pragma once

#include <QByteArray>
#include <QString>

// Replaces the contents of the file at `path` with `data` so that a crash, a full disk or a
// failing write never leaves less than one whole version: the new text is written beside the
// file under a hidden name, every write checked, synced and its size compared, and only then
// renamed over the old file. A symbolic link keeps pointing where it did and its target gets
// the new text; an existing file's permissions are kept. On any failure the old file stays as
// it was, nothing is left beside it, false is returned and `failure` receives the system's
// reason ("No space left on device").
bool ReplaceFileContents(const QString& path, const QByteArray& data, QString& failure);
