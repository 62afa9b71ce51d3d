/*
 * Decides whether each card presentation may go ahead. found() gives a verdict on the found event,
 * document() admits the card's document and counts it as in flight by uid and by token, and
 * documentDone() releases those counts. At most one ignored and one held presentation are
 * remembered, and each later call to found() clears both.
 */
#include "validation/CardPresentations.h"

#include "validation/PendingCardWrites.h"

#include <utility>

namespace {

// A key that was never counted is ignored. The entry is erased at zero, so value() reads 0 and
// runningTokens() lists only live tokens.
void releaseDocumentInFlight(QHash<QString, int>& inFlight, const QString& key)
{
    const auto found = inFlight.find(key);
    if (found == inFlight.end())
        return;
    if (--found.value() <= 0)
        inFlight.erase(found);
}

} // namespace

CardPresentations::CardPresentations(const PendingCardWrites& writes)
    : m_writes(writes)
{
}

bool CardPresentations::transactionRuns(const CardIdentity& card,
                                        const std::vector<CardIdentity>& heldByWrites) const
{
    // A card is busy if its uid or token has a document in flight, or if any pending write holds
    // the same card under isSameCard().
    if (m_documentsInFlight.value(card.uid()) > 0
        || (!card.emvToken().isEmpty() && m_tokensInFlight.value(card.emvToken()) > 0))
        return true;
    for (const CardIdentity& written : heldByWrites) {
        if (written.isSameCard(card))
            return true;
    }
    return false;
}

// Gathers the tokens of in-flight documents together with the tokens of cards held by writes, with
// duplicates merged by the set.
QSet<QString> CardPresentations::runningTokens(const std::vector<CardIdentity>& heldByWrites) const
{
    QSet<QString> tokens;
    for (auto it = m_tokensInFlight.cbegin(); it != m_tokensInFlight.cend(); ++it)
        tokens.insert(it.key());
    for (const CardIdentity& written : heldByWrites) {
        if (!written.emvToken().isEmpty())
            tokens.insert(written.emvToken());
    }
    return tokens;
}

CardPresentations::Verdict CardPresentations::found(const CardIdentity& card,
                                                    std::function<void()> foundStep)
{
    // A new presentation: whatever came before has had its document, or
    // will have none.
    m_ignoredPresentation.reset();
    m_heldPresentation.reset();
    const std::vector<CardIdentity> heldByWrites = m_writes.heldCards();
    if (transactionRuns(card, heldByWrites)) {
        // The uid is remembered so that this presentation's own document is ignored as a
        // follow-up.
        m_ignoredPresentation = card.uid();
        return Verdict::IgnoredNewlySeen;
    }
    // A bank card's uid can be new at each presentation, and its token only arrives with its
    // document. So while any token is running, the bank card is held, and foundStep is kept to run
    // once the document shows it is a different card.
    if (card.isBankCard()) {
        QSet<QString> tokens = runningTokens(heldByWrites);
        if (!tokens.isEmpty()) {
            m_heldPresentation =
                HeldPresentation{card.uid(), std::move(tokens), std::move(foundStep)};
            return Verdict::Held;
        }
    }
    return Verdict::Admitted;
}

CardPresentations::DocumentVerdict CardPresentations::document(const CardIdentity& card)
{
    // Matched only once: the reset means a later document with this uid is judged again.
    if (m_ignoredPresentation == card.uid()) {
        m_ignoredPresentation.reset();
        return {Verdict::IgnoredFollowUp, {}};
    }
    std::optional<HeldPresentation> held;
    // The held entry is taken out whether or not this document is admitted.
    if (m_heldPresentation && m_heldPresentation->uid == card.uid())
        held.swap(m_heldPresentation);
    // For example, if the held tokens are {T} and the document's token is T, the card was already
    // being handled, so it is ignored.
    if (transactionRuns(card, m_writes.heldCards())
        || (held && !card.emvToken().isEmpty() && held->runningTokens.contains(card.emvToken())))
        return {Verdict::IgnoredNewlySeen, {}};
    // Each admission must be matched by one documentDone() with the same identity, otherwise the
    // card stays busy.
    ++m_documentsInFlight[card.uid()];
    if (!card.emvToken().isEmpty())
        ++m_tokensInFlight[card.emvToken()];
    // The deferred found step is handed back for the caller to run. It is empty when the card was
    // never held.
    return {Verdict::Admitted, held ? std::move(held->foundStep) : std::function<void()>()};
}

void CardPresentations::documentDone(const CardIdentity& card)
{
    releaseDocumentInFlight(m_documentsInFlight, card.uid());
    if (!card.emvToken().isEmpty())
        releaseDocumentInFlight(m_tokensInFlight, card.emvToken());
}
