// The bar display of the spectrum: one bar per value (0.0 to 1.0) drawn exactly as the engine
// reports it, red where a band nears full scale.
#pragma once

#include <QList>
#include <QWidget>

class SpectrumWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int MIN_WIDTH = 90;
    static constexpr int MIN_HEIGHT = 32;
    static constexpr int MAX_HEIGHT = 36;
    // Compared in the reports' own float precision, so a report of exactly 0.85 is not hot.
    static constexpr float HOT_LEVEL = 0.85F;
    inline static const QColor BACKGROUND = QColor(0x10, 0x10, 0x10);
    inline static const QColor BAR_COLOR = QColor(0, 150, 255);
    inline static const QColor HOT_BAR_COLOR = QColor(255, 90, 90);

    explicit SpectrumWidget(QWidget* parent = nullptr);

    const QList<float>& bars() const { return _bars; }
    // Whether the display is on screen: shown, and its window not minimised.
    bool is_on_screen() const { return _on_screen; }

signals:
    void onScreenChanged(bool on_screen);

public slots:
    // Takes the engine's report as it comes; an empty list clears the display.
    void set_bars(const QList<float>& values);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _set_on_screen(bool on_screen);

    QList<float> _bars;
    bool _on_screen = false;
};
