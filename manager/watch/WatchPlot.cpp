// The watch window's plot on Qt Charts; built as the module
// brantle-watchplot, which the window opens when it is first needed.
#include "WatchPlot.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QList>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

// Room above and below the line so that it does not run along the frame.
void SetPaddedRange(QValueAxis *axis, double low, double high) {
    // Without points the caller passes low = +infinity and high = -infinity. The negated test
    // catches that and NaN as well, and the axis falls back to 0..1.
    if (!(low <= high)) {
        low = 0;
        high = 1;
    }
    // The pad is 5% of the span: 0..200 becomes -10..210. A flat line has no span, so its height
    // counts: 200 gives 190..210, and 5 gives 4..6, since the pad is then at least 1.
    const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::fabs(high) * 0.05);
    axis->setRange(low - pad, high + pad);
    // Round numbers at the ticks, not 57.84 and 289.7.
    axis->applyNiceNumbers();
}

// Holds plain pointers to Qt objects that the parent widget owns in the end, so destroying the
// plot object deletes none of them.
class ChartPlot : public TWatchPlot {
public:
    explicit ChartPlot(QWidget *parent) {
        chart_ = new QChart;
        chart_->legend()->setAlignment(Qt::AlignBottom);
        chart_->setMargins(QMargins(4, 4, 4, 4));
        time_ = new QDateTimeAxis;
        time_->setFormat(QStringLiteral("HH:mm:ss"));
        time_->setTickCount(5);
        rate_ = new QValueAxis;
        rate_->setTitleText(QStringLiteral("per second"));
        rate_->setLabelFormat(QStringLiteral("%.4g"));
        value_ = new QValueAxis;
        value_->setTitleText(QStringLiteral("value"));
        value_->setLabelFormat(QStringLiteral("%.6g"));
        chart_->addAxis(time_, Qt::AlignBottom);
        chart_->addAxis(rate_, Qt::AlignLeft);
        chart_->addAxis(value_, Qt::AlignRight);
        // The view owns the chart, and its parent the view.
        view_ = new QChartView(chart_, parent);
        view_->setRenderHint(QPainter::Antialiasing);
    }

    QWidget *View() override { return view_; }

    // Updates the lines in place: surplus series go from the end, and new lines are made only
    // where a series has more segments than before. The colour is set when a line is made, so a
    // series from the middle must go through Remove first, or those after it would inherit the
    // wrong colours.
    void Show(const std::vector<Series> &series) override {
        while (lines_.size() > series.size()) Remove(int(lines_.size()) - 1);
        lines_.resize(series.size());
        for (size_t i = 0; i < series.size(); ++i) {
            const Series &s = series[i];
            QList<QLineSeries *> &lines = lines_[i];
            QValueAxis *axis = s.Counter ? rate_ : value_;
            // A series without segments still gets one empty line, which keeps its entry in the
            // legend.
            const int needed = std::max<int>(1, int(s.Segments.size()));
            while (lines.size() < needed) {
                auto *line = new QLineSeries;
                line->setColor(s.Color);
                line->setPointsVisible(true);
                // The line must be in the chart before axes can be attached to it and before it
                // has a legend marker.
                chart_->addSeries(line);
                line->attachAxis(time_);
                line->attachAxis(axis);
                if (!lines.isEmpty())
                    for (QLegendMarker *m : chart_->legend()->markers(line)) m->setVisible(false);
                lines.append(line);
            }
            while (lines.size() > needed) {
                QLineSeries *line = lines.takeLast();
                // removeSeries hands the line back to the caller, hence the delete.
                chart_->removeSeries(line);
                delete line;
            }
            for (int k = 0; k < lines.size(); ++k) {
                QLineSeries *line = lines[k];
                // The Counter flag of a series can change between two calls; its lines then move
                // to the other vertical axis and keep the time axis.
                if (!line->attachedAxes().contains(axis)) {
                    for (QAbstractAxis *a : line->attachedAxes())
                        if (a != time_) line->detachAxis(a);
                    line->attachAxis(axis);
                }
                line->setName(s.Title);
                QList<QPointF> points;
                if (k < int(s.Segments.size()))
                    for (const auto &[t, v] : s.Segments[size_t(k)]) points.append(QPointF(double(t), v));
                line->replace(points);
            }
        }
    }

    void Remove(int index) override {
        // An index that was never shown is ignored.
        if (index < 0 || size_t(index) >= lines_.size()) return;
        for (QLineSeries *line : lines_[size_t(index)]) {
            chart_->removeSeries(line);
            delete line;
        }
        lines_.erase(lines_.begin() + index);
    }

    int Points(int index) const override {
        if (index < 0 || size_t(index) >= lines_.size()) return 0;
        int n = 0;
        for (const QLineSeries *line : lines_[size_t(index)]) n += int(line->count());
        return n;
    }

    void SetRanges(int64_t firstMs, int64_t lastMs, double rateLow, double rateHigh, double valueLow, double valueHigh,
                   bool rateShown, bool valueShown) override {
        time_->setRange(QDateTime::fromMSecsSinceEpoch(firstMs), QDateTime::fromMSecsSinceEpoch(lastMs));
        SetPaddedRange(rate_, rateLow, rateHigh);
        SetPaddedRange(value_, valueLow, valueHigh);
        rate_->setVisible(rateShown);
        value_->setVisible(valueShown);
    }

private:
    QChart *chart_ = nullptr;
    QChartView *view_ = nullptr;
    QDateTimeAxis *time_ = nullptr;
    QValueAxis *rate_ = nullptr;
    QValueAxis *value_ = nullptr;
    // Per series, in the order of the last Show, its lines; the first one carries the legend
    // entry.
    std::vector<QList<QLineSeries *>> lines_;
};

} // namespace

// C linkage keeps the name unmangled, so that dlsym finds it. The caller owns the plot returned,
// while PARENT owns its widget.
extern "C" __attribute__((visibility("default"))) TWatchPlot *BrantleMakeWatchPlot(QWidget *parent) {
    return new ChartPlot(parent);
}
