/*
 * Draws the jumping target and turns left clicks on it into points. A start, a timeout or a hit
 * leads to jump, which picks a new place, restarts the time the points depend on and repaints.
 * After stop, and before the first start, clicks are ignored and a hint is drawn instead.
 */
#include "game/Playfield.h"

#include "game/GameRules.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>

namespace vornask {
namespace {

constexpr int kRadius = kTargetRadius;

} // namespace

Playfield::Playfield(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 360);
    setCursor(Qt::CrossCursor);
    jumpTimer_.setInterval(kJumpMs);
    connect(&jumpTimer_, &QTimer::timeout, this, &Playfield::jump);
}

void Playfield::start() {
    active_ = true;
    jump();
}

void Playfield::stop() {
    active_ = false;
    jumpTimer_.stop();
    update();
}

void Playfield::jump() {
    // bounded leaves out its upper end, hence the + 1 below: at width 480 the centre falls on 26
    // to 454. max keeps the range from being empty in a very narrow widget.
    const int maxX = std::max(kRadius, width() - kRadius);
    const int maxY = std::max(kRadius, height() - kRadius);
    auto* random = QRandomGenerator::global();
    centre_ = QPoint(random->bounded(kRadius, maxX + 1), random->bounded(kRadius, maxY + 1));
    shownFor_.start();
    jumpTimer_.start(); // a hit restarts the interval so the new place gets its full time
    update();
}

bool Playfield::onTarget(QPoint position) const {
    const QPoint d = position - centre_;
    return HitsTarget(d.x(), d.y());
}

void Playfield::mousePressEvent(QMouseEvent* event) {
    if (!active_ || event->button() != Qt::LeftButton || !onTarget(event->position().toPoint())) {
        return;
    }
    // Must come before jump, which restarts shownFor_: a hit after 250 ms gives 75 points.
    emit targetHit(PointsForHit(shownFor_.elapsed()));
    jump();
}

void Playfield::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(24, 32, 48));
    if (!active_) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, tr("Hit the target as fast as you can: a quick hit scores more."));
        return;
    }
    painter.setPen(Qt::NoPen);
    const QColor rings[] = {QColor(220, 60, 60), Qt::white, QColor(220, 60, 60)};
    int radius = kRadius;
    // Largest first, each disc covering the middle of the last: radii 26, 18 and 10.
    for (const QColor& colour : rings) {
        painter.setBrush(colour);
        painter.drawEllipse(centre_, radius, radius);
        radius -= kRadius / 3;
    }
}

} // namespace vornask
