#pragma once

#include "validation/CardIdentity.h"

#include <QHash>
#include <QString>

#include <optional>

// Which card events belong to a card whose own transaction still runs.
//
// A passenger who taps twice in quick succession presents the same card
// again while its first transaction runs: its document held behind another
// card's step, its own step waiting in a lookup, or its write sent and not
// yet answered. The second document is the card as it was before the first
// write, so validating it would write the card again and report a second
// ride that pass-back cannot catch; a bank card would pay twice. Such a
// presentation is ignored whole: its card-found event and the document that
// follows it. Once the transaction has ended (nothing to write, or its write
// confirmed, failed or given up), the next presentation is a new tap.
//
// A card is known by its uid, and a bank card also by its token (see
// CardIdentity): a bank card that shows a new uid is let through at its
// card-found, which has no token, and its document is then ignored.
//
// Events are judged as they arrive, in the order the reader sent them; the
// reader reads one card at a time, so the document after an ignored
// card-found is that card's.
class CardPresentations
{
public:
    enum class Verdict {
        Admitted,
        // Logged once per presentation: at its card-found, or at a document
        // whose card-found was let through or never came.
        IgnoredNewlySeen,
        // The document of a presentation whose card-found was ignored.
        IgnoredFollowUp
    };

    // A card-found event; `writeHoldsCard` tells whether the card's write
    // still waits for its reply (PendingCardWrites::holdsCard).
    Verdict found(const CardIdentity& card, bool writeHoldsCard);
    // A card document; an admitted one is in flight until documentDone()
    // with the same identity.
    Verdict document(const CardIdentity& card, bool writeHoldsCard);
    // The step of an admitted document has returned (any write it sent is
    // pending by then).
    void documentDone(const CardIdentity& card);

private:
    bool transactionRuns(const CardIdentity& card, bool writeHoldsCard) const;

    // Admitted documents whose step has not returned (held or running): by
    // uid, and those of bank cards also by token.
    QHash<QString, int> m_documentsInFlight;
    QHash<QString, int> m_tokensInFlight;
    // The uid of the card whose card-found was ignored and whose document is
    // still to come; one at most, as the reader reads one card at a time.
    std::optional<QString> m_ignoredPresentation;
};
