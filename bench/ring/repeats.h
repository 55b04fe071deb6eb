// Repetitions of the ring benchmarks: transports run back to back in each
// repetition, and a ratio is taken within one repetition, where both ran
// under the same conditions, then summarised.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Runs run(i) for every transport i < n, `repeats` times interleaved, into
// runs[i]; false when any run failed (a negative time). Each repetition
// starts one transport later than the one before, so that no transport always
// runs first or right after the same other one.
inline bool RunInterleaved(int repeats, int n, std::vector<double>* runs,
                           const std::function<double(int)>& run) {
    bool ok = true;
    for (int rep = 0; rep < repeats; ++rep) {
        for (int i = 0; i < n; ++i)
            runs[i].push_back(0);
        for (int k = 0; k < n; ++k) {
            const int i = (rep + k) % n;
            double t = run(i);
            ok = ok && t >= 0;
            runs[i].back() = t;
        }
    }
    return ok;
}

// "median [lowest..highest]" of the per-repetition ratios num / den.
inline std::string RatioText(const std::vector<double>& num, const std::vector<double>& den,
                             int decimals) {
    std::vector<double> r;
    for (size_t rep = 0; rep < num.size(); ++rep)
        r.push_back(num[rep] / den[rep]);
    std::sort(r.begin(), r.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.*f [%.*f..%.*f]", decimals, r[r.size() / 2], decimals,
                  r.front(), decimals, r.back());
    return text;
}
