/*
 * Builds the options dialog, loads it from the settings, and stores it back. The constructor
 * places every widget at fixed pixel positions and wires the buttons, then calls FormCreate to
 * copy Settings (and LookupSettings.Cover) into the controls. OKClick checks the output folder and
 * the name pattern, writes the controls back into Settings, and closes with result 1. Cancel,
 * Escape and the close box close with 2. Default overwrites Settings with the built-in values
 * (ConfirmReplace aside) and reloads the controls through the same FormCreate. StrToInt turns the
 * numeric lists' texts back into numbers.
 */
#include "app/Options.h"

#include "app/OutputFiles.h"
#include "app/globals.h"
#include "controls/BrowseDr.h"
#include "platform/shell/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <limits>

namespace {

// %1 receives the text exactly as it was given, with its blanks and sign, so the message shows
// what the user saw.
const QString kInvalidInteger = QStringLiteral("'%1' is not a valid integer value");
const QString NoOutputFolder =
    QStringLiteral("Choose an output folder: the extracted files need a folder to go to.");
// Filled with the output folder after control trimming. A path that begins with "~/" passes the
// check, because OutputFolderProblem expands it first.
const QString RelativeOutputFolder =
    QStringLiteral("The output folder \"%1\" is not a full path. Give one that begins with \"/\" "
                   "(or \"~/\" for your home folder), or choose one with the button beside it.");

const QString BadNamePattern =
    QStringLiteral("The file name pattern \"%1\" cannot name files: %2.");
const QString NamePatternHint = QStringLiteral(
    "How each track's file is named in the output folder: %t the title, %n the track number, "
    "%a the artist, %A the album, %% a percent sign; a / makes a folder (%a/%A/%n %t)");

// The result codes the main window tests for.
constexpr int kResultOK = 1;
// Also what reject() returns, so Cancel, Escape and the close box all look the same to the caller.
constexpr int kResultCancel = 2;

// Blanks and control characters trimmed from both ends.
QString TrimControls(const QString& text)
{
    // Every code unit at or below 0x20 counts, so tabs, newlines and NUL go as well as spaces;
    // 0x7F and non-breaking spaces stay. For example "  /tmp/x\n" becomes "/tmp/x", and an
    // all-blank text becomes empty once first meets last.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 0x20)
        ++first;
    while (last > first && text[last - 1].unicode() <= 0x20)
        --last;
    return text.mid(first, last - first);
}

// Coordinates are relative to the parent widget; the dialog has a fixed size and uses no layout,
// so these numbers alone decide where everything sits.
void Place(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(left, top, width, height);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, parent);
    // Only the position is given; adjustSize then makes the label exactly as wide as its text.
    label->move(left, top);
    label->adjustSize();
    return label;
}

QComboBox* MakeList(QWidget* parent, const QStringList& items)
{
    auto* list = new QComboBox(parent);
    list->setEditable(false);
    list->addItems(items);
    // The list starts with nothing selected until FormCreate picks an entry. If it stays blank,
    // currentText is empty, and for the numeric lists OKClick's StrToInt then throws.
    list->setCurrentIndex(-1);
    return list;
}

// Items are compared by numeric value, so the stored 44100 selects "44100". When no item matches,
// the earlier selection is left as it was rather than cleared.
void SelectByValue(QComboBox* list, int value)
{
    // Every matching item is selected in turn; the last one stays.
    for (int i = 0; i < list->count(); ++i) {
        bool ok = false;
        // Texts that are not numbers, such as "Joint stereo", fail toInt and are skipped.
        const int itemValue = list->itemText(i).toInt(&ok);
        if (ok && itemValue == value)
            list->setCurrentIndex(i);
    }
}

void SelectByIndex(QComboBox* list, int index)
{
    // An index outside the list, including a negative one read from Settings, leaves the list
    // showing nothing.
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

} // namespace

// Leading spaces are skipped (tabs are not), then one optional sign, then "$" or "0x"/"0X" for
// base 16. Each remaining character is checked by hand, so a second sign or an inner blank is
// rejected. Example: "-$1F" gives negative, base 16, digits "1F", magnitude 31, and the result
// -31. " 0x" leaves no digits and throws.
int StrToInt(const QString& text)
{
    // Declared as returning int only so that "return fail();" compiles in an int function; it
    // always throws.
    const auto fail = [&text]() -> int { throw EConvertError(kInvalidInteger.arg(text)); };
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    const QString digits = text.mid(i);
    if (digits.isEmpty())
        return fail();
    for (QChar c : digits) {
        const bool digit = base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                      : QStringLiteral("0123456789abcdefABCDEF").contains(c);
        if (!digit)
            return fail();
    }
    bool ok = false;
    // Digits too long even for qlonglong make ok false and throw. "-2147483648" passes, because
    // the magnitude fits qlonglong and the negated value equals int's minimum; "2147483648"
    // throws.
    const qlonglong magnitude = digits.toLongLong(&ok, base);
    const qlonglong value = negative ? -magnitude : magnitude;
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return fail();
    return int(value);
}

TfrmOptions::TfrmOptions(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Options"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(QFont(QStringLiteral("Arial"), 9));
    // The dialog's first layout, grown by the name pattern, the FLAC group and, below them, a
    // group for what the files carry.
    constexpr int extra = 48;
    // The height works out to 455 pixels; the buttons at 428 and the hidden pair at 477 and up are
    // placed against it.
    setFixedSize(348, 407 + extra);

    GroupBox1 = new QGroupBox(QStringLiteral("Output Folder"), this);
    Place(GroupBox1, 9, 3, 329, 103);
    EditOutputDir = new QLineEdit(GroupBox1);
    Place(EditOutputDir, 8, 21, 289, 23);
    SpeedButtonOutputDir = new QToolButton(GroupBox1);
    Place(SpeedButtonOutputDir, 296, 21, 25, 21);
    SpeedButtonOutputDir->setAutoRaise(true);
    SpeedButtonOutputDir->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    SpeedButtonOutputDir->setToolTip(QStringLiteral("Browse for folder"));
    SpeedButtonOutputDir->setFocusPolicy(Qt::NoFocus);
    CheckBoxOpen = new QCheckBox(QStringLiteral("&Open Out Folder When Done ripping"), GroupBox1);
    Place(CheckBoxOpen, 8, 51, 305, 17);
    LabelNamePattern = MakeLabel(GroupBox1, QStringLiteral("File &names:"), 8, 79);
    EditNamePattern = new QLineEdit(GroupBox1);
    Place(EditNamePattern, 80, 75, 241, 23);
    EditNamePattern->setToolTip(NamePatternHint);
    LabelNamePattern->setBuddy(EditNamePattern);

    GroupBox2 = new QGroupBox(QStringLiteral("MP3 Settings"), this);
    Place(GroupBox2, 9, 113, 329, 209);
    CheckBox6 = new QCheckBox(QStringLiteral("Enable VBR"), GroupBox2);
    Place(CheckBox6, 9, 27, 96, 17);
    CheckBox7 = new QCheckBox(QStringLiteral("Write VBR header"), GroupBox2);
    Place(CheckBox7, 110, 27, 123, 17);
    Label1 = MakeLabel(GroupBox2, QStringLiteral("Sample Rate:"), 8, 57);
    ComboBox1 = MakeList(
        GroupBox2, {QStringLiteral("44100"), QStringLiteral("32000"), QStringLiteral("22050")});
    Place(ComboBox1, 96, 53, 97, 23);
    Label2 = MakeLabel(GroupBox2, QStringLiteral("Min. BitRate:"), 8, 86);
    ComboBox2 =
        MakeList(GroupBox2, {QStringLiteral("320"), QStringLiteral("256"), QStringLiteral("192"),
                             QStringLiteral("160"), QStringLiteral("128"), QStringLiteral("96")});
    Place(ComboBox2, 96, 82, 97, 23);
    Label4 = MakeLabel(GroupBox2, QStringLiteral("Max. BitRate:"), 8, 116);
    ComboBox3 = MakeList(GroupBox2, {QStringLiteral("320"), QStringLiteral("256"),
                                     QStringLiteral("192"), QStringLiteral("160")});
    Place(ComboBox3, 96, 112, 97, 23);
    Label8 = MakeLabel(GroupBox2, QStringLiteral("Stereo Mode:"), 8, 145);
    ComboBox4 = MakeList(GroupBox2, {QStringLiteral("Stereo"), QStringLiteral("Joint stereo"),
                                     QStringLiteral("Dual channel"), QStringLiteral("Mono")});
    Place(ComboBox4, 96, 141, 97, 23);
    Label10 = MakeLabel(GroupBox2, QStringLiteral("MPEG Quality:"), 8, 174);
    ComboBox5 = MakeList(GroupBox2, {QStringLiteral("Normal"), QStringLiteral("Low"),
                                     QStringLiteral("High"), QStringLiteral("Voice")});
    Place(ComboBox5, 96, 170, 97, 23);
    Label3 = MakeLabel(GroupBox2, QStringLiteral("VBR Quality:"), 218, 53);
    QStringList qualities;
    // The items are "0" to "9" in order, so a list index equals the VBR quality itself; FormCreate
    // and OKClick rely on that by using the index.
    for (int q = 0; q <= 9; ++q)
        qualities.append(QString::number(q));
    ComboBox8 = MakeList(GroupBox2, qualities);
    Place(ComboBox8, 220, 81, 92, 23);
    CheckBox3 = new QCheckBox(QStringLiteral("Copyright"), GroupBox2);
    Place(CheckBox3, 222, 112, 97, 17);
    CheckBox4 = new QCheckBox(QStringLiteral("Original"), GroupBox2);
    Place(CheckBox4, 222, 133, 72, 17);
    CheckBox5 = new QCheckBox(QStringLiteral("CRC"), GroupBox2);
    Place(CheckBox5, 222, 155, 97, 17);
    // FormCreate runs later in the constructor and overwrites this tick with the stored CRC
    // setting.
    CheckBox5->setChecked(true);
    CheckBox8 = new QCheckBox(QStringLiteral("Private"), GroupBox2);
    Place(CheckBox8, 222, 176, 67, 17);
    GroupBox3 = new QGroupBox(QStringLiteral("Tags"), this);
    Place(GroupBox3, 9, 377, 329, 47);
    CheckBoxReplayGain = new QCheckBox(QStringLiteral("Write &ReplayGain"), GroupBox3);
    Place(CheckBoxReplayGain, 8, 20, 150, 17);
    CheckBoxReplayGain->setStatusTip(
        QStringLiteral("Measure each track's loudness and tag MP3 and FLAC files with it"));
    CheckBoxCover = new QCheckBox(QStringLiteral("Add the album co&ver"), GroupBox3);
    Place(CheckBoxCover, 168, 20, 150, 17);
    CheckBoxCover->setStatusTip(QStringLiteral(
        "Put the looked-up release's front cover into the files, and beside them as cover.jpg"));
    Label3->setBuddy(ComboBox8);
    Label1->setBuddy(ComboBox1);
    Label2->setBuddy(ComboBox2);
    Label4->setBuddy(ComboBox3);
    Label8->setBuddy(ComboBox4);
    Label10->setBuddy(ComboBox5);

    GroupBoxFlac = new QGroupBox(QStringLiteral("FLAC Settings"), this);
    Place(GroupBoxFlac, 9, 327, 329, 47);
    LabelFlacLevel = MakeLabel(GroupBoxFlac, QStringLiteral("Compression:"), 8, 22);
    // Every level keeps the audio exact; a higher one only takes longer for a smaller file.
    QStringList levels;
    for (int level = 0; level <= 8; ++level)
        levels.append(QString::number(level));
    // The suffixes make the texts non-numeric, so the level is always taken from the item's index
    // (0 to 8) and never from its text. levels[5] is "5 (default)".
    levels.first() += QStringLiteral(" (fastest)");
    levels[5] += QStringLiteral(" (default)");
    levels.last() += QStringLiteral(" (smallest)");
    ComboBoxFlacLevel = MakeList(GroupBoxFlac, levels);
    Place(ComboBoxFlacLevel, 96, 18, 117, 23);
    LabelFlacLevel->setBuddy(ComboBoxFlacLevel);

    btnDefault = new QPushButton(QStringLiteral("Default"), this);
    Place(btnDefault, 9, 380 + extra, 75, 23);
    btnDefault->setAutoDefault(false);
    OK = new QPushButton(QStringLiteral("OK"), this);
    Place(OK, 176, 380 + extra, 75, 23);
    // Enter presses OK; Default and Cancel have autoDefault off, so focusing them does not make
    // them the Enter target.
    OK->setDefault(true);
    BitBtn1 = new QPushButton(QStringLiteral("Cancel"), this);
    Place(BitBtn1, 264, 380 + extra, 75, 23);
    BitBtn1->setAutoDefault(false);
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    // The output format is chosen by the extraction command; these two stay below the visible
    // area and are never read or written.
    Label9 = MakeLabel(this, QStringLiteral("Output Format:"), 8, 434 + extra);
    Label9->hide();
    ComboBox7 = MakeList(this, {QStringLiteral("WAV Files(PCM WAV,*.wav)"),
                                QStringLiteral("MP3 Files(MP3 Layer 3,*.mp3)")});
    Place(ComboBox7, 88, 429 + extra, 256, 23);
    ComboBox7->hide();

    // Tab order: the buttons OK and Cancel, the output folder group, the MP3 group (lists, then
    // the right-hand boxes, then the VBR boxes), the FLAC level, the tags group, Default.
    const QList<QWidget*> order{
        OK,        BitBtn1,   EditOutputDir,     CheckBoxOpen,       EditNamePattern,
        ComboBox1, ComboBox2, ComboBox3,         ComboBox4,          ComboBox5,
        CheckBox5, CheckBox3, CheckBox4,         CheckBox8,          ComboBox8,
        CheckBox7, CheckBox6, ComboBoxFlacLevel, CheckBoxReplayGain, CheckBoxCover,
        btnDefault};
    // Each widget is chained to the one before it, so the list order above is the Tab order.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    dfsBrowseDirectoryDlgOutputDir = new TdfsBrowseDirectoryDlg(this);
    dfsBrowseDirectoryDlgOutputDir->Title =
        QStringLiteral("Choose folder where ripped files should be saved:");
    dfsBrowseDirectoryDlgOutputDir->SetOptions(bfNewDialogStyle);
    dfsBrowseDirectoryDlgOutputDir->SetCaption(QStringLiteral("Browse for folder"));
    dfsBrowseDirectoryDlgOutputDir->ShowSelectionInStatus = true;

    // toggled fires only when the state actually changes, so the enabling rule runs when
    // FormCreate changes the tick and on every click.
    connect(CheckBox6, &QCheckBox::toggled, this, [this] { CheckBox6Click(CheckBox6); });
    connect(OK, &QPushButton::clicked, this, [this] { OKClick(OK); });
    // Calls done directly with the same code that reject() uses, so both ways of cancelling agree.
    connect(BitBtn1, &QPushButton::clicked, this, [this] { done(kResultCancel); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(btnDefault); });
    connect(SpeedButtonOutputDir, &QToolButton::clicked, this,
            [this] { SpeedButtonOutputDirClick(SpeedButtonOutputDir); });

    // Called only once every widget exists and the toggled connection is in place.
    FormCreate(this);
    OK->setFocus();
}

TfrmOptions::~TfrmOptions() = default;

void TfrmOptions::FormCreate(QObject*)
{
    EditOutputDir->setText(Settings.OutDir);
    CheckBoxOpen->setChecked(Settings.OpenWhenDone);
    EditNamePattern->setText(Settings.NamePattern);

    // Rates and bitrates are stored as values and matched by text; mode and the two qualities are
    // stored as positions in their lists.
    SelectByValue(ComboBox1, Settings.SampleRates);
    SelectByValue(ComboBox2, Settings.BitRates);
    SelectByValue(ComboBox3, Settings.MaxBitRates);

    SelectByIndex(ComboBox4, Settings.Mode);
    SelectByIndex(ComboBox5, Settings.Quality);
    SelectByIndex(ComboBox8, Settings.VBRQuality);

    // Ticking Enable VBR here runs the enabling rule through its state change.
    CheckBox6->setChecked(Settings.EnableVBR != 0);
    CheckBox7->setChecked(Settings.WriteVBRHeader != 0);
    CheckBox3->setChecked(Settings.CopyRight != 0);
    CheckBox4->setChecked(Settings.Original != 0);
    CheckBox5->setChecked(Settings.CRC != 0);
    CheckBox8->setChecked(Settings.bPrivate != 0);
    SelectByIndex(ComboBoxFlacLevel, Settings.FlacLevel);
    CheckBoxReplayGain->setChecked(Settings.ReplayGain);
    // The cover choice lives in LookupSettings, not Settings, so Default does not reset it here.
    CheckBoxCover->setChecked(LookupSettings.Cover);
}

// Both checks come before any store, so a rejected folder or pattern leaves Settings exactly as it
// was and keeps the dialog open.
void TfrmOptions::OKClick(QObject*)
{
    // A folder that is no full path would put the files at the root, or wherever the program
    // was started: it is not stored, and the user is told why and stays in the dialog.
    const QString outDir = TrimControls(EditOutputDir->text());
    if (!OutputFolderProblem(outDir).isEmpty()) {
        // An empty entry and a relative one get different messages; the relative one quotes what
        // was typed.
        Warn(outDir.isEmpty() ? NoOutputFolder : RelativeOutputFolder.arg(outDir));
        EditOutputDir->setFocus();
        EditOutputDir->selectAll();
        return;
    }
    // A blank pattern is the default one: files named by their titles.
    QString pattern = TrimControls(EditNamePattern->text());
    // DefaultNamePattern is the one pattern PatternFileName treats as the title alone.
    if (pattern.isEmpty())
        pattern = DefaultNamePattern;
    if (const QString problem = NamePatternProblem(pattern); !problem.isEmpty()) {
        Warn(BadNamePattern.arg(pattern, problem));
        EditNamePattern->setFocus();
        EditNamePattern->selectAll();
        return;
    }
    Settings.OutDir = outDir;
    Settings.OpenWhenDone = CheckBoxOpen->isChecked();
    Settings.NamePattern = pattern;
    // The output folder, Open-when-done and the pattern are already stored, so a throw from
    // StrToInt here leaves them changed while the later fields keep their old values.
    Settings.SampleRates = StrToInt(ComboBox1->currentText());
    Settings.BitRates = StrToInt(ComboBox2->currentText());
    Settings.MaxBitRates = StrToInt(ComboBox3->currentText());
    Settings.Mode = ComboBox4->currentIndex();
    Settings.Quality = ComboBox5->currentIndex();
    Settings.VBRQuality = ComboBox8->currentIndex();
    // A tick is stored as -1 and no tick as 0; FormCreate treats any nonzero value as ticked.
    Settings.EnableVBR = CheckBox6->isChecked() ? -1 : 0;
    Settings.WriteVBRHeader = CheckBox7->isChecked() ? -1 : 0;
    Settings.CopyRight = CheckBox3->isChecked() ? -1 : 0;
    Settings.Original = CheckBox4->isChecked() ? -1 : 0;
    Settings.CRC = CheckBox5->isChecked() ? -1 : 0;
    Settings.bPrivate = CheckBox8->isChecked() ? -1 : 0;
    // When the FLAC list shows nothing, the stored level is kept rather than overwritten with -1.
    if (ComboBoxFlacLevel->currentIndex() >= 0)
        Settings.FlacLevel = ComboBoxFlacLevel->currentIndex();
    Settings.ReplayGain = CheckBoxReplayGain->isChecked();
    LookupSettings.Cover = CheckBoxCover->isChecked();
    done(kResultOK);
}

void TfrmOptions::Warn(const QString& text)
{
    TMessageBoxRequest box;
    box.Owner = this;
    box.Kind = TMsgDlgType::mtWarning;
    box.Caption = QGuiApplication::applicationDisplayName();
    box.Text = text;
    box.Buttons = {TMsgDlgBtn::mbOK};
    box.Beep = true;
    MessageBoxes().Show(box);
}

void TfrmOptions::btnDefaultClick(QObject*)
{
    // SetDefaultSettings changes Settings at once, so Cancel after Default does not bring the
    // earlier values back. Only ConfirmReplace is carried across.
    const bool confirmReplace = Settings.ConfirmReplace;
    SetDefaultSettings();
    Settings.ConfirmReplace = confirmReplace;
    // Reloads every control from the new Settings. As SelectByValue notes, a default value missing
    // from a numeric list leaves that list's previous entry selected.
    FormCreate(btnDefault);
}

void TfrmOptions::CheckBox6Click(QObject*)
{
    // The minimum bitrate list stays enabled whatever the state; the maximum bitrate, MPEG
    // quality, VBR quality and VBR header controls follow the box.
    const bool vbr = CheckBox6->isChecked();
    CheckBox7->setEnabled(vbr);
    ComboBox8->setEnabled(vbr);
    ComboBox3->setEnabled(vbr);
    ComboBox5->setEnabled(vbr);
}

void TfrmOptions::SpeedButtonOutputDirClick(QObject*)
{
    // The current text, untrimmed, becomes the browser's starting point only when it is not blank.
    const QString text = EditOutputDir->text();
    if (!text.trimmed().isEmpty())
        dfsBrowseDirectoryDlgOutputDir->SetSelection(text);
    if (!dfsBrowseDirectoryDlgOutputDir->ShowDialog())
        return;
    // A trailing "/" is added, so "/home/u/Music" comes back as "/home/u/Music/". Cancelling the
    // browser leaves the field untouched.
    QString folder = dfsBrowseDirectoryDlgOutputDir->Selection();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    EditOutputDir->setText(folder);
}

void TfrmOptions::reject()
{
    // Overrides QDialog's rejection code with 2, so Escape and the close box report what the
    // Cancel button does.
    done(kResultCancel);
}
