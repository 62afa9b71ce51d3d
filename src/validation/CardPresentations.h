#pragma once

#include <QHash>
#include <QString>

// Which card events belong to a card whose own transaction still runs.
//
// A passenger who taps twice in quick succession presents the same card
// again while its first transaction runs: its document held behind another
// card's step, its own step waiting in a lookup, or its write sent and not
// yet answered. The second document is the card as it was before the first
// write, so validating it would write the card again and report a second
// ride that pass-back cannot catch. Such a presentation is ignored whole:
// its card-found event and the document that follows it. Once the
// transaction has ended (nothing to write, or its write confirmed, failed
// or given up), the next presentation is a new tap.
//
// Events are judged as they arrive, in the order the reader sent them; the
// reader reads one card at a time, so the document after an ignored
// card-found is that card's. Events without a uid are always let through.
class CardPresentations
{
public:
    enum class Verdict {
        Admitted,
        // Logged once per presentation: at its card-found, or at a document
        // that came without one.
        IgnoredNewlySeen,
        // The document of a presentation whose card-found was ignored.
        IgnoredFollowUp
    };

    // A card-found event; `writePending` tells whether the card's write is
    // still unanswered.
    Verdict found(const QString& uid, bool writePending);
    // A card document; an admitted one is in flight until documentDone().
    Verdict document(const QString& uid, bool writePending);
    // The step of an admitted document has returned (any write it sent is
    // pending by then).
    void documentDone(const QString& uid);

private:
    bool transactionRuns(const QString& uid, bool writePending) const;

    // Admitted documents whose step has not returned: held or running.
    QHash<QString, int> m_documentsInFlight;
    // The card whose card-found was ignored and whose document is still to
    // come; one at most, as the reader reads one card at a time.
    QString m_ignoredPresentation;
};
