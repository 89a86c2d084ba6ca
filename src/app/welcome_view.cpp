/*
 * Builds the empty-library page as one vertical column: a wrapping headline, a wrapping
 * explanation and a button, held in the middle by a stretch above and below. The page does no
 * library work of its own; a click on the button only leaves as addFolderRequested for whoever is
 * connected. Whether the page should be shown is decided separately by is_for, from values the
 * caller passes in.
 */
#include "app/welcome_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString VIEW_STYLE = QStringLiteral("background-color: #181818;");
const QString HEADLINE_STYLE = QStringLiteral("color: #ddd; font-size: 18px; font-weight: bold;");
const QString TEXT_STYLE = QStringLiteral("color: #aaa; font-size: 12px;");
const QString BUTTON_STYLE =
    QStringLiteral("QPushButton { background-color: #0078d7; color: white; border: none;"
                   " padding: 8px 18px; font-size: 12px; }"
                   "QPushButton:hover { background-color: #1a88e0; }");
constexpr int TEXT_WIDTH = 420;
constexpr int SPACING = 12;

} // namespace

WelcomeView::WelcomeView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("WelcomeView"));
    setStyleSheet(VIEW_STYLE);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(SPACING);
    layout->addStretch();

    auto* headline = new QLabel(HEADLINE, this);
    headline->setStyleSheet(HEADLINE_STYLE);
    // Both texts wrap rather than being cut off in a narrow window.
    headline->setWordWrap(true);
    headline->setAlignment(Qt::AlignHCenter);
    layout->addWidget(headline);

    auto* text = new QLabel(EXPLANATION, this);
    text->setWordWrap(true);
    text->setMaximumWidth(TEXT_WIDTH);
    text->setAlignment(Qt::AlignHCenter);
    text->setStyleSheet(TEXT_STYLE);
    // Centred between stretches rather than by alignment, so that the layout gives the text its
    // height for the width it really gets in a narrow window.
    auto* text_row = new QHBoxLayout();
    text_row->addStretch();
    // The stretch factor lets the text take the row's width first, up to TEXT_WIDTH; in an 800
    // pixel row it stops at 420 and the empty stretches share the rest.
    text_row->addWidget(text, 1);
    text_row->addStretch();
    layout->addLayout(text_row);

    _add_folder = new QPushButton(ADD_FOLDER, this);
    _add_folder->setStyleSheet(BUTTON_STYLE);
    _add_folder->setCursor(Qt::PointingHandCursor);
    layout->addWidget(_add_folder, 0, Qt::AlignHCenter);
    layout->addStretch();

    // Signal joined to signal: the button's checked argument is dropped, since addFolderRequested
    // takes none.
    connect(_add_folder, &QPushButton::clicked, this, &WelcomeView::addFolderRequested);
}

bool WelcomeView::is_for(bool library_view_unfiltered, bool remote, qint64 track_count)
{
    // All three must hold: a count of 0 under a filter, or from a remote library, gives false.
    return library_view_unfiltered && !remote && track_count == 0;
}
