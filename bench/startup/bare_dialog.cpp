// The launcher's window built straight on Qt, without the toolkit layer or any of the
// launcher's work: the same controls at the same pixel geometry, with the same font and
// window flags. Esc closes it.
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace {

enum class Kind { Button, DefaultButton, Text, SunkenText, BoxedText, Picture };

// Coordinates and sizes are converted to pixels in main through Units. A Picture uses only its
// position, since its size is fixed in pixels.
struct Item {
    Kind kind;
    const char* text;
    int x, y, width, height; // dialog units
};

constexpr const char* kWelcome = "..you thought you were already good enough?\n"
                                 "Welcome to VORNASK 2.10 featuring \"Starfall Relay\"\n\n"
                                 "1. Press DOWNLOAD to get online Highscore List\n"
                                 "2. Press PLAY button to start VORNASK\n"
                                 "3. Don't forget to UPLOAD your new highscores after playing";

constexpr Item kItems[] = {
    {Kind::DefaultButton, "Play", 247, 7, 50, 14},
    {Kind::Button, "Quit", 247, 24, 50, 14},
    {Kind::Button, "Download Highscore List", 13, 68, 90, 15},
    {Kind::SunkenText, "", 14, 89, 191, 18},
    {Kind::BoxedText, kWelcome, 7, 7, 204, 53},
    {Kind::Button, "Upload Highscore List", 116, 68, 90, 15},
    {Kind::Picture, "", 119, 127, 67, 47},
    {Kind::Text, "visit vornask.example", 106, 173, 96, 9},
    {Kind::SunkenText, "", 14, 110, 191, 11},
};

// Four horizontal units make one baseX and eight vertical units one baseY. Adding half the divisor
// rounds to the nearest pixel: with baseX 7, 50 units give (350 + 2) / 4 = 88, where plain
// division would give 87.
struct Units {
    int baseX, baseY;
    int X(int units) const { return (units * baseX + 2) / 4; }
    int Y(int units) const { return (units * baseY + 4) / 8; }
};

// Needs the QApplication to exist already, as any QPixmap does. The ellipse scales with the size:
// 100 by 76 puts it at (25, 9), 50 wide and 38 high, while 32 by 32 gives a circle 16 across.
QPixmap Picture(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(QColor(16, 24, 64));
    QPainter painter(&pixmap);
    painter.setBrush(QColor(255, 200, 40));
    painter.drawEllipse(width / 4, height / 8, width / 2, height / 2);
    return pixmap;
}

// The parent owns the returned widget and deletes it. Position and size are left to the caller,
// and no button is connected to anything, so pressing one does not end the dialog.
QWidget* Make(const Item& item, QWidget* parent) {
    if (item.kind == Kind::Button || item.kind == Kind::DefaultButton) {
        auto* button = new QPushButton(QString::fromLatin1(item.text), parent);
        button->setAutoDefault(true);
        button->setDefault(item.kind == Kind::DefaultButton);
        return button;
    }
    auto* label = new QLabel(parent);
    if (item.kind == Kind::Picture) {
        label->setPixmap(Picture(100, 76));
        return label;
    }
    // Plain text keeps the line breaks of kWelcome and stops Qt from guessing whether a string is
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromLatin1(item.text));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(item.kind == Kind::BoxedText || item.kind == Kind::Text);
    if (item.kind == Kind::BoxedText)
        label->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    if (item.kind == Kind::SunkenText)
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return label;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QDialog dialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(QStringLiteral("VARIZIRURODAZA 1.1"));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    // Set before the metrics are read, because every pixel size below derives from them, and the
    // child widgets inherit this font.
    dialog.setFont(font);
    const QFontMetrics metrics = dialog.fontMetrics();
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters' width divided by 26 is twice the average width, so adding 1 and halving
    // rounds it: 350 / 26 = 13, and (13 + 1) / 2 = 7.
    const Units units{(letters / 26 + 1) / 2, metrics.height()};
    dialog.setFixedSize(units.X(304), units.Y(189));
    // Creation order is also the default tab order and the stacking order, so reordering kItems
    // changes both.
    for (const Item& item : kItems) {
        QWidget* widget = Make(item, &dialog);
        widget->move(units.X(item.x), units.Y(item.y));
        if (item.kind == Kind::Picture)
            widget->setFixedSize(100, 76);
        else
            widget->setFixedSize(units.X(item.width), units.Y(item.height));
    }
    dialog.setWindowIcon(QIcon(Picture(32, 32)));
    dialog.move(units.X(50), 0);
    // Esc and the close button both reject the dialog, so an ordinary close exits with 0.
    return dialog.exec() == QDialog::Rejected ? 0 : 1;
}
