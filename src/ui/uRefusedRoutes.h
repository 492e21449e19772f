#pragma once
// What a matrix remembers of routes the hub refused: for each destination, the last request the hub
// refused or did not confirm (its source and outcome), drawn as a cross on that crosspoint until the
// destination moves or is asked for again. Plain state: the calls say which crosspoint's look
// changed, and the matrix repaints it.

#include "control/uRouteRequests.h"
#include "hub/uPortKey.h"

#include <QHash>
#include <QString>
#include <optional>

class TRefusedRoutes {
public:
    struct TRefusal {
        QString source;
        TRouteOutcome outcome;
    };

    bool IsEmpty() const { return fRefused.isEmpty(); }
    void Clear() { fRefused.clear(); }
    // The destination's refusal, or nullptr.
    const TRefusal* Find(const TPortKey& destination) const {
        const auto it = fRefused.constFind(destination);
        return it == fRefused.cend() ? nullptr : &*it;
    }
    // Forgets the destination's refusal; returns its source (the crosspoint that loses its cross),
    // or nothing when it had none.
    std::optional<QString> Forget(const TPortKey& destination) {
        const auto it = fRefused.constFind(destination);
        if (it == fRefused.cend())
            return std::nullopt;
        const QString source = it->source;
        fRefused.erase(it);
        return source;
    }
    // A request settled: a refusal (or no confirmation) replaces what the destination had, any
    // other outcome changes nothing. Returns the source of the refusal replaced, as Forget.
    std::optional<QString> Settled(const TPortKey& destination, const QString& source, TRouteOutcome outcome) {
        if (outcome != TRouteOutcome::rroRefused && outcome != TRouteOutcome::rroNotConfirmed)
            return std::nullopt;
        std::optional<QString> replaced = Forget(destination);
        fRefused.insert(destination, {source, outcome});
        return replaced;
    }

private:
    QHash<TPortKey, TRefusal> fRefused;
};
