#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class TfrmMain;
class TOffsetLookup;
class TWebClient;

// Offers the user the read offset of a drive that has none set: when a disc AccurateRip knows is
// shown, the sectors around sector 450 of its tracks are read and compared with the database's,
// and an offset two tracks agree on is put to the user once per drive. Everything it needs of
// the window is public; it lives as the window's child.
class TReadOffsetOffer : public QObject
{
    Q_OBJECT
public:
    explicit TReadOffsetOffer(TfrmMain& window);
    ~TReadOffsetOffer() override;

    // The window showed a disc.
    void DiscShown();
    // True from asking the database about a disc until its offer is over: the question
    // answered, or no question to ask.
    bool Busy() const { return FBusy; }
    // The lookup for the disc shown last; null before one was made.
    const TOffsetLookup* Lookup() const { return FLookup.get(); }

    // A disc image has no read offset of its own (only the drive it was made with had), so
    // only real drives are offered one; tests set this to stand an image in for a drive.
    static bool ImagesToo;

    static const QString Question;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Detect();

    TfrmMain& FWindow;
    std::unique_ptr<TWebClient> FClient;
    std::unique_ptr<TOffsetLookup> FLookup;
    QString FDiscId;
    QString FDrive;
    bool FBusy = false;
    std::atomic<bool> FCancel{false};
};

// The window showed a disc: offers its drive's read offset when that is due.
void OfferReadOffset(TfrmMain& window);
