/*
 * Turns what a window shows into text lines in a file. A timer tick calls Write, which has
 * ShownTexts walk the window's accessibility tree from the root afresh, so nothing but the write
 * counter carries over from one tick to the next. The writer keeps a reference to the window,
 * which must outlive it.
 */
#include "desktop/ShownTexts.h"

#include <QAccessible>
#include <QFile>
#include <QMetaEnum>
#include <QSaveFile>
#include <QWidget>

namespace korvane {

namespace {

// An invisible node ends the walk of its whole branch, while a node without a name, or outside the
// window, still has its children visited.
void Collect(QAccessibleInterface* node, const QRect& window, std::vector<ShownText>& texts) {
    if (node == nullptr || !node->isValid() || node->state().invisible) {
        return;
    }
    const QString text = node->text(QAccessible::Name);
    const QRect rect = node->rect();
    if (!text.isEmpty() && rect.intersects(window)) {
        // A role the enum has no key for gives null here and is written as its number.
        const char* role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role());
        texts.push_back(
            {role != nullptr ? QString(role) : QString::number(node->role()), rect, text});
    }
    for (int i = 0; i < node->childCount(); ++i) {
        Collect(node->child(i), window, texts);
    }
}

}  // namespace

std::vector<ShownText> ShownTexts(QWidget* window) {
    std::vector<ShownText> texts;
    if (window != nullptr && window->isVisible()) {
        const QRect screen(window->mapToGlobal(QPoint(0, 0)), window->size());
        Collect(QAccessible::queryAccessibleInterface(window), screen, texts);
    }
    return texts;
}

ShownTextsWriter::ShownTextsWriter(QWidget& window, QString path)
    : m_window(window), m_path(std::move(path)) {
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &ShownTextsWriter::Write);
    m_timer.start();
}

void ShownTextsWriter::Write() {
    QString out = QString::number(++m_writes) + "\n";
    for (const ShownText& shown : ShownTexts(&m_window)) {
        QString text = shown.text;
        // A tab or line feed inside a text would split its record for the reader.
        text.replace('\t', ' ').replace('\n', ' ');
        out += QString("%1\t%2\t%3\t%4\t%5\t%6\n")
                   .arg(shown.role)
                   .arg(shown.rect.x())
                   .arg(shown.rect.y())
                   .arg(shown.rect.width())
                   .arg(shown.rect.height())
                   .arg(text);
    }
    // Whole or not at all, for a reader polling the file.
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(out.toUtf8());
        file.commit();
    }
}

}  // namespace korvane
