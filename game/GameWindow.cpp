/*
 * Runs the game's main window: playfield, score and time labels, highscore table and buttons.
 * startRound resets the counters and starts the playfield and a one-second clock; hits arrive
 * through targetHit and add to the score, while tick counts down to endRound. That stops both,
 * lets recordResult ask for a name and save if the score gets in, then redraws the table from the
 * file with the new row marked.
 */
#include "game/GameWindow.h"

#include "game/GameRules.h"
#include "game/Playfield.h"
#include "game/ResultRecording.h"
#include "scores/HighscoreFile.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QVBoxLayout>

namespace vornask {

GameWindow::GameWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Vornask"));
    playfield_ = new Playfield(this);
    scoreLabel_ = new QLabel(this);
    timeLabel_ = new QLabel(this);
    tableLabel_ = new QLabel(this);
    tableLabel_->setTextFormat(Qt::RichText);
    tableLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    tableLabel_->setMinimumWidth(200);
    startButton_ = new QPushButton(tr("Start"), this);
    auto* quitButton = new QPushButton(tr("Quit"), this);

    auto* status = new QHBoxLayout;
    status->addWidget(scoreLabel_);
    status->addStretch();
    status->addWidget(timeLabel_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(startButton_);
    buttons->addStretch();
    buttons->addWidget(quitButton);
    auto* left = new QVBoxLayout;
    left->addLayout(status);
    left->addWidget(playfield_, 1);
    left->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addWidget(tableLabel_);

    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &GameWindow::tick);
    connect(playfield_, &Playfield::targetHit, this, &GameWindow::addPoints);
    connect(startButton_, &QPushButton::clicked, this, &GameWindow::startRound);
    connect(quitButton, &QPushButton::clicked, this, &QWidget::close);

    secondsLeft_ = kRoundSeconds;
    showStatus();
    showTable(std::nullopt);
}

void GameWindow::startRound() {
    score_ = 0;
    secondsLeft_ = kRoundSeconds;
    // Off until endRound, so a running round cannot be restarted from its button.
    startButton_->setEnabled(false);
    showStatus();
    playfield_->start();
    clock_.start();
}

void GameWindow::tick() {
    --secondsLeft_;
    showStatus();
    if (secondsLeft_ <= 0) {
        endRound();
    }
}

void GameWindow::addPoints(int points) {
    score_ += points;
    showStatus();
}

void GameWindow::endRound() {
    // Both stop before recordResult, whose dialogs run their own event loop: a clock still going
    // would keep calling tick and enter endRound again.
    clock_.stop();
    playfield_->stop();
    timeLabel_->setText(tr("Game over"));
    // The argument is evaluated first, so the file is saved before showTable reads it.
    showTable(recordResult());
    startButton_->setText(tr("Play again"));
    startButton_->setEnabled(true);
}

// The table is read afresh at the end of each round: it may have changed while we played.
std::optional<std::size_t> GameWindow::recordResult() {
    // Asked before the name, so a score that is too low brings up no dialog. RecordResult then
    // loads the table again, since it may change while the dialog is open.
    if (!EntersTable(score_)) {
        return std::nullopt;
    }
    const QByteArray name = askName();
    const Recording recording = RecordResult(score_, std::string_view(name.constData(), name.size()));
    if (!recording.saved) {
        QMessageBox::warning(this, tr("Vornask"), tr("The highscore list could not be saved."));
    }
    return recording.place;
}

QByteArray GameWindow::askName() {
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, tr("New highscore"), tr("%1 points! Your name (three letters):").arg(score_),
                              QLineEdit::Normal, QString(), &ok)
            .trimmed();
    // Cancelled, empty or blank input still records the result, under question marks.
    if (!ok || text.isEmpty()) {
        return QByteArray("???");
    }
    // Latin-1 takes one byte a character, so cutting bytes here cuts whole characters.
    return text.toLatin1().left(kNameLength);
}

void GameWindow::showTable(std::optional<std::size_t> highlight) {
    const scores::HighscoreTable table = scores::LoadHighscoreFileOrDefault(scores::kHighscoreFileName);
    QString html = tr("<b>Highscores</b><table cellspacing='4'>");
    for (int rank = 1; rank <= kShownEntries; ++rank) {
        // Scores rise with the index, so of 100 entries rank 1 is index 99 and rank 10 is index
        // 90.
        const std::size_t index = table.size() - static_cast<std::size_t>(rank);
        const std::string name = scores::EntryName(table[index]);
        const QString row =
            QStringLiteral("<td align='right'>%1.</td><td>%2</td><td align='right'>%3</td>")
                .arg(rank)
                .arg(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())).toHtmlEscaped())
                .arg(table[index].Score);
        // An empty highlight equals no index, so no row is coloured then.
        html += highlight == index ? QStringLiteral("<tr style='color:#d03030'>%1</tr>").arg(row)
                                   : QStringLiteral("<tr>%1</tr>").arg(row);
    }
    html += QStringLiteral("</table>");
    tableLabel_->setText(html);
}

void GameWindow::showStatus() {
    scoreLabel_->setText(tr("Score: %1").arg(score_));
    timeLabel_->setText(tr("Time: %1 s").arg(secondsLeft_));
}

} // namespace vornask
