#pragma once

#include <QFontMetrics>
#include <QLabel>

namespace qttest {

// Where a plain-text label draws its lines, worked out from its font's metrics the way the
// label paints: inside its contents rectangle, with its alignment, wrapped when it wraps.
inline QRect DrawnTextRect(const QLabel& label) {
    const QRect contents =
        label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
    int flags = int(label.alignment());
    if (label.wordWrap())
        flags |= Qt::TextWordWrap;
    return label.fontMetrics().boundingRect(contents, flags, label.text());
}

// Whether every line of the label's text is shown whole.
inline bool TextFits(const QLabel& label) {
    return label.contentsRect().contains(DrawnTextRect(label));
}

} // namespace qttest
