/*
 * Keeps the drive read offset and, for each drive, whether setting it has been offered, in the
 * settings file under the "System" and "ReadOffsetOffered" sections. A setting counts as present
 * when its stored text is not empty. Saving the offset writes the file first and changes the
 * in-memory Settings only after that write succeeds.
 */
#include "app/ReadOffsetSetting.h"

#include "app/globals.h"
#include "base/Exception.h"
#include "platform/profile/Profile.h"

using namespace Qt::StringLiterals;

namespace {

const QString SystemSection = u"System"_s;
const QString OfferedSection = u"ReadOffsetOffered"_s;
const QString ReadOffsetKey = u"ReadOffset"_s;

// A drive's text as a key: the file's syntax takes no "=" in a key, nor a leading ";" or "[".
QString DriveKey(const QString& drive)
{
    // simplified() trims and collapses runs of blanks, so "Drive  X " and "Drive X" share one key;
    // a blank drive text ends as "_".
    QString key = drive.simplified();
    key.replace(u'=', u'_');
    while (key.startsWith(u';') || key.startsWith(u'['))
        key[0] = u'_';
    return key.isEmpty() ? u"_"_s : key;
}

} // namespace

bool ReadOffsetSet()
{
    return !profile::GetPrivateProfileString(SystemSection, ReadOffsetKey, QString(), 64,
                                             SettingsFileName())
                .isEmpty();
}

void SaveReadOffset(int32_t offset)
{
    const QString file = SettingsFileName();
    QString reason;
    if (!profile::WritePrivateProfileStrings(
            {{SystemSection, ReadOffsetKey, QString::number(offset)}}, file, &reason))
        throw Exception(u"Unable to write to %1: %2"_s.arg(file, reason));
    // Set only after a successful write, so memory never holds an offset the file lacks.
    Settings.ReadOffset = offset;
}

bool ReadOffsetOffered(const QString& drive)
{
    return !profile::GetPrivateProfileString(OfferedSection, DriveKey(drive), QString(), 64,
                                             SettingsFileName())
                .isEmpty();
}

bool SetReadOffsetOffered(const QString& drive)
{
    // Returns the write's success; "1" only needs to be non-empty for ReadOffsetOffered.
    return profile::WritePrivateProfileString(OfferedSection, DriveKey(drive), u"1"_s,
                                              SettingsFileName());
}
