#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QTimer>
#include <QWidget>

namespace vornask {

// The area where the target jumps about. A hit is worth more the sooner it follows the
// target's appearance; the target then jumps at once.
class Playfield : public QWidget {
    Q_OBJECT

public:
    explicit Playfield(QWidget* parent = nullptr);

    void start();
    void stop();

signals:
    void targetHit(int points);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void jump();
    bool onTarget(QPoint position) const;

    QTimer jumpTimer_;
    QElapsedTimer shownFor_;
    QPoint centre_;
    bool active_ = false;
};

} // namespace vornask
