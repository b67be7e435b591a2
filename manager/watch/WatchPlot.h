// The plot of the watch window, in a module of its own (brantle-watchplot):
// Qt Charts, with the OpenGL libraries it pulls in, is then loaded when the
// first watch window opens instead of at every start of the program.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class QWidget;

class TWatchPlot {
public:
    using Segment = std::vector<std::pair<int64_t, double>>; // (time in ms, value)
    struct Series {
        QString Title;
        QColor Color;
        bool Counter = false;          // on the rate axis (left), else on the value axis (right)
        std::vector<Segment> Segments; // a line for each unbroken stretch
    };

    virtual ~TWatchPlot() = default;
    // The plot's widget, a child of the parent it was made for.
    virtual QWidget *View() = 0;
    // Plots these series, in this order; the first line of each stands in
    // the legend for all of them.
    virtual void Show(const std::vector<Series> &series) = 0;
    // Forgets the lines of series INDEX; those after it move up one.
    virtual void Remove(int index) = 0;
    // The points plotted for series INDEX, over all its lines.
    virtual int Points(int index) const = 0;
    // The time axis from FIRST to LAST (ms since the epoch); each value
    // axis over its values, padded, shown or hidden.
    virtual void SetRanges(int64_t firstMs, int64_t lastMs, double rateLow, double rateHigh, double valueLow,
                           double valueHigh, bool rateShown, bool valueShown) = 0;
};

// The module's one entry: a plot whose widget is a child of PARENT.
using MakeWatchPlotFn = TWatchPlot *(*)(QWidget *parent);
#define BRANTLE_MAKE_WATCH_PLOT "BrantleMakeWatchPlot"
