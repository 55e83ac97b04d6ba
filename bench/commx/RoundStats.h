#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

// Figures gathered round by round. A round whose measurement failed holds NaN and is left out.

inline constexpr double kNoFigure = std::numeric_limits<double>::quiet_NaN();

inline std::vector<double> Valid(const std::vector<double>& values) {
    std::vector<double> out;
    for (double v : values)
        if (!std::isnan(v)) out.push_back(v);
    std::sort(out.begin(), out.end());
    return out;
}

// The nearest-rank percentile (0..100) of the valid values; NaN when there are none.
inline double Percentile(const std::vector<double>& values, double percent) {
    const std::vector<double> v = Valid(values);
    if (v.empty()) return kNoFigure;
    const auto rank = static_cast<size_t>(std::ceil(percent / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

inline double Median(const std::vector<double>& values) {
    const std::vector<double> v = Valid(values);
    if (v.empty()) return kNoFigure;
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The ratio a / b of each round in which both were measured.
inline std::vector<double> RoundRatios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (!std::isnan(a[i]) && !std::isnan(b[i]) && b[i] != 0) out.push_back(a[i] / b[i]);
    return out;
}

// "median (min-max)" with the given number of decimals, or "-" when nothing was measured.
inline std::string MedianMinMax(const std::vector<double>& values, int decimals) {
    const std::vector<double> v = Valid(values);
    if (v.empty()) return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, Median(v), decimals, v.front(), decimals,
                  v.back());
    return text;
}
