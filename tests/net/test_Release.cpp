// Which of the releases offered for a disc is taken without asking, and which one a user named.
#include "net/Release.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TRelease Pressing(const QString& id, const QString& country, const QStringList& titles)
{
    TRelease release;
    release.Id = id;
    release.Artist = u"The Lanterns"_s;
    release.Title = u"Harbour Lights"_s;
    release.Country = country;
    for (const QString& title : titles) {
        TReleaseTrack track;
        track.Position = int(release.Tracks.size()) + 1;
        track.Title = title;
        release.Tracks.push_back(track);
    }
    return release;
}

} // namespace

TEST(ReleaseTest, OnlyPressingsOfOneAlbumAreTakenWithoutAsking)
{
    const QStringList titles = {u"Harbour Lights"_s, u"Saltwater"_s};
    std::vector<TRelease> releases = {Pressing(u"a1"_s, u"GB"_s, titles),
                                      Pressing(u"b2"_s, u"US"_s, titles)};
    EXPECT_EQ(SilentChoice(releases), 0);
    EXPECT_EQ(SilentChoice({}), -1);

    // One title apart, or another album under the same id: the user chooses.
    releases.push_back(Pressing(u"c3"_s, u"DE"_s, {u"Harbour Lights"_s, u"Salt Water"_s}));
    EXPECT_EQ(SilentChoice(releases), -1);
    releases.pop_back();
    releases.push_back(Pressing(u"rock/3404f606"_s, QString(), titles));
    releases.back().Artist = u"Various"_s;
    EXPECT_EQ(SilentChoice(releases), -1);

    EXPECT_EQ(NamedRelease(releases, u"2"_s), 1);
    EXPECT_EQ(NamedRelease(releases, u"B2"_s), 1);
    EXPECT_EQ(NamedRelease(releases, u"rock/3404f606"_s), 2);
    for (const QString& none : {u"0"_s, u"4"_s, u"-1"_s, u"zz"_s, QString()})
        EXPECT_EQ(NamedRelease(releases, none), -1) << qPrintable(none);
}
