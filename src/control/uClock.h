#pragma once
// The time the operator logic reads: milliseconds on a steady clock. Classes that time things out
// take a TClock, so tests move time on without waiting.

#include <QtGlobal>
#include <chrono>
#include <functional>

using TClock = std::function<qint64()>;

inline TClock SteadyClock() {
    return [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
}
