#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <optional>

namespace vornask {

class Playfield;

// One round lasts a minute; afterwards a result good enough for the table is entered under a
// three-letter name and saved to "data" in the working folder.
class GameWindow : public QWidget {
    Q_OBJECT

public:
    explicit GameWindow(QWidget* parent = nullptr);

private:
    void startRound();
    void tick();
    void endRound();
    void addPoints(int points);
    std::optional<std::size_t> recordResult();
    QByteArray askName();
    void showTable(std::optional<std::size_t> highlight);
    void showStatus();

    Playfield* playfield_ = nullptr;
    QLabel* scoreLabel_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QLabel* tableLabel_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QTimer clock_;
    int score_ = 0;
    int secondsLeft_ = 0;
};

} // namespace vornask
