#pragma once

#include "validation/CardIdentity.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class PendingCardWrites;

// Whether a presented card starts anything: the one place of the rule that
// a card has one transaction at a time.
//
// A passenger who taps twice in quick succession presents the same card
// again while its first transaction runs: its document held behind another
// card's step, its own step waiting in a lookup or a payment, or its write
// sent and not yet answered (PendingCardWrites). The second document is the
// card as it was before the first write, so validating it would write the
// card again and report a second ride that pass-back cannot catch; a bank
// card would pay twice. Such a presentation is ignored whole, its card-found
// event and the document that follows it, and leaves nothing a passenger or
// a peer can see. Once the transaction has ended (nothing to write, or its
// write confirmed, failed or given up), the next presentation is a new tap.
//
// A presentation is judged by what ran when its card was found. A card is
// known by its uid, and a bank card also by its token (CardIdentity), which
// only its document tells. So a bank card found while a bank card's
// transaction runs is held: its transaction is started (and announced) only
// once its document shows a card other than those that were running when it
// was found, even if they have ended by then.
//
// Events are judged as they arrive, in the order the reader sent them; the
// reader reads one card at a time, so the document after a card-found is
// that card's, and a new card-found ends whatever presentation came before.
class CardPresentations
{
public:
    enum class Verdict {
        // Starts (or continues) a transaction: run its step.
        Admitted,
        // A bank card's card-found, kept until its document tells its token.
        Held,
        // Belongs to a running transaction; logged once per presentation: at
        // its card-found, or at a document whose card-found was let through,
        // held or never came.
        IgnoredNewlySeen,
        // The document of a presentation whose card-found was ignored.
        IgnoredFollowUp
    };

    // What a card document starts.
    struct DocumentVerdict {
        Verdict verdict = Verdict::Admitted;
        // An admitted document whose card-found was held: that card-found's
        // step, to run before the document's.
        std::function<void()> heldFoundStep;
    };

    // The writes are asked which cards they still hold.
    explicit CardPresentations(const PendingCardWrites& writes);

    // A card-found event whose step is `foundStep`: the caller runs it when
    // admitted; when held it is kept here and handed back with the document.
    Verdict found(const CardIdentity& card, std::function<void()> foundStep);
    // A card document; an admitted one is in flight until documentDone()
    // with the same identity.
    DocumentVerdict document(const CardIdentity& card);
    // The step of an admitted document has returned (any write it sent is
    // pending by then).
    void documentDone(const CardIdentity& card);

private:
    struct HeldPresentation {
        QString uid;
        // The tokens of the bank cards whose transactions ran when it was
        // found.
        QSet<QString> runningTokens;
        std::function<void()> foundStep;
    };

    // `heldByWrites`: the cards the pending writes hold, asked once an event.
    bool transactionRuns(const CardIdentity& card,
                         const std::vector<CardIdentity>& heldByWrites) const;
    QSet<QString> runningTokens(const std::vector<CardIdentity>& heldByWrites) const;

    const PendingCardWrites& m_writes;
    // Admitted documents whose step has not returned (held or running): by
    // uid, and those of bank cards also by token.
    QHash<QString, int> m_documentsInFlight;
    QHash<QString, int> m_tokensInFlight;
    // The presentation whose card-found was ignored, by its uid, or held,
    // and whose document is still to come; one at most, as the reader reads
    // one card at a time.
    std::optional<QString> m_ignoredPresentation;
    std::optional<HeldPresentation> m_heldPresentation;
};
