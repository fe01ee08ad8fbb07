#include "ui/ReadOffsetOffer.h"

#include "app/OffsetDetection.h"
#include "app/ReadOffsetSetting.h"
#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "net/WebClient.h"
#include "platform/shell/MessageBox.h"
#include "ui/uMain.h"

#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString Finding = u"Finding the drive's read offset..."_s;
const QString Stored = u"Read offset %1 samples stored: every rip is corrected by it"_s;
const QString NotStored = u"The read offset could not be stored: %1"_s;

bool IsBlockDevice(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISBLK(info.st_mode);
}

} // namespace

bool TReadOffsetOffer::ImagesToo = false;

const QString TReadOffsetOffer::Question =
    u"The read offset of this drive (%1) appears to be %2 samples: read with it, %3 tracks of "
    "this disc match AccurateRip.\n\nUse it for every rip from now on?"_s;

TReadOffsetOffer::TReadOffsetOffer(TfrmMain& window) : QObject(&window), FWindow(window) {}

TReadOffsetOffer::~TReadOffsetOffer() = default;

void TReadOffsetOffer::DiscShown()
{
    if (FBusy || !LookupSettings.Verify || ReadOffsetSet())
        return;
    TDiscOwner& owner = *FWindow.DiscOwner;
    const QString device = owner.Devices().value(owner.Picked());
    const QString drive = owner.DriveNames().value(owner.Picked());
    if (device.isEmpty() || (!ImagesToo && !IsBlockDevice(device)) || ReadOffsetOffered(drive) ||
        !ServerAddressProblem(LookupSettings.AccurateRip).isEmpty())
        return;
    const TDiscIdentity disc = IdentifyDisc(DiscTocOf(FWindow.RIPPER->Tracks));
    if (disc.AudioTracks == 0)
        return;
    if (!FClient)
        FClient = std::make_unique<TWebClient>();
    FClient->UserAgent = TWebClient::DefaultUserAgent(LookupSettings.Contact);
    FLookup = std::make_unique<TOffsetLookup>(*FClient, LookupSettings.AccurateRip);
    // Out of the web client's delivery: the reads and the question run the event loop.
    FLookup->OnDone = [this] { QTimer::singleShot(0, this, &TReadOffsetOffer::Detect); };
    FDiscId = FWindow.RIPPER->GetDiscID();
    FDrive = drive;
    FBusy = true;
    FLookup->Start(disc);
}

void TReadOffsetOffer::Detect()
{
    // Until the offer is over the disc shown next starts nothing of its own, and closing the
    // window ends the reads and keeps a closed question from counting as a No.
    struct TBusy
    {
        TReadOffsetOffer& Offer;
        explicit TBusy(TReadOffsetOffer& offer) : Offer(offer)
        {
            Offer.FCancel = false;
            Offer.FWindow.installEventFilter(&Offer);
        }
        ~TBusy()
        {
            Offer.FWindow.removeEventFilter(&Offer);
            Offer.FBusy = false;
        }
    } busy(*this);

    TDiscOwner& owner = *FWindow.DiscOwner;
    // The disc may have gone, or a rip begun, while the database was asked: the next disc
    // shown tries again.
    if (FLookup->Pressings().empty() || FWindow.RIPPER->Tracks.empty() ||
        FWindow.RIPPER->GetDiscID() != FDiscId ||
        owner.DriveNames().value(owner.Picked()) != FDrive || !owner.Free() ||
        !FWindow.isVisible() || ReadOffsetSet())
        return;

    const QString status = FWindow.lblStatus->text();
    FWindow.lblStatus->setText(Finding);
    TOffsetDetection found;
    {
        // The reads keep the window's messages running; meanwhile nothing else uses the drive.
        const TDiscOwner::THold hold = owner.HoldForJob();
        found = DetectReadOffset(FWindow.RIPPER->Library(), FWindow.RIPPER->Tracks,
                                 FLookup->Pressings(), FCancel);
    }
    if (FWindow.lblStatus->text() == Finding)
        FWindow.lblStatus->setText(status);
    if (found.Outcome != TOffsetDetection::Found) {
        std::fprintf(stderr, "tarvik: the read offset of %s was not found: %s\n",
                     FDrive.toLocal8Bit().constData(), found.Text().toLocal8Bit().constData());
        return;
    }
    if (FCancel || !FWindow.isVisible())
        return;

    TMessageBoxRequest box;
    box.Owner = &FWindow;
    box.Kind = TMsgDlgType::mtConfirmation;
    box.Caption = u"Confirm"_s;
    box.Text = Question.arg(FDrive, OffsetText(found.Offset),
                            u"%1 of %2"_s.arg(found.Agreeing).arg(found.Read));
    box.Buttons = {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo};
    const bool yes = MessageBoxes().Show(box) == mrYes;
    if (FCancel)
        return;
    // Asked once for the drive, whatever the answer: a No is not asked again with every disc.
    SetReadOffsetOffered(FDrive);
    if (!yes)
        return;
    try {
        SaveReadOffset(found.Offset);
        FWindow.lblStatus->setText(Stored.arg(OffsetText(found.Offset)));
    } catch (const std::exception& e) {
        FWindow.lblStatus->setText(NotStored.arg(ExceptionMessage(e)));
    }
}

bool TReadOffsetOffer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &FWindow && event->type() == QEvent::Close)
        FCancel = true;
    return QObject::eventFilter(watched, event);
}

void OfferReadOffset(TfrmMain& window)
{
    auto* offer = window.findChild<TReadOffsetOffer*>(QString(), Qt::FindDirectChildrenOnly);
    if (offer == nullptr)
        offer = new TReadOffsetOffer(window);
    offer->DiscShown();
}
